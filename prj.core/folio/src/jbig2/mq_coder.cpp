// MQ arithmetic encoder and the JBIG2 integer, symbol-identifier and
// generic-region coding procedures on top of it.
#include "mq_coder.h"

#include <string.h>

namespace folio::jbig2 {

namespace {

struct MqState {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
};

// The probability estimation table of the MQ coder (states 0..45), as Qe,
// next state after an MPS, next state after an LPS, and whether an LPS swaps
// the MPS.
struct MqBaseState {
  uint16_t qe;
  uint8_t nmps, nlps, swap;
};
constexpr MqBaseState kBaseStates[46] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0},
};

// The table written twice, once per MPS value, so that a context is a single
// byte and an MPS swap is just a jump into the other half.
struct MqTable {
  MqState s[92];
  constexpr MqTable() : s() {
    for (int i = 0; i < 46; ++i) {
      const MqBaseState& b = kBaseStates[i];
      s[i] = {b.qe, b.nmps, static_cast<uint8_t>(b.swap ? b.nlps + 46 : b.nlps)};
      s[i + 46] = {b.qe, static_cast<uint8_t>(b.nmps + 46),
                   static_cast<uint8_t>(b.swap ? b.nlps : b.nlps + 46)};
    }
  }
};
constexpr MqTable kTable;

inline int MpsOf(uint8_t context) { return context >= 46 ? 1 : 0; }

// One range of integer values: the leading decisions (sign, range prefix and
// any fixed offset bits, most significant first), the base subtracted from the
// magnitude and the count of offset bits that follow.
struct IntegerRange {
  int64_t low, high;
  uint32_t lead;
  int leadBits;
  uint32_t base;
  int offsetBits;
};
constexpr IntegerRange kIntegerRanges[13] = {
    {0, 3, 0b00, 2, 0, 2},
    {-1, -1, 0b1001, 4, 1, 0},
    {-3, -2, 0b101, 3, 2, 1},
    {4, 19, 0b010, 3, 4, 4},
    {-19, -4, 0b110, 3, 4, 4},
    {20, 83, 0b0110, 4, 20, 6},
    {-83, -20, 0b1110, 4, 20, 6},
    {84, 339, 0b01110, 5, 84, 8},
    {-339, -84, 0b11110, 5, 84, 8},
    {340, 4435, 0b011110, 6, 340, 12},
    {-4435, -340, 0b111110, 6, 340, 12},
    {4436, 2000000000, 0b011111, 6, 4436, 32},
    {-2000000000, -4436, 0b111111, 6, 4436, 32},
};

// Codes one decision of an integer procedure and advances PREV.
inline void IntegerDecision(MqEncoder* mq, uint8_t* contexts, int* prev, int bit) {
  MqEncodeDecision(mq, *prev, contexts, bit);
  const int next = (*prev << 1) | bit;
  *prev = *prev < 256 ? next : ((next & 511) | 256);
}

// Pixel x of a packed row; 0 outside the row or for a missing row.
inline uint32_t PackedPixel(const uint32_t* row, int width, int x) {
  if (!row || x < 0 || x >= width) return 0;
  return (row[x >> 5] >> (31 - (x & 31))) & 1u;
}

}  // namespace

void MqInit(MqEncoder* mq) {
  memset(mq->genericContexts, 0, sizeof mq->genericContexts);
  memset(mq->integerContexts, 0, sizeof mq->integerContexts);
  mq->C = 0;
  mq->A = 0x8000;
  mq->CT = 12;
  mq->B = 0;
  mq->BP = -1;
  mq->fullChunks.clear();
  mq->currentChunk = std::make_unique<uint8_t[]>(kMqChunkSize);
  mq->position = 0;
  mq->symbolContexts.reset();
  mq->symbolContextCount = 0;
}

void MqEmit(MqEncoder* mq) {
  if (mq->position == kMqChunkSize) {
    mq->fullChunks.push_back(std::move(mq->currentChunk));
    mq->currentChunk = std::make_unique<uint8_t[]>(kMqChunkSize);
    mq->position = 0;
  }
  mq->currentChunk[mq->position++] = mq->B;
}

void MqByteOut(MqEncoder* mq) {
  bool stuffed = false;  // the byte out is 0xFF: the next carries 7 bits only
  if (mq->B == 0xFF) {
    stuffed = true;
  } else if (mq->C >= 0x8000000u) {
    // The carry goes into B; a pending 0xFF is never incremented (see above).
    ++mq->B;
    if (mq->B == 0xFF) {
      mq->C &= 0x7FFFFFFu;
      stuffed = true;
    }
  }
  if (mq->BP >= 0) MqEmit(mq);
  ++mq->BP;
  if (stuffed) {
    mq->B = static_cast<uint8_t>(mq->C >> 20);
    mq->C &= 0xFFFFFu;
    mq->CT = 7;
  } else {
    mq->B = static_cast<uint8_t>(mq->C >> 19);
    mq->C &= 0x7FFFFu;
    mq->CT = 8;
  }
}

void MqEncodeDecision(MqEncoder* mq, int context, uint8_t* contexts, int bit) {
  uint8_t& cx = contexts[context];
  const MqState& st = kTable.s[cx];
  const uint16_t qe = st.qe;
  mq->A = static_cast<uint16_t>(mq->A - qe);
  if (bit == MpsOf(cx)) {
    if (mq->A & 0x8000) {
      mq->C += qe;
      return;
    }
    if (mq->A < qe) {
      mq->A = qe;
    } else {
      mq->C += qe;
    }
    cx = st.nmps;
  } else {
    if (mq->A < qe) {
      mq->C += qe;
    } else {
      mq->A = qe;
    }
    cx = st.nlps;
  }
  do {
    mq->A = static_cast<uint16_t>(mq->A << 1);
    mq->C <<= 1;
    if (--mq->CT == 0) MqByteOut(mq);
  } while (!(mq->A & 0x8000));
}

void MqFlush(MqEncoder* mq) {
  // Set as many trailing bits of C to 1 as the interval allows, so the
  // decoder's reads past the end (it sees 1 bits) stay inside it.
  const uint32_t t = mq->C + mq->A;
  mq->C |= 0xFFFFu;
  if (mq->C >= t) mq->C -= 0x8000u;
  mq->C <<= mq->CT;
  MqByteOut(mq);
  mq->C <<= mq->CT;
  MqByteOut(mq);
  MqEmit(mq);
  if (mq->B != 0xFF) {
    mq->B = 0xFF;
    MqEmit(mq);
  }
  mq->B = 0xAC;
  MqEmit(mq);
}

void MqEncodeInteger(MqEncoder* mq, int procedure, int value) {
  uint8_t* contexts = mq->integerContexts[procedure];
  const IntegerRange* range = &kIntegerRanges[0];
  for (const IntegerRange& r : kIntegerRanges) {
    if (value >= r.low && value <= r.high) {
      range = &r;
      break;
    }
  }
  int prev = 1;
  for (int i = range->leadBits - 1; i >= 0; --i) IntegerDecision(mq, contexts, &prev, (range->lead >> i) & 1);
  const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  const uint32_t offset = static_cast<uint32_t>(magnitude - range->base);
  for (int i = range->offsetBits - 1; i >= 0; --i) IntegerDecision(mq, contexts, &prev, (offset >> i) & 1);
}

void MqEncodeOob(MqEncoder* mq, int procedure) {
  // Sign 1 with magnitude 0: the decisions land in contexts 1, 3, 6, 12.
  uint8_t* contexts = mq->integerContexts[procedure];
  int prev = 1;
  for (int bit : {1, 0, 0, 0}) IntegerDecision(mq, contexts, &prev, bit);
}

void MqEncodeSymbolId(MqEncoder* mq, int codeLength, int symbolId) {
  if (codeLength <= 0) return;
  const int count = 1 << codeLength;
  if (!mq->symbolContexts || mq->symbolContextCount < count) {
    mq->symbolContexts = std::make_unique<uint8_t[]>(count);  // value-initialised: all 0
    mq->symbolContextCount = count;
  }
  int prev = 1;
  for (int i = codeLength - 1; i >= 0; --i) {
    const int bit = (symbolId >> i) & 1;
    MqEncodeDecision(mq, prev, mq->symbolContexts.get(), bit);
    prev = (prev << 1) | bit;
  }
}

int MqEncodeGenericBitmap(MqEncoder* mq, const uint32_t* rows, int width, int height) {
  const int wordsPerRow = (width + 31) / 32;
  uint8_t* contexts = mq->genericContexts;
  for (int y = 0; y < height; ++y) {
    const uint32_t* r0 = rows + static_cast<size_t>(y) * wordsPerRow;
    const uint32_t* r1 = y >= 1 ? r0 - wordsPerRow : nullptr;
    const uint32_t* r2 = y >= 2 ? r1 - wordsPerRow : nullptr;
    // Three shift registers: row y-2 over x-2..x+2, row y-1 over x-3..x+3 and
    // row y over x-4..x-1; each takes its row's next pixel per step.
    uint32_t c2 = 0, c1 = 0, c0 = 0;
    for (int x = 0; x < 3; ++x) c2 = (c2 << 1) | PackedPixel(r2, width, x);
    for (int x = 0; x < 4; ++x) c1 = (c1 << 1) | PackedPixel(r1, width, x);
    for (int x = 0; x < width; ++x) {
      const int context = static_cast<int>((c2 << 11) | (c1 << 4) | c0);
      const uint32_t pixel = PackedPixel(r0, width, x);
      MqEncodeDecision(mq, context, contexts, static_cast<int>(pixel));
      c2 = ((c2 << 1) | PackedPixel(r2, width, x + 3)) & 0x1Fu;
      c1 = ((c1 << 1) | PackedPixel(r1, width, x + 4)) & 0x7Fu;
      c0 = ((c0 << 1) | pixel) & 0xFu;
    }
  }
  return 4 * wordsPerRow;
}

int MqDataSize(const MqEncoder* mq) {
  return static_cast<int>(mq->fullChunks.size()) * kMqChunkSize + mq->position;
}

void MqCopyData(const MqEncoder* mq, uint8_t* destination) {
  for (const auto& chunk : mq->fullChunks) {
    memcpy(destination, chunk.get(), kMqChunkSize);
    destination += kMqChunkSize;
  }
  if (mq->position > 0) memcpy(destination, mq->currentChunk.get(), mq->position);
}

void MqRelease(MqEncoder* mq) {
  mq->fullChunks.clear();
  mq->fullChunks.shrink_to_fit();
  mq->currentChunk.reset();
  mq->position = 0;
  mq->symbolContexts.reset();
  mq->symbolContextCount = 0;
}

}  // namespace folio::jbig2
