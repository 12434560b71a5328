// The feature grid's image operations: the per-pixel channel map and the
// centre-sampling resize.
#include "feature_map_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// An owned image, freed when the test ends.
struct Owned {
  BixImg img{};
  Owned(int width, int height, int channels, ImgElementType type) {
    EXPECT_EQ(ImgSetup(&img, width, height, channels, type, 0, 1), IMG_OK);
  }
  ~Owned() { ImgFree(&img); }
  template <class T>
  T& At(int x, int y, int c = 0) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(img.pixels) +
                                int64_t(y) * img.stride)[x * img.channels + c];
  }
};

TEST(ImgChannelTransform, WeightedSumPerDestinationChannel) {
  Owned src(5, 3, 3, TYP_REAL32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) src.At<float>(x, y, c) = 0.1f * x + 1.7f * y - 2.3f * c + 0.013f * x * c;

  // Two outputs: the channel mean, and a weighted difference with an offset.
  const double third = 1.0 / 3.0;
  const double mean[3] = {third, third, third};
  const double mixed[3] = {2.0, -0.5, 0.25};
  const double* matrix[2] = {mean, mixed};
  const double offsets[2] = {0.0, 10.5};
  Owned dst(5, 3, 2, TYP_REAL32);
  ASSERT_EQ(ImgChannelTransform(&dst.img, &src.img, matrix, offsets), IMG_OK);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int j = 0; j < 2; ++j) {
        // Float accumulation in channel order, each product rounded to float.
        float expected = float(offsets[j]);
        for (int k = 0; k < 3; ++k) expected += float(src.At<float>(x, y, k) * matrix[j][k]);
        EXPECT_EQ(dst.At<float>(x, y, j), expected) << x << "," << y << "," << j;
      }
    }
  }
}

// One destination channel takes a row loop per source channel count: it must
// match the per-pixel rule for 1 to 4 source channels on odd widths, on a
// gapped source and destination (regions inside wider images, whose bytes
// around the region stay), on bottom-up views, and in place.
TEST(ImgChannelTransform, OneOutputChannelOnEveryViewKind) {
  const int w = 7, h = 5;
  const double weights[4] = {0.299, 0.587, 0.114, -1.0 / 3.0};
  const double* matrix[1] = {weights};
  for (int channels = 1; channels <= 4; ++channels) {
    for (double offset : {0.0, -2.75}) {
      const double offsets[1] = {offset};
      Owned src(w + 3, h + 2, channels, TYP_REAL32);
      for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < w + 3; ++x)
          for (int c = 0; c < channels; ++c) src.At<float>(x, y, c) = 0.37f * x - 1.3f * y + 0.71f * c * (x - y);
      auto expected = [&](int x, int y) {
        float sum = float(offset);
        for (int k = 0; k < channels; ++k) sum += float(src.At<float>(x + 1, y + 1, k) * weights[k]);
        return sum;
      };
      BixImg srcView{};
      ASSERT_EQ(ImgViewRegion(&srcView, &src.img, 1, 1, w, h, 1), IMG_OK);

      // Gapped destination: the bytes around the region keep their marker.
      Owned wide(w + 2, h + 2, 1, TYP_REAL32);
      for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < w + 2; ++x) wide.At<float>(x, y) = -99.0f;
      BixImg gapped{};
      ASSERT_EQ(ImgViewRegion(&gapped, &wide.img, 1, 1, w, h, 1), IMG_OK);
      ASSERT_EQ(ImgChannelTransform(&gapped, &srcView, matrix, offsets), IMG_OK);
      for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < w + 2; ++x) {
          const bool inside = x >= 1 && x <= w && y >= 1 && y <= h;
          ASSERT_EQ(wide.At<float>(x, y), inside ? expected(x - 1, y - 1) : -99.0f)
              << channels << " channels, gapped, at " << x << "," << y;
        }

      // Bottom-up source and destination.
      BixImg srcFlipped{}, dstFlipped{};
      ASSERT_EQ(ImgViewFlipped(&srcFlipped, &srcView), IMG_OK);
      Owned dst(w, h, 1, TYP_REAL32);
      ASSERT_EQ(ImgViewFlipped(&dstFlipped, &dst.img), IMG_OK);
      ASSERT_EQ(ImgChannelTransform(&dstFlipped, &srcFlipped, matrix, offsets), IMG_OK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(dst.At<float>(x, y), expected(x, y)) << channels << " channels, bottom-up, at " << x << "," << y;

      // In place: the destination shares the source's rows.
      if (channels == 1) {
        ASSERT_EQ(ImgChannelTransform(&srcView, &srcView, matrix, offsets), IMG_OK);
        // expected() now reads the results, so compare with a fresh rule.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const float before = 0.37f * (x + 1) - 1.3f * (y + 1);
            ASSERT_EQ(src.At<float>(x + 1, y + 1), float(float(offset) + float(before * weights[0])))
                << "in place at " << x << "," << y;
          }
      }
    }
  }
}

TEST(ImgChannelTransform, Refusals) {
  Owned src(4, 4, 3, TYP_REAL32);
  const double row[3] = {1, 1, 1};
  const double* matrix[1] = {row};
  const double offsets[1] = {0};
  Owned wider(5, 4, 1, TYP_REAL32);
  Owned bytes(4, 4, 1, TYP_UINT8);
  Owned bytesSrc(4, 4, 3, TYP_UINT8);
  Owned good(4, 4, 1, TYP_REAL32);
  BixImg noPixels = good.img;
  noPixels.pixels = nullptr;
  const double* nullRow[1] = {nullptr};
  struct Case {
    const char* what;
    BixImg* dst;
    const BixImg* src;
    const double* const* matrix;
    const double* offsets;
    int code;
  } cases[] = {
      {"null dst", nullptr, &src.img, matrix, offsets, IMG_E_ARGUMENT},
      {"null src", &good.img, nullptr, matrix, offsets, IMG_E_ARGUMENT},
      {"null matrix", &good.img, &src.img, nullptr, offsets, IMG_E_ARGUMENT},
      {"null offsets", &good.img, &src.img, matrix, nullptr, IMG_E_ARGUMENT},
      {"null matrix row", &good.img, &src.img, nullRow, offsets, IMG_E_ARGUMENT},
      {"other width", &wider.img, &src.img, matrix, offsets, IMG_E_ARGUMENT},
      {"other element type than src", &bytes.img, &src.img, matrix, offsets, IMG_E_ARGUMENT},
      {"dst without pixels", &noPixels, &src.img, matrix, offsets, IMG_E_ARGUMENT},
      {"8-bit images", &bytes.img, &bytesSrc.img, matrix, offsets, IMG_E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImgChannelTransform(c.dst, c.src, c.matrix, c.offsets), c.code) << c.what;
  }
}

// The source index the rule picks, clamped; the test's own statement of it.
int Sampled(int i, int srcSize, int dstSize) {
  const int s = int((i + 0.5) * srcSize / dstSize + 0.5) - 1;
  return s < 0 ? 0 : (s >= srcSize ? srcSize - 1 : s);
}

TEST(ImgResizeCenterSample, SamplingRule) {
  struct Case {
    int srcW, srcH, dstW, dstH;
    std::vector<int> firstRows;  // the source rows expected for the first dst rows
    int lastRow;
  } cases[] = {
      {26, 26, 13, 13, {0, 2, 4}, 24},                              // even coordinates
      {11, 20, 11, 13, {0}, 18},       {7, 9, 7, 9, {0, 1, 2}, 8},  // equal sizes copy
      {5, 5, 11, 13, {0, 0, 0}, 4},  // a smaller source repeats its edges, never index -1
      {40, 3, 11, 13, {0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
    Owned src(c.srcW, c.srcH, 2, TYP_REAL32);
    for (int y = 0; y < c.srcH; ++y)
      for (int x = 0; x < c.srcW; ++x) {
        src.At<float>(x, y, 0) = float(x);
        src.At<float>(x, y, 1) = float(y);
      }
    Owned dst(c.dstW, c.dstH, 2, TYP_REAL32);
    ASSERT_EQ(ImgResizeCenterSample(&dst.img, &src.img), IMG_OK);
    for (std::size_t i = 0; i < c.firstRows.size(); ++i)
      EXPECT_EQ(dst.At<float>(0, int(i), 1), c.firstRows[i]);
    EXPECT_EQ(dst.At<float>(0, c.dstH - 1, 1), c.lastRow);
    for (int i = 0; i < c.dstH; ++i)
      for (int j = 0; j < c.dstW; ++j) {
        ASSERT_EQ(dst.At<float>(j, i, 0), Sampled(j, c.srcW, c.dstW));
        ASSERT_EQ(dst.At<float>(j, i, 1), Sampled(i, c.srcH, c.dstH));
      }
  }
}

TEST(ImgResizeCenterSample, ViewsAndRefusals) {
  // A view with a row gap as source: only the viewed pixels are read.
  Owned page(30, 30, 1, TYP_UINT8);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) page.At<uint8_t>(x, y) = uint8_t(y * 8 + x);
  BixImg view{};
  ASSERT_EQ(ImgViewRegion(&view, &page.img, 3, 2, 26, 26, 1), IMG_OK);
  Owned grid(13, 13, 1, TYP_UINT8);
  ASSERT_EQ(ImgResizeCenterSample(&grid.img, &view), IMG_OK);
  EXPECT_EQ(grid.At<uint8_t>(0, 0), page.At<uint8_t>(3, 2));
  EXPECT_EQ(grid.At<uint8_t>(12, 12), page.At<uint8_t>(3 + 24, 2 + 24));

  Owned other(13, 13, 2, TYP_UINT8);
  Owned real(13, 13, 1, TYP_REAL32);
  BixImg noPixels = grid.img;
  noPixels.pixels = nullptr;
  EXPECT_EQ(ImgResizeCenterSample(nullptr, &view), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResizeCenterSample(&grid.img, nullptr), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResizeCenterSample(&noPixels, &view), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResizeCenterSample(&other.img, &view), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResizeCenterSample(&real.img, &view), IMG_E_ARGUMENT);
}

}  // namespace
