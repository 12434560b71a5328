// The SANE layer's choice of scan source, against a small test device that
// offers a flatbed, a one-sided and a duplex feeder and logs every source it
// is set to. The program sends duplex first and the feeder after it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "global_memory.h"
#include "outside_tools.h"
#include "twain_dsm.h"

namespace {

using lanterntest::ScratchDir;

class SaneSourceTest : public ::testing::Test {
 protected:
  // SANE reads its configuration once per process: it is made before the
  // first SANE call and kept for the whole suite.
  static void SetUpTestSuite() {
    if (!dsmSaneBuiltIn()) return;
    config_ = std::make_unique<ScratchDir>("sane-fake");
    std::ofstream(config_->file("dll.conf")) << "lanternfake\n";
    ::setenv("SANE_CONFIG_DIR", config_->path().c_str(), 1);
    // SANE looks for backends on the library path before its own folder.
    const char* old = ::getenv("LD_LIBRARY_PATH");
    const std::string path = std::string(LANTERN_FAKE_SANE_DIR) + (old && *old ? std::string(":") + old : "");
    ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    ::setenv("LANTERN_FAKE_SANE_LOG", config_->file("sources.log").c_str(), 1);
  }
  static void TearDownTestSuite() { config_.reset(); }

  void SetUp() override {
    if (!dsmSaneBuiltIn()) GTEST_SKIP() << "built without libsane";
    dsmSetBackend(DsmBackend::Sane);
    std::remove(config_->file("sources.log").c_str());
    ASSERT_EQ(dsmEntry(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS);
    std::snprintf(source_.ProductName, sizeof(source_.ProductName), "lanternfake:0");
    ASSERT_EQ(dsmEntry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS);
  }
  void TearDown() override {
    dsmEntry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    dsmEntry(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
    dsmSetBackend(DsmBackend::None);
  }

  bool setBool(TW_UINT16 capability, bool value) {
    TW_CAPABILITY cap{capability, TWON_ONEVALUE, gmAlloc(GM_MOVEABLE | GM_ZEROINIT, sizeof(TW_ONEVALUE))};
    auto* one = static_cast<TW_ONEVALUE*>(gmLock(cap.hContainer));
    *one = TW_ONEVALUE{TWTY_BOOL, value ? 1u : 0u};
    gmUnlock(cap.hContainer);
    const bool ok = dsmEntry(&app_, &source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap) == TWRC_SUCCESS;
    gmFree(cap.hContainer);
    return ok;
  }

  // The last source the device was set to.
  static std::string lastSource() {
    std::ifstream log(config_->file("sources.log"));
    std::string line, last;
    while (std::getline(log, line)) last = line;
    return last;
  }

  static std::unique_ptr<ScratchDir> config_;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  int window_ = 0;
};

std::unique_ptr<ScratchDir> SaneSourceTest::config_;

TEST_F(SaneSourceTest, FeederAfterDuplexKeepsTheDuplexSource) {
  struct Case {
    bool duplex, feeder;
    const char* expected;
  } cases[] = {
      {true, true, "ADF Duplex"},
      {false, true, "ADF Front"},
      {false, false, "Flatbed"},
      {true, false, "Flatbed"},  // no feeder: duplex has nothing to act on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("duplex ") + (c.duplex ? "on" : "off") + ", feeder " + (c.feeder ? "on" : "off"));
    EXPECT_TRUE(setBool(CAP_DUPLEXENABLED, c.duplex));
    EXPECT_TRUE(setBool(CAP_FEEDERENABLED, c.feeder));
    EXPECT_EQ(lastSource(), c.expected);
  }
}

}  // namespace
