// Whole jobs through the C interface: real pages into PDF/A documents and
// page images, progress, order, cancellation and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "folio.h"
#include "job_support.h"
#include "quire.h"
#include "sunder.h"

namespace {

using namespace jobtest;

class JobRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }

  int run(const Job& job, Recording& recording) { return QuireProcessCallback(job.text(), Record, &recording); }

  ScratchDir dir_;
};

TEST_F(JobRun, RealPagesBecomeAPdfA1bDocumentInInputOrder) {
  std::string pdf = dir_.file("out.pdf");
  Job job;
  job.plain()
      .input(TestData("edge/ccittg4multi.tif"))
      .input(TestData("colour/amoris.2.150.jpg"))
      .input(TestData("scans/feyn.tif"))
      .set("outputPdfaPath", pdf)
      .set("numThreads", "4");
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_TRUE(recording.has(0, "The document out.pdf successfully saved"));
  ASSERT_FALSE(recording.percents.empty());
  EXPECT_EQ(100, recording.percents.back());
  ExpectValidPdfA(pdf, "1b");
  EXPECT_EQ((std::vector<ListedImage>{{1, "image", 344, 287, "jpeg"},
                                      {2, "image", 344, 287, "jpeg"},
                                      {3, "image", 344, 287, "jpeg"},
                                      {4, "image", 855, 1263, "jpeg"},
                                      {5, "image", 2528, 3300, "jpeg"}}),
            ListImages(pdf));
}

}  // namespace
