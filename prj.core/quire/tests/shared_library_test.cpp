// The shared library as a program loads it: five C functions, nothing else of
// the libraries inside it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "quire.h"

namespace {

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module = dlopen(QUIRE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
  }
  void TearDown() override {
    if (module != nullptr) dlclose(module);
  }
  void* module = nullptr;
};

TEST_F(SharedLibrary, ExportsOnlyTheInterface) {
  for (const char* name : {"QuireInitialize", "QuireTerminate", "QuireProcessCallback", "QuireSetOption",
                           "QuireAppendOptionListItem"})
    EXPECT_NE(nullptr, dlsym(module, name)) << name;
  for (const char* name : {"FolioInitialize", "SunderInitialize", "SunderCreateSplitter", "ImgSetup"})
    EXPECT_EQ(nullptr, dlsym(module, name)) << name;
}

TEST_F(SharedLibrary, RunsThroughTheLoadedFunctions) {
  auto initialize = reinterpret_cast<decltype(&QuireInitialize)>(dlsym(module, "QuireInitialize"));
  auto terminate = reinterpret_cast<decltype(&QuireTerminate)>(dlsym(module, "QuireTerminate"));
  auto setOption = reinterpret_cast<decltype(&QuireSetOption)>(dlsym(module, "QuireSetOption"));
  ASSERT_TRUE(initialize && terminate && setOption);
  EXPECT_EQ(0, initialize(nullptr));
  char buffer[64] = {};
  EXPECT_EQ(0, setOption("outputPdfaPath", "/tmp/x.pdf", buffer, sizeof buffer));
  EXPECT_EQ("{\"outputPdfaPath\":\"/tmp/x.pdf\"}\n", std::string(buffer));
  EXPECT_EQ(0, terminate());
}

}  // namespace
