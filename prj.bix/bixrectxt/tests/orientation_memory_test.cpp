// Orientation detection when memory runs out. A program of its own: under
// the sanitizer it needs a new that throws (throwing_new.cpp), which the
// other tests must not see.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bix_file.h"
#include "bix_ops.h"
#include "bixrectxt.h"
#include "grey_page.h"
#include "memory_cap.h"
#include "orientation.h"

namespace {

using greypage::LoadGrey;
using greypage::Page;

// The detector's answer and evidence on one line: the result code first.
std::string EvidenceLine(int res, const OrientEvidence& e) {
  char line[160];
  std::snprintf(line, sizeof line,
                "%d orientation %d confidence %d direction %d components %d votes %d %d %d", res,
                e.result.orientation, e.result.confidence, e.direction, e.components, e.votes[0], e.votes[1],
                e.votes[2]);
  return res < 0 ? std::to_string(res) : line;
}

// The band of the upside-down scan the memory tests read: 800 rows, about 570
// components of character size, enough for a clear vote.
bool LoadUpsideDownBand(Page* scan, BixImg* band) {
  return LoadGrey(scan, std::string(LANTERN_TESTDATA) + "/scans/scots-frag-rot180.tif") &&
         ImgViewRegion(band, &scan->img, 0, 2400, scan->img.width, 800, 1) == 0;
}

// Run only by the test below, in a child whose address space is capped: the
// detector on the band, reported as a "capped ..." line.
TEST(DetectOrientationEvidenceChild, DISABLED_RunsCapped) {
  Page scan;
  BixImg band{};
  ASSERT_TRUE(LoadUpsideDownBand(&scan, &band));
  OrientEvidence capped{};
  ASSERT_TRUE(lanterntest::ApplyMemoryCap());
  const int res = DetectOrientationEvidence(&capped, &band, 300, 300, -1);
  lanterntest::LiftMemoryCap();
  std::printf("\ncapped %s\n", EvidenceLine(res, capped).c_str());
}

// Memory running out in any of the detector's steps (the page's copies, the
// model, the recogniser's prepared strips and feature grids, the lists) is
// IMG_E_ALLOC: under every cap the detector either answers as it does in
// full or says that memory ran out, never another code that its caller
// reads as "cannot tell" and so leaves an upside-down page as it is.
TEST(DetectOrientationEvidence, MemoryRunningOutIsAllocNeverAnotherAnswer) {
  Page scan;
  BixImg band{};
  ASSERT_TRUE(LoadUpsideDownBand(&scan, &band));
  OrientEvidence full{};
  const std::string expected = EvidenceLine(DetectOrientationEvidence(&full, &band, 300, 300, -1), full);
  // The band is upside down: the detector adds the half turn.
  ASSERT_EQ(expected.compare(0, 16, "0 orientation 2 "), 0) << expected;
  int ranOut = 0, answered = 0;
  // The detector's own peak on the band is about 4 MB; the smaller caps fall
  // on the page's copies, the prepared strips and their smoothing.
  for (int capKb : {512, 1024, 1536, 2048, 2560, 3072, 3584, 8192}) {
    SCOPED_TRACE("cap " + std::to_string(capKb) + " KB");
    const lanterntest::CommandResult child =
        lanterntest::RunWithAddressSpaceCap("DetectOrientationEvidenceChild.DISABLED_RunsCapped", capKb);
    ASSERT_EQ(child.status, 0) << child.out;
    const std::size_t at = child.out.find("\ncapped ");
    ASSERT_NE(at, std::string::npos) << child.out;
    const std::string capped = child.out.substr(at + 8, child.out.find('\n', at + 8) - (at + 8));
    if (capped == "-2") {
      ++ranOut;
    } else {
      EXPECT_EQ(capped, expected) << child.out;
      ++answered;
    }
  }
  // The caps reached into the detector, and the largest was enough for it.
  EXPECT_GE(ranOut, 4);
  EXPECT_GE(answered, 1);
}

}  // namespace
