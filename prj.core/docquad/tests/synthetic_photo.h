// Synthetic photos of a document page for the detector's tests: a rendered
// page (light paper, dark text blocks, a coloured band) is warped by a known
// homography onto a textured background, then blurred and given noise. The
// page's corners in the photo are known exactly, so a detected quad can be
// scored against them and a crop compared with the page it came from.
#ifndef DOCQUAD_TESTS_SYNTHETIC_PHOTO_H
#define DOCQUAD_TESTS_SYNTHETIC_PHOTO_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bix_filter.h"
#include "bix_image.h"
#include "bix_warp.h"
#include "docquad.h"

namespace lanterntest {

// An owned three-channel TYP_UINT8 image.
struct OwnedRgb {
  OwnedRgb() = default;
  OwnedRgb(int width, int height) { ImgSetup(&image, width, height, 3, TYP_UINT8, 0, 1); }
  ~OwnedRgb() { ImgFree(&image); }
  OwnedRgb(const OwnedRgb&) = delete;
  OwnedRgb& operator=(const OwnedRgb&) = delete;
  uint8_t* At(int x, int y) {
    return static_cast<uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride + 3 * x;
  }
  const uint8_t* At(int x, int y) const {
    return static_cast<const uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride + 3 * x;
  }
  BixImg image{};
};

// A small deterministic generator, so every run draws the same photo.
class PhotoRandom {
 public:
  explicit PhotoRandom(uint32_t seed) : state(seed * 2654435761u + 1u) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform in [0, 1).
  double Unit() { return (Next() & 0xffffff) / 16777216.0; }

 private:
  uint32_t state;
};

// Fills a page: paper of about 235, a coloured band at the top and rows of
// dark "words" as solid blocks, all inside a margin of 8% of the width.
inline void RenderPage(OwnedRgb& page, uint32_t seed) {
  const int w = page.image.width, h = page.image.height;
  PhotoRandom random(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = page.At(x, y);
      p[0] = 238, p[1] = 234, p[2] = 226;
    }
  const int margin = std::max(4, w * 8 / 100);
  const int bandBottom = margin + h / 12;
  for (int y = margin; y < bandBottom && y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      uint8_t* p = page.At(x, y);
      p[0] = 60, p[1] = 90, p[2] = 160;
    }
  const int lineHeight = std::max(3, h / 40);
  for (int top = bandBottom + 2 * lineHeight; top + lineHeight < h - margin; top += 2 * lineHeight) {
    int x = margin;
    while (x < w - margin) {
      const int word = lineHeight * (2 + static_cast<int>(random.Unit() * 6));
      const int end = std::min(x + word, w - margin);
      for (int y = top; y < top + lineHeight; ++y)
        for (int xx = x; xx < end; ++xx) {
          uint8_t* p = page.At(xx, y);
          p[0] = p[1] = p[2] = 40;
        }
      x = end + lineHeight;
    }
  }
}

// Fills a background like a wooden table: a brown base with a grain that
// runs along x and some speckle.
inline void RenderBackground(OwnedRgb& photo, uint32_t seed) {
  PhotoRandom random(seed + 17);
  const double phase = random.Unit() * 6.28;
  for (int y = 0; y < photo.image.height; ++y)
    for (int x = 0; x < photo.image.width; ++x) {
      const double grain =
          18.0 * std::sin(y * 0.21 + 3.0 * std::sin(x * 0.013 + phase)) + 10.0 * (random.Unit() - 0.5);
      uint8_t* p = photo.At(x, y);
      p[0] = static_cast<uint8_t>(std::clamp(110.0 + grain, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(72.0 + grain * 0.7, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(45.0 + grain * 0.5, 0.0, 255.0));
    }
}

// The row-major homography that maps the four points from[] onto to[]
// (x, y pairs), by Gaussian elimination of the 8 x 8 system with m8 = 1.
// false when the points are degenerate.
inline bool SolveHomography(double m[9], const double from[8], const double to[8]) {
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = from[2 * i], y = from[2 * i + 1], u = to[2 * i], v = to[2 * i + 1];
    double* r0 = a[2 * i];
    double* r1 = a[2 * i + 1];
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -u * x, r0[7] = -u * y, r0[8] = u;
    r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -v * x, r1[7] = -v * y, r1[8] = v;
  }
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 8; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-12) return false;
    std::swap(a[col], a[pivot]);
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double factor = a[r][col] / a[col][col];
      for (int c = col; c < 9; ++c) a[r][c] -= factor * a[col][c];
    }
  }
  for (int i = 0; i < 8; ++i) m[i] = a[i][8] / a[i][i];
  m[8] = 1.0;
  return true;
}

// A photo of a pageWidth x pageHeight page whose corners land on corners[]
// (top-left, top-right, bottom-right, bottom-left, in the photo's continuous
// pixel coordinates: the page's outer edge, not pixel centres).
struct SyntheticPhoto {
  SyntheticPhoto(int photoWidth, int photoHeight, int pageWidth, int pageHeight, const QuadPoint corners[4],
                 double blurSigma, double noise, uint32_t seed)
      : page(pageWidth, pageHeight), photo(photoWidth, photoHeight) {
    for (int k = 0; k < 4; ++k) this->corners[k] = corners[k];
    RenderPage(page, seed);
    RenderBackground(photo, seed);
    const double pageCorners[8] = {
        0, 0, double(pageWidth), 0, double(pageWidth), double(pageHeight), 0, double(pageHeight)};
    double photoCorners[8];
    for (int k = 0; k < 4; ++k) photoCorners[2 * k] = corners[k].x, photoCorners[2 * k + 1] = corners[k].y;
    // The warp asks, for each photo pixel, where it lies on the page.
    double toPage[9];
    ok = SolveHomography(toPage, photoCorners, pageCorners) &&
         ImgWarpPerspective(&photo.image, &page.image, toPage, nullptr, INTERP_BILINEAR) == 0;
    if (ok && blurSigma > 0)
      ok = ImgGaussianBlur(&photo.image, &photo.image, blurSigma, blurSigma, BORDER_EDGE, nullptr) == 0;
    if (ok && noise > 0) {
      PhotoRandom random(seed + 99);
      for (int y = 0; y < photoHeight; ++y) {
        uint8_t* row = photo.At(0, y);
        for (int i = 0; i < 3 * photoWidth; ++i) {
          // Sum of three uniforms: close enough to a Gaussian of sigma `noise`.
          const double n = (random.Unit() + random.Unit() + random.Unit() - 1.5) * 2.0 * noise;
          row[i] = static_cast<uint8_t>(std::clamp(row[i] + n, 0.0, 255.0));
        }
      }
    }
  }

  OwnedRgb page;
  OwnedRgb photo;
  QuadPoint corners[4];
  bool ok = false;
};

// Peak signal-to-noise ratio of a against b (same size) over the region
// inside an inset of `inset` pixels, in decibels; infinity when equal.
inline double Psnr(const OwnedRgb& a, const OwnedRgb& b, int inset) {
  double sum = 0.0;
  long count = 0;
  for (int y = inset; y < a.image.height - inset; ++y)
    for (int x = inset; x < a.image.width - inset; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.At(x, y)[c]) - double(b.At(x, y)[c]);
        sum += d * d;
        ++count;
      }
  if (count == 0 || sum == 0.0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / count));
}

}  // namespace lanterntest

#endif  // DOCQUAD_TESTS_SYNTHETIC_PHOTO_H
