// The binarisation methods: global, adaptive (gamma-mapped two-class), local
// (window mean and deviation) and auto, with the method text parser and the
// option readers the split schemes share.
#include "binarize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <vector>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "sunder.h"

namespace sunder {

namespace {

// src: TYP_UINT8 with pixels; dst: one-channel TYP_UINT8 of src's size.
bool ValidPair(const BixImg* dst, const BixImg* src) {
  if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr) return false;
  if (ImgTestProperties(src, TYP_UINT8, -1, -1, -1) != 0) return false;
  return ImgTestProperties(dst, TYP_UINT8, 1, src->width, src->height) == 0;
}

bool ValidPlane(const BixImg* image) {
  return image != nullptr && image->pixels != nullptr && ImgTestProperties(image, TYP_UINT8, 1, -1, -1) == 0;
}

inline uint8_t* Row8(const BixImg* image, int y) {
  return static_cast<uint8_t*>(ImgRowPointer(image, y, BORDER_EDGE, nullptr));
}

// A one-channel plane of src: src itself when it has one channel, else the
// channel mean in *temp (owned by the caller's guard).
int MeanPlane(const BixImg** plane, BixImg* temp, const BixImg* src) {
  if (src->channels == 1) {
    *plane = src;
    return IMG_OK;
  }
  int res = ImgSetup(temp, src->width, src->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ImgReduceChannels(temp, src, OP_MEAN);
  *plane = temp;
  return res;
}

template <typename T>
bool ReadOption(const SplitOptionMap& options, const std::string& key, T* value) {
  auto it = options.find(key);
  if (it == options.end()) return false;
  std::istringstream stream(it->second);
  stream.imbue(std::locale::classic());
  T read{};
  stream >> std::boolalpha >> read;
  // A stream that could not allocate is no reason to take the default.
  if (stream.bad()) throw std::bad_alloc();
  if (stream.fail()) return false;
  *value = read;
  return true;
}

}  // namespace

bool GetBoolOption(const SplitOptionMap& options, const std::string& key, bool fallback) {
  bool value = fallback;
  ReadOption(options, key, &value);
  return value;
}

int GetIntOption(const SplitOptionMap& options, const std::string& key, int fallback) {
  int value = fallback;
  ReadOption(options, key, &value);
  return value;
}

double GetDoubleOption(const SplitOptionMap& options, const std::string& key, double fallback) {
  double value = fallback;
  ReadOption(options, key, &value);
  return value;
}

std::string GetStringOption(const SplitOptionMap& options, const std::string& key,
                            const std::string& fallback) {
  auto it = options.find(key);
  return it == options.end() ? fallback : GetFirstToken(it->second);
}

int ComputeHistogram(uint32_t hist[256], const BixImg* image) {
  if (hist == nullptr || !ValidPlane(image)) return IMG_E_ARGUMENT;
  // The image library counts runs of equal values without waiting on one
  // counter; its counts wrap as these do.
  int bins[256];
  const int res = ImgHistogram256(bins, 256, image);
  if (res != IMG_OK) return res;
  for (int v = 0; v < 256; ++v) hist[v] = static_cast<uint32_t>(bins[v]);
  return IMG_OK;
}

int FindTwoClassThreshold(uint8_t* threshold, uint8_t* score, const uint32_t hist[256]) {
  if (hist == nullptr) return IMG_E_ARGUMENT;
  int64_t count[256], first[256], second[256];
  int64_t n = 0, s1 = 0, s2 = 0;
  for (int i = 0; i < 256; ++i) {
    n += hist[i];
    s1 += static_cast<int64_t>(i) * hist[i];
    s2 += static_cast<int64_t>(i) * i * hist[i];
    count[i] = n;
    first[i] = s1;
    second[i] = s2;
  }
  auto deviation = [](double n, double s1, double s2) {
    if (n == 0) return 0.0;
    double mean = s1 / n;
    return std::sqrt(s2 / n - mean * mean);
  };
  double sigma = deviation(static_cast<double>(n), static_cast<double>(s1), static_cast<double>(s2));
  double best = 0.0;
  int bestT = 0;
  for (int t = 0; t < 256; ++t) {
    int64_t n0 = count[t], n1 = n - n0;
    if (n0 <= 0 || n1 <= 0) continue;
    double sigma0 =
        deviation(static_cast<double>(n0), static_cast<double>(first[t]), static_cast<double>(second[t]));
    double sigma1 = deviation(static_cast<double>(n1), static_cast<double>(s1 - first[t]),
                              static_cast<double>(s2 - second[t]));
    double value = 1.0 - (static_cast<double>(n0) * sigma0 + static_cast<double>(n1) * sigma1) /
                             static_cast<double>(n) / sigma;
    // A NaN (sigma 0 or rounding below zero under the root) never wins.
    if (value > best) {
      best = value;
      bestT = t;
    }
  }
  if (threshold) *threshold = static_cast<uint8_t>(bestT);
  if (score) *score = static_cast<uint8_t>(best * 255.0);
  return IMG_OK;
}

int GammaHistogram(uint32_t dst[256], const uint32_t src[256], double gamma) {
  if (dst == nullptr || src == nullptr || !(gamma > 0)) return IMG_E_ARGUMENT;
  for (int i = 0; i < 256; ++i) {
    double mapped = std::pow(i / 255.0, gamma) * 255.0 + 0.5;
    int j = mapped >= 255.0 ? 255 : mapped <= 0 ? 0 : static_cast<int>(mapped);
    dst[j] += src[i];
  }
  return IMG_OK;
}

int StretchHistogram(uint32_t dst[256], const uint32_t src[256], double lowFraction, double highFraction) {
  if (dst == nullptr || src == nullptr || lowFraction < 0 || highFraction < 0) return IMG_E_ARGUMENT;
  uint32_t total = 0;
  for (int i = 0; i < 256; ++i) total += src[i];
  double lowCount = std::floor(total * lowFraction + 0.5);
  double highCount = std::floor(total * highFraction + 0.5);
  if (lowCount > total || highCount > total) return IMG_E_FAILURE;
  int lo = 255;
  uint64_t running = 0;
  for (int k = 0; k < 255; ++k) {
    running += src[k];
    if (running >= lowCount) {
      lo = k;
      break;
    }
  }
  int hi = lo;
  running = 0;
  for (int k = 255; k > lo; --k) {
    running += src[k];
    if (running >= highCount) {
      hi = k;
      break;
    }
  }
  std::memset(dst, 0, 256 * sizeof(uint32_t));
  if (hi == lo) {
    dst[0] = total;
    return IMG_OK;
  }
  double scale = 255.0 / (hi - lo);
  double offset = -lo * scale;
  for (int j = 0; j < 256; ++j) {
    double k = scale * j + offset + 0.5;
    int bin = k <= 0 ? 0 : k >= 255 ? 255 : static_cast<int>(k);
    dst[bin] += src[j];
  }
  return IMG_OK;
}

int BinarizeGlobal(BixImg* dst, const BixImg* src, uint8_t threshold) {
  if (!ValidPair(dst, src)) return IMG_E_ARGUMENT;
  BixImg temp{};
  BixImgGuard tempGuard(&temp);
  const BixImg* plane = nullptr;
  int res = MeanPlane(&plane, &temp, src);
  if (res != IMG_OK) return res;
  // The width is read once: the byte stores could otherwise change it, as
  // far as the compiler knows, which keeps the loop from being packed.
  const int w = dst->width;
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* in = Row8(plane, y);
    uint8_t* out = Row8(dst, y);
    for (int x = 0; x < w; ++x) out[x] = in[x] > threshold ? 255 : 0;
  }
  return IMG_OK;
}

int BinarizeAdaptive(BixImg* dst, const BixImg* src, double gamma) {
  if (!ValidPair(dst, src) || !(gamma > 0)) return IMG_E_ARGUMENT;
  BixImg temp{};
  BixImgGuard tempGuard(&temp);
  const BixImg* plane = nullptr;
  int res = MeanPlane(&plane, &temp, src);
  if (res != IMG_OK) return res;
  uint32_t hist[256], mapped[256] = {};
  uint8_t t = 0;
  if ((res = ComputeHistogram(hist, plane)) != IMG_OK) return res;
  if ((res = GammaHistogram(mapped, hist, gamma)) != IMG_OK) return res;
  if ((res = FindTwoClassThreshold(&t, nullptr, mapped)) != IMG_OK) return res;
  double back = std::pow(t / 255.0, 1.0 / gamma) * 255.0 + 0.5;
  uint8_t level = back >= 255.0 ? 255 : back <= 0 ? 0 : static_cast<uint8_t>(back);
  return BinarizeGlobal(dst, plane, level);
}

int LocalMeanDeviation(const BixImg* src, BixImg* mean, BixImg* deviation, int radius) {
  if (!ValidPlane(src)) return IMG_E_ARGUMENT;
  bool wantMean = mean != nullptr && mean->pixels != nullptr;
  bool wantDev = deviation != nullptr && deviation->pixels != nullptr;
  if (!wantMean && !wantDev) return IMG_OK;
  if ((wantMean && ImgTestProperties(mean, TYP_UINT8, 1, src->width, src->height) != 0) ||
      (wantDev && ImgTestProperties(deviation, TYP_UINT8, 1, src->width, src->height) != 0))
    return IMG_E_ARGUMENT;
  // A window reaching past the page on every side already takes in the whole
  // page from each pixel: wider ones only repeat the edge rows and columns
  // more often and cost time in proportion to the radius (a radius of a
  // million kept a page busy for a minute). The radius is therefore held to
  // the page's larger side.
  if (radius > 0) radius = std::min(radius, std::max(src->width, src->height));
  BixImg f{}, b{}, d{};
  BixImgGuard fGuard(&f), bGuard(&b), dGuard(&d);
  int res = ImgCloneLayoutWithType(&f, src, TYP_REAL32, 1);
  if (res == IMG_OK) res = ImgConvert(&f, src);
  if (res == IMG_OK) res = ImgCloneLayout(&b, &f, 1);
  if (res == IMG_OK) res = ImgBoxFilter(&b, &f, radius, radius, BORDER_EDGE);
  if (res == IMG_OK && wantMean) res = ImgConvert(mean, &b);
  if (res != IMG_OK || !wantDev) return res;
  res = ImgCloneLayout(&d, &f, 1);
  if (res == IMG_OK) res = ImgBinaryOp(&d, &f, &b, OP_SUB);
  if (res == IMG_OK) res = ImgBinaryOp(&d, &d, &d, OP_MUL);
  // The box filter reads its source whole before writing: f is free again.
  if (res == IMG_OK) res = ImgBoxFilter(&f, &d, radius, radius, BORDER_EDGE);
  if (res == IMG_OK) res = ImgUnaryOp(&f, &f, OP_SQRT);
  if (res == IMG_OK) res = ImgConvert(deviation, &f);
  return res;
}

int BinarizeLocal(BixImg* dst, const BixImg* src, int wing, int coef, int noise) {
  if (!ValidPair(dst, src) || wing < 0) return IMG_E_ARGUMENT;
  BixImg temp{}, mean{}, dev{};
  BixImgGuard tempGuard(&temp), meanGuard(&mean), devGuard(&dev);
  const BixImg* plane = nullptr;
  int res = MeanPlane(&plane, &temp, src);
  if (res == IMG_OK) res = ImgSetup(&mean, src->width, src->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ImgSetup(&dev, src->width, src->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = LocalMeanDeviation(plane, &mean, &dev, wing);
  if (res != IMG_OK) return res;
  const int w = dst->width;  // read once, as in BinarizeGlobal
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* in = Row8(plane, y);
    const uint8_t* m = Row8(&mean, y);
    const uint8_t* s = Row8(&dev, y);
    uint8_t* out = Row8(dst, y);
    for (int x = 0; x < w; ++x) {
      if (s[x] <= noise) {
        out[x] = 255;  // flat areas are paper
        continue;
      }
      int64_t t = m[x] - static_cast<int64_t>(s[x]) * coef / 256;
      t = t < 0 ? 0 : t > 255 ? 255 : t;
      out[x] = in[x] > t ? 255 : 0;
    }
  }
  return IMG_OK;
}

}  // namespace sunder

int BinarizeImage(BixImg* dst, const BixImg* src, const char* method) {
  using namespace sunder;
  if (!ValidPair(dst, src)) return IMG_E_ARGUMENT;
  if (method == nullptr || *method == '\0') return IMG_E_ARGUMENT;
  std::vector<std::string> tokens = SplitString(method, ';');
  if (tokens.empty()) return IMG_E_ARGUMENT;
  SplitOptionMap params;
  for (size_t i = 1; i < tokens.size(); ++i) {
    std::vector<std::string> parts = SplitString(tokens[i], '=');
    if (parts.size() == 2) params[parts[0]] = parts[1];
  }
  const std::string& name = tokens[0];
  if (name == "auto") return BinarizeAuto(dst, src);
  if (name == "adaptive") return BinarizeAdaptive(dst, src, GetDoubleOption(params, "gamma", 1.0));
  if (name == "local")
    return BinarizeLocal(dst, src, GetIntOption(params, "wing", 50), GetIntOption(params, "coef", 128),
                         GetIntOption(params, "noise", 10));
  if (name == "global") {
    int t = GetIntOption(params, "threshold", 128);
    return BinarizeGlobal(dst, src, static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t));
  }
  return IMG_E_ARGUMENT;
}
