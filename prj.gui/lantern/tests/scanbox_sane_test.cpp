// The scanning module against SANE's "test" device, enabled through a private
// SANE configuration folder so that the machine's own set-up is neither needed
// nor touched. Page sizes are checked against what scanimage reports for the
// same settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "outside_tools.h"
#include "scan_dib.h"
#include "scanbox.h"
#include "twain_dsm.h"

namespace {

using lanterntest::CommandResult;
using lanterntest::HaveTool;
using lanterntest::Quote;
using lanterntest::RunCommand;
using lanterntest::ScratchDir;

struct Received {
  std::vector<scantest::DibView> images;
  int closeAt = -1;
};

int collect(ScanBoxContext* context, GmHandle dib, void* user) {
  auto* r = static_cast<Received*>(user);
  r->images.push_back(scantest::ReadDib(dib));
  gmFree(dib);
  if (static_cast<int>(r->images.size()) == r->closeAt) ScanBoxClose(context);
  return 1;
}

class ScanBoxSaneTest : public ::testing::Test {
 protected:
  // SANE reads its configuration folder once per process: it is made before
  // the first SANE call and kept for the whole suite.
  static void SetUpTestSuite() {
    if (!dsmSaneBuiltIn()) return;
    config_ = std::make_unique<ScratchDir>("sane-config");
    std::ofstream(config_->file("dll.conf")) << "test\n";
    ::setenv("SANE_CONFIG_DIR", config_->path().c_str(), 1);
  }
  static void TearDownTestSuite() { config_.reset(); }

  void SetUp() override {
    if (!dsmSaneBuiltIn()) GTEST_SKIP() << "built without libsane";
    dsmSetBackend(DsmBackend::Sane);
    dsmSaneSetDeviceOptions({});
    box = ScanBoxCreate(nullptr);
    ScanBoxSetAppIdentity(box, 1, 1, 2, 2, "1.0", "packager", "", "");
    ScanBoxSetResolution(box, 150);
    ScanBoxSetImageCallback(box, collect, &received);
  }
  void TearDown() override {
    ScanBoxDestroy(box);
    EXPECT_FALSE(dsmIsOpen());
    dsmSaneSetDeviceOptions({});
    dsmSetBackend(DsmBackend::None);
  }

  // Width and height scanimage gives for the same device and settings.
  static bool scanimageSize(const std::string& mode, int depth, int* width, int* height) {
    if (!HaveTool("scanimage")) return false;
    const CommandResult r = RunCommand("SANE_CONFIG_DIR=" + Quote(config_->path()) +
                                       " scanimage -d test:0 --format=pnm --resolution 150 --mode " + mode +
                                       " --depth " + std::to_string(depth) + " 2>/dev/null | head -c 64");
    char magic[3] = {};
    return std::sscanf(r.out.c_str(), "%2s %d %d", magic, width, height) == 3;
  }

  static std::unique_ptr<ScratchDir> config_;
  ScanBoxContext* box = nullptr;
  Received received;
};

std::unique_ptr<ScratchDir> ScanBoxSaneTest::config_;

TEST_F(ScanBoxSaneTest, ListsTheTestDevices) {
  ASSERT_EQ(ScanBoxSourceCount(box), 2);
  EXPECT_STREQ(ScanBoxSourceName(box, 0), "test:0");
  EXPECT_STREQ(ScanBoxSourceName(box, 1), "test:1");
  EXPECT_STREQ(ScanBoxSourceName(box, -1), "test:0");
}

TEST_F(ScanBoxSaneTest, PagesArriveWithTheirTypeSizeAndPolarity) {
  struct Case {
    TW_UINT16 pixelType;
    const char* picture;
    const char* mode;
    int depth;
    int bitCount;
    std::uint8_t expectedByte;  // every byte of the pixels inside the width
  } cases[] = {
      {TWPT_BW, "Solid black", "Gray", 1, 1, 0x00},  // black is colour table entry 0
      {TWPT_BW, "Solid white", "Gray", 1, 1, 0xFF},    {TWPT_GRAY, "Solid black", "Gray", 8, 8, 0x00},
      {TWPT_GRAY, "Solid white", "Gray", 8, 8, 0xFF},  {TWPT_RGB, "Solid white", "Color", 8, 24, 0xFF},
      {TWPT_RGB, "Solid black", "Color", 8, 24, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.depth) + " " + c.picture);
    received = Received{};
    dsmSaneSetDeviceOptions({{"test-picture", c.picture}});
    ScanBoxSelectSource(box, "test:0");
    ASSERT_EQ(ScanBoxAcquire(box, -1, c.pixelType, 0), 1) << ScanBoxLastErrorMessage(box);
    EXPECT_EQ(ScanBoxLastErrorCode(box), 0);
    ASSERT_EQ(received.images.size(), 1u);
    const scantest::DibView& v = received.images[0];
    EXPECT_EQ(v.header.biBitCount, c.bitCount);
    EXPECT_GT(v.header.biHeight, 0) << "bottom-up";
    EXPECT_EQ(v.header.biXPelsPerMeter, 5906);  // 150 dpi
    int width = 0, height = 0;
    if (scanimageSize(c.mode, c.depth, &width, &height)) {
      EXPECT_EQ(v.header.biWidth, width);
      EXPECT_EQ(v.header.biHeight, height);
    } else {
      EXPECT_NEAR(v.header.biWidth, 472, 1);  // 80 mm at 150 dpi
    }
    if (c.bitCount == 1) {
      EXPECT_TRUE(scantest::SameColour(v.table[0], scantest::kBlack));
      EXPECT_TRUE(scantest::SameColour(v.table[1], scantest::kWhite));
    }
    const std::size_t stride = ((static_cast<std::size_t>(v.header.biWidth) * c.bitCount + 31) / 32) * 4;
    const std::size_t full = static_cast<std::size_t>(v.header.biWidth) * c.bitCount / 8;
    ASSERT_EQ(v.bits.size(), stride * static_cast<std::size_t>(v.header.biHeight));
    int wrong = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(v.header.biHeight); ++y) {
      for (std::size_t x = 0; x < full; ++x) wrong += v.bits[y * stride + x] != c.expectedByte;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// SANE's test device stops its reader thread with an asynchronous cancel,
// which can end the thread inside the sanitizer's allocator while it holds
// one of its locks; the process may then hang in a later allocation, most
// often in the clean-up at exit. Scans that stop before the device's last
// page (cancelled or failed, cut by a count or closed by the receiver)
// therefore run in a child copy of this program, which tells its verdict and
// leaves without that clean-up, and which is ended should it hang.
void LeaveWithVerdict(bool failed) {
  std::printf("child verdict: %s\n", failed ? "failed" : "passed");
  std::fflush(stdout);
  std::_Exit(failed ? 1 : 0);
}

void ExpectChildPasses(const std::string& test) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const CommandResult child = RunCommand("timeout -s KILL 120 " + Quote(self) +
                                         " --gtest_also_run_disabled_tests --gtest_filter=" + test + " 2>&1");
  EXPECT_NE(child.out.find("child verdict: passed"), std::string::npos) << child.out;
}

TEST_F(ScanBoxSaneTest, DISABLED_FeederChild) {
  ASSERT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 1) << ScanBoxLastErrorMessage(box);
  EXPECT_EQ(received.images.size(), 10u);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 0);

  // A count below the feeder's pages stops at the count.
  received = Received{};
  ASSERT_EQ(ScanBoxAcquire(box, 3, TWPT_GRAY, SCANBOX_FEEDER), 1);
  EXPECT_EQ(received.images.size(), 3u);

  // Closing from the receiver stops after the pages received.
  received = Received{};
  received.closeAt = 2;
  ASSERT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 1);
  EXPECT_EQ(received.images.size(), 2u);
  LeaveWithVerdict(HasFailure());
}

TEST_F(ScanBoxSaneTest, TheFeederGivesTenPagesThenTheJobEnds) {
  ExpectChildPasses("ScanBoxSaneTest.DISABLED_FeederChild");
}

// The test device's feeder runs empty after ten pages and fills again when
// the device is opened anew; a source kept open across jobs keeps it empty.
TEST_F(ScanBoxSaneTest, AnEmptyFeederGivesOnePageFromTheFlatbed) {
  ScanBoxSelectSource(box, "test:0");
  ASSERT_TRUE(ScanBoxOpenSource(box));
  ASSERT_EQ(ScanBoxAcquire(box, 10, TWPT_GRAY, SCANBOX_FEEDER), 1) << ScanBoxLastErrorMessage(box);
  ASSERT_EQ(received.images.size(), 10u);

  received = Received{};
  ASSERT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 1) << ScanBoxLastErrorMessage(box);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 0);
  ASSERT_EQ(received.images.size(), 1u);
  EXPECT_EQ(received.images[0].header.biBitCount, 8);

  // The next job asks for the feeder again, which the device has refilled
  // (it counts the flatbed page among the feeder's ten, so nine come).
  received = Received{};
  ASSERT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 1) << ScanBoxLastErrorMessage(box);
  EXPECT_GT(received.images.size(), 1u);
}

// Cancelled and failed scans run in a child copy of this program (see
// LeaveWithVerdict).
TEST_F(ScanBoxSaneTest, DISABLED_CancelledAndFailedScansChild) {
  struct Case {
    const char* readResult;
    int error;
    const char* message;
  } cases[] = {
      {"SANE_STATUS_CANCELLED", 107, "User cancelled scan job"},
      {"SANE_STATUS_IO_ERROR", 101, "An error in image transferring (TWAIN-code=1)"},
      {"SANE_STATUS_JAMMED", 101, "An error in image transferring (TWAIN-code=1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readResult);
    received = Received{};
    dsmSaneSetDeviceOptions({{"read-return-value", c.readResult}});
    EXPECT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 0);
    EXPECT_EQ(ScanBoxLastErrorCode(box), c.error);
    EXPECT_STREQ(ScanBoxLastErrorMessage(box), c.message);
    EXPECT_TRUE(received.images.empty());
    EXPECT_FALSE(dsmIsOpen());
  }
  LeaveWithVerdict(HasFailure());
}

TEST_F(ScanBoxSaneTest, CancelledAndFailedScansFailTheJob) {
  ExpectChildPasses("ScanBoxSaneTest.DISABLED_CancelledAndFailedScansChild");
}

TEST_F(ScanBoxSaneTest, AMissingDeviceIsReported) {
  ScanBoxSelectSource(box, "test:7");
  EXPECT_EQ(ScanBoxAcquire(box, 1, TWPT_GRAY, 0), 0);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 10);
  EXPECT_STREQ(ScanBoxLastErrorMessage(box), "Cannot open 'test:7', source not available in System");
}

}  // namespace
