// The shared library as a program loads it: five C functions, nothing else of
// the libraries inside it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "outside_tools.h"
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

// A library loaded with dlopen has its thread-local data, and that of the
// modules it reaches for through general-dynamic access, made by the loader
// on first use in each thread; the loader ends the process when it cannot
// allocate it. Neither library that programs load on demand (this one and
// the OCR plug-in beside it) may ask for any: no TLS segment of its own and
// no relocation of a thread-local kind against another module (such as the
// C++ library's std::call_once state).
TEST(OnDemandLibraries, AskTheLoaderForNoThreadLocalData) {
  ASSERT_TRUE(lanterntest::HaveTool("readelf")) << "needs binutils";
  const std::string module = QUIRE_MODULE_PATH;
  const std::string folder = module.substr(0, module.find_last_of('/') + 1);
  for (const std::string& library : {module, folder + "libtessocr.so"}) {
    const lanterntest::CommandResult segments =
        lanterntest::RunCommand("readelf -lW " + lanterntest::Quote(library) + " 2>&1");
    ASSERT_EQ(segments.status, 0) << segments.out;
    ASSERT_NE(segments.out.find("LOAD"), std::string::npos) << segments.out;
    std::istringstream lines(segments.out);
    std::string type;
    for (std::string line; std::getline(lines, line);)
      if (std::istringstream(line) >> type && type == "TLS") ADD_FAILURE() << library << ": " << line;
    const lanterntest::CommandResult relocations = lanterntest::RunCommand(
        "readelf -rW " + lanterntest::Quote(library) + " | grep -E 'R_X86_64_(DTPMOD64|DTPOFF64|TPOFF64|TPOFF32)'");
    EXPECT_EQ(relocations.out, "") << library;
  }
}

}  // namespace
