// Test helpers for the JBIG2 encoder: an MQ decoder written separately from
// the encoder (the decoder side of the arithmetic coder), bit-level bitmaps, and
// a bridge to the jbig2dec command-line decoder.
#ifndef FOLIO_TESTS_JBIG2_TEST_SUPPORT_H
#define FOLIO_TESTS_JBIG2_TEST_SUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "outside_tools.h"

namespace jbig2test {

// A bitmap with one byte per pixel, 1 = black.
struct Bitmap {
  // The fields are the size and the pixels in row order, at index y * width + x, so bits must hold
  // exactly width * height entries.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  // Pixels outside the bitmap read as 0 (white), so context templates near an edge see white
  // padding: at(-1, 0) is 0 without any bounds work by the caller.
  uint8_t at(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : bits[static_cast<size_t>(y) * width + x];
  }
  bool operator==(const Bitmap& o) const { return width == o.width && height == o.height && bits == o.bits; }
};

// Each pixel is black when gen() % 100 is below blackPercent, so 0 gives all white and 100 all
// black, and the same seed always gives the same bitmap.
inline Bitmap RandomBitmap(int width, int height, unsigned seed, int blackPercent = 50) {
  std::mt19937 gen(seed);
  Bitmap b{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (auto& v : b.bits) v = static_cast<int>(gen() % 100) < blackPercent ? 1 : 0;
  return b;
}

// Packs rows into native 32-bit words, leftmost pixel in the top bit.
inline std::vector<uint32_t> PackWords(const Bitmap& b) {
  // Each row is rounded up to whole words: a width of 33 takes 2 words, and pixel 32 lands in word
  // 1 at bit 31.
  const int words = (b.width + 31) / 32;
  std::vector<uint32_t> out(static_cast<size_t>(words) * b.height, 0);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.at(x, y)) out[static_cast<size_t>(y) * words + x / 32] |= 1u << (31 - x % 32);
  return out;
}

// The MQ decoder (software conventions, inverted code register), its integer,
// symbol-identifier and template-0 generic-region procedures.
class MqDecoder {
 public:
  // The decoder keeps its own copy of the data and starts with every context at index 0 with MPS
  // 0. The first byte goes in inverted, ByteIn adds the next one, and the shift by 7 leaves the
  // register ready for the first Decode.
  explicit MqDecoder(const std::vector<uint8_t>& data) : d_(data) {
    for (auto& set : intContexts_) set.assign(512, Ctx{});
    genericContexts_.assign(65536, Ctx{});
    bp_ = 0;
    c_ = static_cast<uint32_t>(Byte(0) ^ 0xFF) << 16;
    ByteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  // A context is a row of the state table and the current more probable symbol.
  struct Ctx {
    int index = 0;
    int mps = 0;
  };

  int Decode(Ctx& cx) {
    // Each row holds qe, the next row after an MPS, the next row after an LPS, and whether an LPS
    // flips the context's MPS.
    static const struct {
      uint16_t qe;
      int nmps, nlps, sw;
    } t[47] = {{0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
               {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
               {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
               {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
               {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
               {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
               {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
               {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
               {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
               {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
               {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
               {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};
    const auto& e = t[cx.index];
    const uint32_t qe = e.qe;
    a_ -= qe;
    int d;
    auto lpsSwitch = [&] {
      d = 1 - cx.mps;
      if (e.sw) cx.mps = 1 - cx.mps;
      cx.index = e.nlps;
    };
    auto mps = [&] {
      d = cx.mps;
      cx.index = e.nmps;
    };
    // When the top half of C is below the reduced A, the MPS interval was hit. If A still has its
    // top bit set, the MPS comes back with no renormalisation and no state change.
    if ((c_ >> 16) < a_) {
      if (a_ & 0x8000) return cx.mps;
      // When A has fallen below qe, the two intervals swap meaning, so the symbol and the state
      // step are exchanged.
      if (a_ < qe)
        lpsSwitch();
      else
        mps();
    } else {
      c_ -= a_ << 16;
      if (a_ < qe) {
        a_ = qe;
        mps();
      } else {
        a_ = qe;
        lpsSwitch();
      }
    }
    // Renormalisation doubles A and C until A's top bit is set again, fetching a byte each time
    // the bit count runs out.
    do {
      if (ct_ == 0) ByteIn();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while (!(a_ & 0x8000));
    return d;
  }

  // Integer decoding; returns false for the out-of-band value.
  bool DecodeInteger(int procedure, int64_t* value) {
    // The procedure picks one of 13 sets of 512 contexts.
    auto& cx = intContexts_[procedure];
    int prev = 1;
    auto bit = [&] {
      const int b = Decode(cx[prev]);
      // The context index gathers decoded bits after a leading 1. From 256 up it keeps the low 8
      // bits with bit 8 set, so it stays within 256..511: prev 300 with b = 1 gives 601 & 511 =
      // 89, then | 256 = 345.
      prev = prev < 256 ? (prev << 1) | b : ((((prev << 1) | b) & 511) | 256);
      return b;
    };
    const int s = bit();
    int bits, base;
    // Each 1 in the prefix moves to a wider range. For example 1 then 0 reads 4 bits on base 4,
    // giving 4..19.
    if (!bit())
      bits = 2, base = 0;
    else if (!bit())
      bits = 4, base = 4;
    else if (!bit())
      bits = 6, base = 20;
    else if (!bit())
      bits = 8, base = 84;
    else if (!bit())
      bits = 12, base = 340;
    else
      bits = 32, base = 4436;
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint64_t>(bit());
    const int64_t m = static_cast<int64_t>(v) + base;
    // A negative sign with magnitude 0 is the out-of-band value, and *value is left untouched.
    if (s && m == 0) return false;
    *value = s ? -m : m;
    return true;
  }

  // The contexts are only reset when there are too few, so they carry over between calls with
  // equal or shorter code lengths.
  int DecodeSymbolId(int codeLength) {
    if (symbolContexts_.size() < (size_t(1) << codeLength))
      symbolContexts_.assign(size_t(1) << codeLength, Ctx{});
    int prev = 1;
    for (int i = 0; i < codeLength; ++i) prev = (prev << 1) | Decode(symbolContexts_[prev]);
    // The leading 1 that marks the length is taken off: codeLength 3 with bits 1, 0, 1 gives prev
    // 13, minus 8, which is 5.
    return prev - (1 << codeLength);
  }

  // Template 0, adaptive pixels (3,-1), (-3,-1), (2,-2), (-2,-2).
  Bitmap DecodeGeneric(int width, int height) {
    Bitmap b{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The 16-bit context takes 5 pixels of row y-2, 7 of row y-1 and 4 to the left on row y.
        // The pixel read first ends up in the top bit.
        int cx = 0;
        for (int dx = -2; dx <= 2; ++dx) cx = (cx << 1) | b.at(x + dx, y - 2);
        for (int dx = -3; dx <= 3; ++dx) cx = (cx << 1) | b.at(x + dx, y - 1);
        for (int dx = -4; dx <= -1; ++dx) cx = (cx << 1) | b.at(x + dx, y);
        b.bits[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(Decode(genericContexts_[cx]));
      }
    return b;
  }

  size_t Position() const { return bp_; }

 private:
  // Reading past the end yields 0xFF, so exhausted data behaves like a marker.
  uint32_t Byte(size_t i) const { return i < d_.size() ? d_[i] : 0xFF; }
  void ByteIn() {
    // A 0xFF followed by a byte above 0x8F is a marker. bp_ stays put, so each later ByteIn sees
    // the marker again and adds nothing.
    if (Byte(bp_) == 0xFF) {
      if (Byte(bp_ + 1) > 0x8F) {
        ct_ = 8;
      } else {
        ++bp_;
        // After a 0xFF, the next byte carries only 7 bits, so it is shifted by 9 instead of 8.
        c_ += 0xFE00 - (Byte(bp_) << 9);
        ct_ = 7;
      }
    } else {
      ++bp_;
      c_ += 0xFF00 - (Byte(bp_) << 8);
      ct_ = 8;
    }
  }

  std::vector<uint8_t> d_;
  size_t bp_;
  uint32_t c_ = 0, a_ = 0;
  int ct_ = 0;
  std::vector<Ctx> intContexts_[13];
  std::vector<Ctx> genericContexts_;
  std::vector<Ctx> symbolContexts_;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The whole file is read as bytes; a file that cannot be opened gives empty text.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Reads a binary PBM (P4) file; an empty bitmap when it is not one.
inline Bitmap ReadPbm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  if (!(f >> magic >> w >> h) || magic != "P4") return {};
  // This consumes the single whitespace byte between the height and the raster.
  f.get();
  Bitmap b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  // Rows are padded to whole bytes with the leftmost pixel in the top bit, so a width of 10 takes
  // 2 bytes per row.
  const int rowBytes = (w + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < h; ++y) {
    // A raster shorter than h rows gives an empty bitmap.
    if (!f.read(reinterpret_cast<char*>(row.data()), rowBytes)) return {};
    for (int x = 0; x < w; ++x) b.bits[static_cast<size_t>(y) * w + x] = (row[x / 8] >> (7 - x % 8)) & 1;
  }
  return b;
}

inline bool HaveJbig2dec() { return system("jbig2dec --version >/dev/null 2>&1") == 0; }

// Runs jbig2dec on a stand-alone file (globals empty) or on an embedded pair
// of streams; returns the decoded page and puts the decoder's messages into
// *messages.
inline Bitmap DecodeWithJbig2dec(const std::vector<uint8_t>& globals, const std::vector<uint8_t>& page,
                                 std::string* messages) {
  // The folder and everything written into it are removed when the function returns.
  lanterntest::ScratchDir dir("jbig2test");
  const std::string out = dir.file("out.pbm"), log = dir.file("log.txt");
  std::string cmd;
  // Empty globals mean one stand-alone file; otherwise -e passes the globals stream first and the
  // page stream second.
  if (globals.empty()) {
    WriteFile(dir.file("file.jb2"), page);
    cmd = "jbig2dec -t pbm -o '" + out + "' '" + dir.file("file.jb2") + "' >'" + log + "' 2>&1";
  } else {
    WriteFile(dir.file("g.jb2g"), globals);
    WriteFile(dir.file("p.jb2e"), page);
    cmd = "jbig2dec -e -t pbm -o '" + out + "' '" + dir.file("g.jb2g") + "' '" + dir.file("p.jb2e") + "' >'" +
          log + "' 2>&1";
  }
  const int rc = system(cmd.c_str());
  // rc is the raw value returned by system(), not a decoded exit code.
  if (messages) *messages = "exit " + std::to_string(rc) + ": " + ReadText(log);
  // A missing or malformed out.pbm comes back as an empty bitmap.
  return ReadPbm(out);
}

}  // namespace jbig2test

#endif  // FOLIO_TESTS_JBIG2_TEST_SUPPORT_H
