// The page encoders when an allocation fails: each allocation that encoding
// one image makes is failed in turn, in a child process (the program is
// linked with the allocation-failure library, fail_alloc.c, which stands in
// front of malloc). Every encoding either gives the bytes of an encoding
// without a failure or reports memory running out (-2); it never reports
// success for other bytes, and never crashes in the writer or in libtiff. A
// child may die only inside OpenJPEG, whose encoder crashes after some of
// its own allocations fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fail_alloc_child.h"
#include "folio.h"
#include "image_encoding.h"
#include "outside_tools.h"

namespace {

struct OwnedImage {
  BixImg img = {};
  ~OwnedImage() { ImgFree(&img); }
};

// A page of a few dark blocks on white with a gradient: every encoder has
// work to do, and G4 and JBIG2 see marks after the 128 threshold.
void MakePage(OwnedImage& owned, int channels) {
  const int width = 96, height = 64;
  ASSERT_EQ(0, ImgSetup(&owned.img, width, height, channels, TYP_UINT8, 0, 1));
  for (int y = 0; y < height; ++y) {
    auto* row =
        static_cast<unsigned char*>(owned.img.pixels) + static_cast<std::ptrdiff_t>(y) * owned.img.stride;
    for (int x = 0; x < width; ++x) {
      const bool mark = (x / 12 + y / 10) % 3 == 0 && x % 12 < 8 && y % 10 < 7;
      for (int c = 0; c < channels; ++c)
        row[x * channels + c] = static_cast<unsigned char>(mark ? 20 + c * 30 : 255 - (x + y) / 4 - c * 5);
    }
  }
}

// What one encoding gave: its result and its bytes. Only the encoding is
// armed (nth as for lantern_fail_alloc_arm); *count receives the number of
// allocations it made.
std::string Encode(const BixImg* source, FolioImageParams params, long nth, long* count = nullptr) {
  FolioEncodedImage* encoded = nullptr;
  int result = 0;
  const long made = lanterntest::ArmAround(nth, [&] { result = FolioEncodeImage(&encoded, source, params); });
  if (count) *count = made;
  std::string bytes = encoded ? std::string(encoded->data.begin(), encoded->data.end()) : std::string();
  FolioDestroyEncodedImage(&encoded);
  return std::to_string(result) + ":" + bytes;
}

struct Kind {
  const char* name;
  int kind;
  int channels;
};

class EncodeAllocationSweep : public ::testing::TestWithParam<Kind> {};

TEST_P(EncodeAllocationSweep, EachFailedAllocationGivesTheSameBytesOrMinusTwo) {
  const Kind& kind = GetParam();
  ASSERT_EQ(0, FolioInitialize(nullptr, 0));
  OwnedImage page;
  MakePage(page, kind.channels);
  const FolioImageParams params = {kind.kind, 60};

  long count = 0;
  const std::string expected = Encode(&page.img, params, 0, &count);
  ASSERT_EQ('0', expected[0]) << "the encoding without a failure failed";
  ASSERT_GT(count, 0) << "the allocation-failure library is not in front of malloc";

  lanterntest::ScratchDir scratch("encodealloc");
  const std::string death = scratch.file("death");
  int leftOut = 0;
  for (long n = 1; n <= count; ++n) {
    const lanterntest::ArmedRun run =
        lanterntest::RunArmedInChild([&] { return Encode(&page.img, params, n); }, death);
    if (!run.exited) {
      if (run.diedIn.find("libopenjp2") != std::string::npos) {
        ++leftOut;
        continue;
      }
      ADD_FAILURE() << kind.name << ", allocation " << n << ": the child died in " << run.diedIn;
      continue;
    }
    EXPECT_TRUE(run.failed) << kind.name << ", allocation " << n << " was not reached";
    if (run.report.compare(0, 3, "-2:") == 0) continue;
    EXPECT_TRUE(expected == run.report) << kind.name << ", allocation " << n << ": result "
                                        << run.report.substr(0, run.report.find(':')) << " with other bytes";
  }
  std::printf("%s: %ld allocations, %d children died inside OpenJPEG\n", kind.name, count, leftOut);
  // OpenJPEG's own crashes are left out, but not most of its allocations.
  EXPECT_LE(leftOut, count / 2) << kind.name;
  FolioTerminate();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EncodeAllocationSweep,
    ::testing::Values(Kind{"G4", FolioImageKind::CcittG4, 1}, Kind{"Jbig2", FolioImageKind::Jbig2, 1},
                      Kind{"Jpeg", FolioImageKind::Jpeg, 3}, Kind{"Jpx", FolioImageKind::Jpx, 3}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
