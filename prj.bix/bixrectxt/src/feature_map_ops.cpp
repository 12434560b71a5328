#include "feature_map_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

inline uint8_t* Row(const BixImg* img, int y) { return bix::RowAddress(*img, y); }

// The source index that dst index i samples, kept inside 0 .. srcSize - 1.
inline int CenterSampleIndex(int i, int srcSize, int dstSize) {
  const int s = static_cast<int>((i + 0.5) * srcSize / dstSize + 0.5) - 1;
  return std::clamp(s, 0, srcSize - 1);
}

// out[x] = offset + sum over k of in[x * C + k] * weights[k], each product
// rounded to float and added in channel order, the sum kept in float. out may
// be in: pixel x is read whole before out[x] is written, and out[x] lies at
// or before the pixel's first channel.
template <int C>
void WeightedRow(float* out, const float* in, int width, const double* weights, double offset) {
  double m[C];
  for (int k = 0; k < C; ++k) m[k] = weights[k];
  const float start = static_cast<float>(offset);
  for (int x = 0; x < width; ++x) {
    float sum = start;
    for (int k = 0; k < C; ++k) sum += static_cast<float>(in[x * C + k] * m[k]);
    out[x] = sum;
  }
}

}  // namespace

extern "C" {

int ImgChannelTransform(BixImg* dst, const BixImg* src, const double* const* matrix, const double* offsets) {
  if (!dst || !src || !matrix || !offsets) return IMG_E_ARGUMENT;
  BixImg probe{};
  if (ImgCloneLayoutWithChannels(&probe, src, dst->channels, 0) != IMG_OK) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(&probe, dst) != 0) return IMG_E_ARGUMENT;
  if (!dst->pixels || !src->pixels) return IMG_E_ARGUMENT;
  if (dst->channels < 1 || dst->width <= 0 || dst->height <= 0) return IMG_E_ARGUMENT;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;
  const int type = ImgTypeOf(dst);
  if (type < 0) return IMG_E_ARGUMENT;
  if (type != TYP_REAL32) return IMG_E_UNSUPPORTED;
  if (ImgCheck(dst) != 0 || ImgCheck(src) != 0) return IMG_E_ARGUMENT;
  const int dstChannels = dst->channels;
  const int srcChannels = src->channels;
  for (int j = 0; j < dstChannels; ++j) {
    if (!matrix[j]) return IMG_E_ARGUMENT;
  }

  if (dstChannels == 1 && srcChannels >= 1 && srcChannels <= 4) {
    // One output channel: a row loop per source channel count, with the
    // weights held in registers; the same operations in the same order.
    for (int y = 0; y < dst->height; ++y) {
      const float* in = reinterpret_cast<const float*>(Row(src, y));
      float* out = reinterpret_cast<float*>(Row(dst, y));
      switch (srcChannels) {
        case 1:
          WeightedRow<1>(out, in, dst->width, matrix[0], offsets[0]);
          break;
        case 2:
          WeightedRow<2>(out, in, dst->width, matrix[0], offsets[0]);
          break;
        case 3:
          WeightedRow<3>(out, in, dst->width, matrix[0], offsets[0]);
          break;
        default:
          WeightedRow<4>(out, in, dst->width, matrix[0], offsets[0]);
          break;
      }
    }
    return IMG_OK;
  }

  // One pixel's results are gathered before they are stored, so that dst may
  // share its pixels with src.
  std::vector<float> pixel;
  try {
    pixel.resize(static_cast<std::size_t>(dstChannels));
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  for (int y = 0; y < dst->height; ++y) {
    const float* in = reinterpret_cast<const float*>(Row(src, y));
    float* out = reinterpret_cast<float*>(Row(dst, y));
    for (int x = 0; x < dst->width; ++x, in += srcChannels, out += dstChannels) {
      for (int j = 0; j < dstChannels; ++j) {
        float sum = static_cast<float>(offsets[j]);
        for (int k = 0; k < srcChannels; ++k) {
          const float product = static_cast<float>(in[k] * matrix[j][k]);
          sum += product;
        }
        pixel[j] = sum;
      }
      std::copy(pixel.begin(), pixel.end(), out);
    }
  }
  return IMG_OK;
}

int ImgResizeCenterSample(BixImg* dst, const BixImg* src) {
  if (!dst || !src || !dst->pixels || !src->pixels) return IMG_E_ARGUMENT;
  BixImg probe{};
  if (ImgCloneLayoutWithSize(&probe, src, dst->width, dst->height, 0) != IMG_OK) return IMG_E_FAILURE;
  if (ImgCompareLayouts(&probe, dst) != 0) return IMG_E_ARGUMENT;
  if (ImgCheck(dst) != 0 || ImgCheck(src) != 0) return IMG_E_ARGUMENT;
  if (dst->depth == 0) return IMG_E_UNSUPPORTED;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return IMG_OK;
  if (src->width <= 0 || src->height <= 0) return IMG_E_ARGUMENT;

  const std::size_t pixelBytes = static_cast<std::size_t>(dst->channels) * dst->depth;
  std::vector<int> columns;
  try {
    columns.resize(static_cast<std::size_t>(dst->width));
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  for (int j = 0; j < dst->width; ++j) columns[j] = CenterSampleIndex(j, src->width, dst->width);
  for (int i = 0; i < dst->height; ++i) {
    const uint8_t* in = Row(src, CenterSampleIndex(i, src->height, dst->height));
    uint8_t* out = Row(dst, i);
    if (pixelBytes == 4) {
      // One float per pixel (the feature grids): a plain element copy.
      for (int j = 0; j < dst->width; ++j) std::memcpy(out + j * 4, in + columns[j] * 4, 4);
      continue;
    }
    for (int j = 0; j < dst->width; ++j) {
      std::memmove(out + j * pixelBytes, in + columns[j] * pixelBytes, pixelBytes);
    }
  }
  return IMG_OK;
}

}  // extern "C"
