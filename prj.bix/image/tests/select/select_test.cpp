// ImgSelect: every comparing code against every comparand type on every view
// kind, the value rules (absolute values in the type's width, NaN, signed
// zero), the operand shapes and their refusals, and exact aliasing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bix_image.h"
#include "bix_ops.h"
#include "bix_select.h"
#include "core/ops_internal.h"
#include "image_sweep.h"
#include "image_test_util.h"

namespace {

using testutil::Owned;
using testutil::RowOf;
using testutil::SweepImage;
using testutil::ViewKind;

// The twelve codes that compare; RefHolds reads bit 8 of each as the absolute-value flag and the
// low three bits as the relation, so the list holds relations 1 to 6, each plain and absolute. The
// never and always codes are kept out because they compare nothing.
const int kComparingCodes[] = {CMP_EQ,     CMP_LT,     CMP_LE,     CMP_GT,     CMP_GE,     CMP_NE,
                               CMP_ABS_EQ, CMP_ABS_LT, CMP_ABS_LE, CMP_ABS_GT, CMP_ABS_GE, CMP_ABS_NE};

// The reference absolute value, written from the type rules rather than from
// the library's arithmetic: the most negative signed value maps to itself;
// wide unsigned values go through their signed reading.
template <class T>
T RefAbs(T v) {
  // copysign clears the sign bit only, so -0.0 becomes +0.0, -inf becomes +inf, and a NaN stays a
  // NaN for the relations below to meet.
  if constexpr (std::is_floating_point_v<T>) {
    return std::copysign(v, T(1));
  } else if constexpr (std::is_signed_v<T>) {
    // The minimum is tested before negating because -min does not fit the type. For int8, -128
    // stays -128 and so counts as below 0.
    return (v < 0 && v != std::numeric_limits<T>::min()) ? T(-v) : v;
  } else if constexpr (sizeof(T) >= 4) {
    using S = std::make_signed_t<T>;
    // A uint32 or uint64 is read as its two's-complement signed value. For example, 4294967295
    // reads as -1, so its absolute value is 1, while 2147483648 reads as the signed minimum and is
    // returned unchanged.
    const S s = S(v);
    return (s < 0 && s != std::numeric_limits<S>::min()) ? T(S(-s)) : v;
  } else {
    // Unsigned types narrower than four bytes keep their value: 255 in uint8 stays 255.
    return v;
  }
}

// Gives the relation that, when true, sends srcA's unit to the destination and otherwise srcB's.
// Only < and == are used on the values, so NaN comes out as IEEE comparisons give it.
template <class T>
bool RefHolds(int code, T a, T b) {
  // With the absolute flag set, both comparands pass through RefAbs before the relation. For
  // example, ABS_GT with -2 and 1 compares 2 with 1.
  if (code & 8) {
    a = RefAbs(a);
    b = RefAbs(b);
  }
  // Any low value outside 1 to 6, such as 0 or 7, falls past the switch and is recorded as a test
  // failure.
  switch (code & 7) {
    case 1:
      return a == b;
    case 2:
      return a < b;
    case 3:
      // "Less or equal" is built from == and < so that a NaN on either side gives false. For
      // example, with a = 1 and b = NaN: !(false) is true, but (false || false) is false.
      return !(a > b) && (a == b || a < b);
    case 4:
      return b < a;
    case 5:
      // This mirrors case 3 for "greater or equal": NaN against anything is false.
      return !(a < b) && (a == b || b < a);
    case 6:
      // "Not equal" is the only relation true for a NaN, even a NaN against itself.
      return !(a == b);
  }
  // Codes outside the comparing set reach this line only through a mistake in the table, so the
  // test reports it and picks srcB.
  ADD_FAILURE() << "code " << code;
  return false;
}

// Values that meet the rules' corners, drawn often enough that equal pairs and
// the extremes show up in every row.
template <class T>
std::vector<T> Pool() {
  using L = std::numeric_limits<T>;
  // For unsigned types, min is 0 and is listed twice, which makes equal pairs more frequent. For
  // floating types, L::min() is the smallest positive normal value, and lowest() gives the
  // negative extreme.
  std::vector<T> p = {T(0), T(1), T(3), L::max(), L::min(), T(L::max() / 2)};
  if constexpr (std::is_floating_point_v<T>) {
    // These cover signed zero, NaN and both infinities, which are exactly the corners the value
    // table tests one at a time.
    p.insert(p.end(), {T(-0.0), T(-1), T(-3), L::quiet_NaN(), L::infinity(), -L::infinity(), L::lowest()});
  } else if constexpr (std::is_signed_v<T>) {
    p.insert(p.end(), {T(-1), T(-3), T(L::min() + 1)});
  } else {
    // For unsigned types these are wrapped values; for uint8, 255, 253 and 128 (the top bit
    // alone). The wide types read them as -1, -3 and the signed minimum in absolute comparisons.
    p.insert(p.end(), {T(T(0) - 1), T(T(0) - 3), T(T(1) << (8 * sizeof(T) - 1))});
  }
  return p;
}

// Writes every element (channels counted) of every row with a random pool entry. The memcpy keeps
// writes legal on rows that are not aligned for T.
template <class T>
void FillFromPool(const BixImg& img, std::mt19937& gen) {
  // The pool is built once per image, not once per element.
  const std::vector<T> pool = Pool<T>();
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width * img.channels; ++x)
      std::memcpy(RowOf(img, y) + int64_t(x) * int64_t(sizeof(T)), &pool[gen() % pool.size()], sizeof(T));
}

// Element u of row y, channels counted as elements.
template <class T>
T ElementAt(const BixImg& img, int u, int y) {
  // memcpy reads without assuming alignment, in the same way the fill writes.
  T v;
  std::memcpy(&v, RowOf(img, y) + int64_t(u) * int64_t(sizeof(T)), sizeof v);
  return v;
}

// One destination layout for the sweep. Its element type and channel count also fix srcA and srcB,
// since all three are created alike.
struct DstFormat {
  ImgElementType type;
  // Channel count of dst, srcA and srcB.
  int channels;
  // When false, comparands have one channel and each comparison chooses a whole pixel; when true,
  // each channel is chosen on its own.
  bool perChannel;  // comparands with dst's channel count
};

// Every comparing code, every destination pixel size (1, 2, 3, 4, 8 and 16
// bytes; per-pixel and per-channel comparands) on one comparand type and view
// kind, against the reference relation.
template <class T>
void SweepOneType(ImgElementType cmpType, ViewKind kind) {
  // Pixel sizes are 1, 2, 3, 4, 8 and 16 bytes chosen whole, plus 1-byte and 2-byte units chosen
  // per channel (uint8 x3 and int16 x2).
  const DstFormat formats[] = {{TYP_UINT8, 1, false},  {TYP_UINT16, 1, false}, {TYP_UINT8, 3, false},
                               {TYP_REAL32, 1, false}, {TYP_INT64, 1, false},  {TYP_REAL64, 2, false},
                               {TYP_UINT8, 3, true},   {TYP_INT16, 2, true}};
  // An odd width of 13 keeps rows from being a round number of bytes for any format.
  const int w = 13, h = 5;
  // The seed depends on the comparand type, so every type draws its own but repeatable values.
  std::mt19937 gen(1234u + unsigned(cmpType));
  for (const DstFormat& f : formats) {
    const int cmpChannels = f.perChannel ? f.channels : 1;
    Owned a(w, h, f.channels, f.type), b(w, h, f.channels, f.type);
    Owned ca(w, h, cmpChannels, cmpType), cb(w, h, cmpChannels, cmpType);
    testutil::Randomize(a.img, gen());
    testutil::Randomize(b.img, gen());
    FillFromPool<T>(ca.img, gen);
    FillFromPool<T>(cb.img, gen);
    // This is derived from the row length, so it holds for every format. For example, uint8 x3
    // gives 39 / 13 = 3 bytes.
    const int pixelBytes = ImgLineBytes(&a.img) / w;
    // This is the width of one choice: the whole pixel, or one channel. For int16 x2 per channel
    // it is 4 / 2 = 2.
    const int unitBytes = f.perChannel ? pixelBytes / f.channels : pixelBytes;
    for (int code : kComparingCodes) {
      SCOPED_TRACE(testing::Message() << "dst type " << f.type << " x" << f.channels << " per-channel "
                                      << f.perChannel << " code " << code);
      // A fresh zeroed destination for each code, so bytes written under one code cannot pass the
      // check for the next.
      Owned zero(w, h, f.channels, f.type);
      ImgFillZero(&zero.img);
      // Only the destination and cmpA go through the sweep's view kind. srcA, srcB and cmpB stay
      // plain owned images, so mixed layouts meet in one call.
      SweepImage dst(zero.img, kind);
      SweepImage cmpView(ca.img, kind);
      // With cmpA as a view and cmpB plain, the call has to pair comparand elements across
      // different layouts.
      ASSERT_EQ(ImgSelect(&dst.img, &a.img, &b.img, &cmpView.img, &cb.img, code), IMG_OK);
      EXPECT_TRUE(dst.OutsideUnchanged());
      for (int y = 0; y < h; ++y)
        for (int u = 0; u < w * pixelBytes / unitBytes; ++u) {
          // The expectation is read from ca.img, so the view built from it must present the same
          // element values.
          const bool takeA = RefHolds(code, ElementAt<T>(ca.img, u, y), ElementAt<T>(cb.img, u, y));
          // The expected bytes come from srcA or srcB at the same row and unit offset, so the
          // check is byte-exact, NaN payloads included.
          const uint8_t* want = RowOf(takeA ? a.img : b.img, y) + u * unitBytes;
          ASSERT_EQ(std::memcmp(RowOf(dst.img, y) + u * unitBytes, want, size_t(unitBytes)), 0)
              << "unit " << u << " row " << y;
        }
    }
  }
}

// The fixture is parameterised by (element type, view kind), so every comparand type meets every
// view kind.
class SelectSweep : public testutil::ImageSweep {};

// Each parameter runs one of two paths: the refusal check for types with no ordering, or the full
// sweep.
TEST_P(SelectSweep, EveryCodeMatchesTheReference) {
  const auto [type, kind] = GetParam();
  // Both the destination and the sources are uint8 here; only the comparand type lacks a relation.
  if (type == TYP_UINT1 || type == TYP_REAL16) {
    // Comparands without a relation: every comparing code is refused, the
    // destination stays as it was; codes 0 and 7 still copy.
    Owned d(4, 3, 1, TYP_UINT8), a(4, 3, 1, TYP_UINT8), b(4, 3, 1, TYP_UINT8), ca(4, 3, 1, type),
        cb(4, 3, 1, type);
    testutil::Randomize(a.img, 1);
    testutil::Randomize(b.img, 2);
    ImgFillZero(&d.img);
    const auto before = testutil::Snapshot(d.img);
    // All twelve comparing codes must return the same refusal; none may fall back to a copy.
    for (int code : kComparingCodes)
      EXPECT_EQ(ImgSelect(&d.img, &a.img, &b.img, &ca.img, &cb.img, code), IMG_E_UNSUPPORTED) << code;
    // The snapshot also proves that none of the refused calls wrote a partial result.
    EXPECT_EQ(testutil::Snapshot(d.img), before);
    // CMP_ALWAYS needs no ordering of comparands, so the unsupported comparand type must not block
    // it.
    ASSERT_EQ(ImgSelect(&d.img, &a.img, &b.img, &ca.img, &cb.img, CMP_ALWAYS), IMG_OK);
    // Four bytes is one full row of the 4 × 3 uint8 image.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(RowOf(d.img, y), RowOf(a.img, y), 4), 0);
    return;
  }
  // The visitor calls the lambda with a zero of the C++ type that matches `type`. Only its type is
  // used, to pick SweepOneType's T.
  bix::VisitArithmeticType(type, [&](auto zero) {
    SweepOneType<decltype(zero)>(type, kind);
    return 0;
  });
}

// Runs over every case that testutil::AllSweepCases lists, with names from SweepCaseName, so a
// failure names its type and view.
INSTANTIATE_TEST_SUITE_P(AllTypesAndViews, SelectSweep, testing::ValuesIn(testutil::AllSweepCases()),
                         testutil::SweepCaseName);

// ---- Value rules --------------------------------------------------------------

// One comparison of two comparand values, and which source it takes.
struct ValueCase {
  // Shown in the trace when a case fails.
  const char* name;
  ImgElementType type;
  // One comparing code, plain or absolute.
  int code;
  // These are converted to T by Store. Every value here is exact in double, such as 4294967295.0
  // for uint32.
  double a, b;  // stored in the comparand type (64-bit cases use raw below)
  // Bit patterns for 64-bit values that double cannot hold exactly, such as ~0ull (the uint64
  // maximum) or 1 << 63.
  uint64_t rawA, rawB;
  // Picks rawA/rawB over a/b in Store.
  bool useRaw;
  // True when the relation holds, so the destination gets srcA's byte (0xAA); false gives srcB's
  // (0xBB).
  bool takesA;
};

// Writes one comparand value at element x of row 0: cmpA's value when `first` is set, and cmpB's
// otherwise.
template <class T>
void Store(const BixImg& img, int x, const ValueCase& c, bool first) {
  T v;
  // The raw path copies the first sizeof(T) bytes of the 64-bit pattern. Every raw case is a
  // 64-bit type, so all eight bytes are used.
  if (c.useRaw) {
    const uint64_t raw = first ? c.rawA : c.rawB;
    std::memcpy(&v, &raw, sizeof v);  // little-endian: the low bytes
  } else {
    // The conversion from double is exact for the table's values; NaN and -0.0 keep their meaning
    // in float.
    v = T(first ? c.a : c.b);
  }
  std::memcpy(RowOf(img, 0) + int64_t(x) * int64_t(sizeof(T)), &v, sizeof v);
}

// A double NaN, which stays a NaN when Store converts it to float.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Traced through RefAbs, "uint64 abs: 2^63 stays" goes like this: 2^63 reads as the int64 minimum
// and keeps its value, while ~0 reads as -1 and becomes 1, so 2^63 > 1 and srcA is taken. "real32
// +0 equals -0" holds because IEEE equality ignores the sign of zero.
const ValueCase kValueCases[] = {
    {"int8 abs: -128 stays -128, below 0", TYP_INT8, CMP_ABS_LT, -128, 0, 0, 0, false, true},
    {"int8 abs: 127 not below -128", TYP_INT8, CMP_ABS_LT, 127, -128, 0, 0, false, false},
    {"uint8 abs keeps 255", TYP_UINT8, CMP_ABS_EQ, 255, 1, 0, 0, false, false},
    {"uint32 abs: 4294967295 counts as 1", TYP_UINT32, CMP_ABS_EQ, 4294967295.0, 1, 0, 0, false, true},
    {"uint32 abs: 2147483648 stays", TYP_UINT32, CMP_ABS_LT, 2147483648.0, 4294967295.0, 0, 0, false, false},
    {"int16 abs: -32768 stays", TYP_INT16, CMP_ABS_LT, -32768, 1, 0, 0, false, true},
    {"uint64 abs: max counts as 1", TYP_UINT64, CMP_ABS_EQ, 0, 0, ~0ull, 1, true, true},
    {"uint64 abs: 2^63 stays", TYP_UINT64, CMP_ABS_GT, 0, 0, 1ull << 63, ~0ull, true, true},
    {"int64: -1 below 0", TYP_INT64, CMP_LT, 0, 0, ~0ull, 0, true, true},
    {"uint64: max not below 0", TYP_UINT64, CMP_LT, 0, 0, ~0ull, 0, true, false},
    {"int64 abs: min stays", TYP_INT64, CMP_ABS_LT, 0, 0, 1ull << 63, 5, true, true},
    {"real32 NaN: NE", TYP_REAL32, CMP_NE, kNaN, 1, 0, 0, false, true},
    {"real32 NaN: EQ", TYP_REAL32, CMP_EQ, kNaN, kNaN, 0, 0, false, false},
    {"real32 NaN: LT", TYP_REAL32, CMP_LT, kNaN, 1, 0, 0, false, false},
    {"real32 NaN: LE", TYP_REAL32, CMP_LE, 1, kNaN, 0, 0, false, false},
    {"real32 NaN: GT", TYP_REAL32, CMP_GT, kNaN, 1, 0, 0, false, false},
    {"real32 NaN: GE", TYP_REAL32, CMP_GE, 1, kNaN, 0, 0, false, false},
    {"real64 NaN: ABS_NE", TYP_REAL64, CMP_ABS_NE, kNaN, 1, 0, 0, false, true},
    {"real64 NaN: ABS_GE", TYP_REAL64, CMP_ABS_GE, kNaN, -1, 0, 0, false, false},
    {"real32 +0 equals -0", TYP_REAL32, CMP_EQ, 0.0, -0.0, 0, 0, false, true},
    {"real32 +0 not below -0", TYP_REAL32, CMP_LT, -0.0, 0.0, 0, 0, false, false},
    {"real64 abs of -2 above 1", TYP_REAL64, CMP_ABS_GT, -2, 1, 0, 0, false, true},
    {"int32 abs: min stays", TYP_INT32, CMP_ABS_LE, -2147483648.0, 0, 0, 0, false, true},
};

// Each case runs twice: as full comparands (the row kernels, element 1 of two)
// and as single values (the whole-image choice).
TEST(SelectValues, TableOfTypeRules) {
  // Each case sets one pair of comparand values and checks which source byte lands in the
  // destination.
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.name);
    for (bool single : {false, true}) {
      // A width of 2 puts the case at element 1, after a 0-against-0 pair at element 0, so the row
      // kernel must reach the second element. A width of 1 makes both comparands single values.
      const int w = single ? 1 : 2;
      Owned d(w, 1, 1, TYP_UINT8), a(w, 1, 1, TYP_UINT8), b(w, 1, 1, TYP_UINT8);
      Owned ca(w, 1, 1, c.type), cb(w, 1, 1, c.type);
      ImgFillZero(&ca.img);
      ImgFillZero(&cb.img);
      // These are two different bytes, so the destination shows which source was taken.
      const uint8_t av = 0xAA, bv = 0xBB;
      ImgFill(&a.img, &av, 1);
      ImgFill(&b.img, &bv, 1);
      // Dispatches on the case's type so that Store writes values of the right width.
      bix::VisitArithmeticType(c.type, [&](auto zero) {
        using T = decltype(zero);
        // w - 1 is the last element: element 1 of the full row, or the only value when w is 1.
        Store<T>(ca.img, w - 1, c, true);
        Store<T>(cb.img, w - 1, c, false);
        return 0;
      });
      // Every case is a valid call, so the result must be IMG_OK whether the relation holds or
      // not.
      ASSERT_EQ(ImgSelect(&d.img, &a.img, &b.img, &ca.img, &cb.img, c.code), IMG_OK);
      // Only the element the case set is checked; element 0 of the full run is not.
      EXPECT_EQ(RowOf(d.img, 0)[w - 1], c.takesA ? av : bv) << (single ? "single values" : "full");
    }
  }
}

// ---- Shapes and refusals ----------------------------------------------------------

struct Img {
  // Width, height and channel count.
  int w, h, c;
  ImgElementType t;
};

// The outcome each shape case checks after the call. kFillA and kFillB mean every destination
// pixel repeats the single pixel of srcA or srcB. kElementwise means each unit follows cmpA <
// cmpB. kCode means the returned code is the check and the destination keeps its earlier bytes.
enum class Expect { kSrcA, kSrcB, kFillA, kFillB, kElementwise, kCode };

// One call's five operand layouts, its code, the result it must return and what the destination
// must then hold.
struct ShapeCase {
  const char* name;
  // Each operand's shape; srcA and srcB use it as given.
  Img dst, srcA, srcB, cmpA, cmpB;
  int code;
  // The expected ImgSelect return.
  int result;
  Expect expect;
};

// The shared layouts: uint8 grey and three-channel images at 4 × 3 or 1 × 1, plus real32
// comparands. A 1 × 1 real32 comparand with one channel is a single value.
const Img k4x3{4, 3, 1, TYP_UINT8};
const Img k1x1{1, 1, 1, TYP_UINT8};
const Img k4x3c3{4, 3, 3, TYP_UINT8};
const Img k1x1c3{1, 1, 3, TYP_UINT8};
const Img kF4x3{4, 3, 1, TYP_REAL32};
const Img kF1x1{1, 1, 1, TYP_REAL32};

// Where a case has two faults, the table fixes which one is reported. For example, "two-channel
// comparands, three-channel dst" gives an argument error, while mixing a single value with a full
// comparand gives IMG_E_UNSUPPORTED.
const ShapeCase kShapeCases[] = {
    {"single-value cmpA facing full cmpB is refused", k4x3, k4x3, k4x3, kF1x1, kF4x3, CMP_EQ,
     IMG_E_UNSUPPORTED, Expect::kCode},
    {"...and so is the mirrored ordered code", k4x3, k4x3, k4x3, kF1x1, kF4x3, CMP_LT, IMG_E_UNSUPPORTED,
     Expect::kCode},
    {"full cmpA facing single-value cmpB is refused", k4x3, k4x3, k4x3, kF4x3, kF1x1, CMP_GE,
     IMG_E_UNSUPPORTED, Expect::kCode},
    {"NEVER copies srcB whatever the comparands", k4x3, k4x3, k4x3, kF1x1, kF4x3, CMP_NEVER, IMG_OK,
     Expect::kSrcB},
    {"ALWAYS copies srcA", k4x3, k4x3, k4x3, kF1x1, kF4x3, CMP_ALWAYS, IMG_OK, Expect::kSrcA},
    {"ALWAYS with a single-pixel srcA fills", k4x3, k1x1, k4x3, kF4x3, kF4x3, CMP_ALWAYS, IMG_OK,
     Expect::kFillA},
    {"single values 3 < 5 take the whole of srcA", k4x3, k4x3, k4x3, kF1x1, kF1x1, CMP_LT, IMG_OK,
     Expect::kSrcA},
    {"...filled when srcA is a single pixel", k4x3, k1x1, k4x3, kF1x1, kF1x1, CMP_LT, IMG_OK, Expect::kFillA},
    {"single values 3 > 5 is false: srcB filled", k4x3, k4x3, k1x1, kF1x1, kF1x1, CMP_GT, IMG_OK,
     Expect::kFillB},
    {"full comparands, single-pixel srcB", k4x3, k4x3, k1x1, kF4x3, kF4x3, CMP_LT, IMG_E_UNSUPPORTED,
     Expect::kCode},
    {"full comparands, single-pixel srcA (after the exchange)", k4x3, k1x1, k4x3, kF4x3, kF4x3, CMP_LT,
     IMG_E_UNSUPPORTED, Expect::kCode},
    {"three-channel pixels chosen whole", k4x3c3, k4x3c3, k4x3c3, kF4x3, kF4x3, CMP_LT, IMG_OK,
     Expect::kElementwise},
    {"three-channel comparands choose per channel",
     k4x3c3,
     k4x3c3,
     k4x3c3,
     {4, 3, 3, TYP_REAL32},
     {4, 3, 3, TYP_REAL32},
     CMP_LT,
     IMG_OK,
     Expect::kElementwise},
    {"two-channel comparands, three-channel dst",
     k4x3c3,
     k4x3c3,
     k4x3c3,
     {4, 3, 2, TYP_REAL32},
     {4, 3, 2, TYP_REAL32},
     CMP_LT,
     IMG_E_ARGUMENT,
     Expect::kCode},
    {"1x1x3 everywhere selects per channel",
     k1x1c3,
     k1x1c3,
     k1x1c3,
     {1, 1, 3, TYP_REAL32},
     {1, 1, 3, TYP_REAL32},
     CMP_LT,
     IMG_OK,
     Expect::kElementwise},
    {"several-channel single-pixel comparands, larger dst",
     k4x3c3,
     k4x3c3,
     k4x3c3,
     {1, 1, 3, TYP_REAL32},
     {4, 3, 3, TYP_REAL32},
     CMP_LT,
     IMG_E_UNSUPPORTED,
     Expect::kCode},
    {"several-channel single-pixel source under per-channel comparands",
     k4x3c3,
     k1x1c3,
     k4x3c3,
     {4, 3, 3, TYP_REAL32},
     {4, 3, 3, TYP_REAL32},
     CMP_LT,
     IMG_E_UNSUPPORTED,
     Expect::kCode},
    {"1-bit destination: ALWAYS copies",
     {16, 3, 1, TYP_UINT1},
     {16, 3, 1, TYP_UINT1},
     {16, 3, 1, TYP_UINT1},
     {16, 3, 1, TYP_REAL32},
     {16, 3, 1, TYP_REAL32},
     CMP_ALWAYS,
     IMG_OK,
     Expect::kSrcA},
    {"1-bit destination: comparing codes refused",
     {16, 3, 1, TYP_UINT1},
     {16, 3, 1, TYP_UINT1},
     {16, 3, 1, TYP_UINT1},
     {16, 3, 1, TYP_REAL32},
     {16, 3, 1, TYP_REAL32},
     CMP_LT,
     IMG_E_UNSUPPORTED,
     Expect::kCode},
    {"REAL16 comparands: NEVER still copies",
     k4x3,
     k4x3,
     k4x3,
     {4, 3, 1, TYP_REAL16},
     {4, 3, 1, TYP_REAL16},
     CMP_NEVER,
     IMG_OK,
     Expect::kSrcB},
    {"code 8", k4x3, k4x3, k4x3, kF4x3, kF4x3, 8, IMG_E_UNSUPPORTED, Expect::kCode},
    {"code 15", k4x3, k4x3, k4x3, kF4x3, kF4x3, 15, IMG_E_UNSUPPORTED, Expect::kCode},
    {"code 16", k4x3, k4x3, k4x3, kF4x3, kF4x3, 16, IMG_E_UNSUPPORTED, Expect::kCode},
    {"code -1", k4x3, k4x3, k4x3, kF4x3, kF4x3, -1, IMG_E_UNSUPPORTED, Expect::kCode},
    {"a negative code stays refused through both exchanges", k4x3, k1x1, k4x3, kF1x1, kF4x3, -14,
     IMG_E_UNSUPPORTED, Expect::kCode},
    {"source of another format",
     k4x3,
     {4, 3, 1, TYP_INT8},
     k4x3,
     kF4x3,
     kF4x3,
     CMP_LT,
     IMG_E_ARGUMENT,
     Expect::kCode},
    {"comparands of two types",
     k4x3,
     k4x3,
     k4x3,
     kF4x3,
     {4, 3, 1, TYP_REAL64},
     CMP_LT,
     IMG_E_ARGUMENT,
     Expect::kCode},
    {"operand of another size",
     k4x3,
     {4, 2, 1, TYP_UINT8},
     k4x3,
     kF4x3,
     kF4x3,
     CMP_ALWAYS,
     IMG_E_ARGUMENT,
     Expect::kCode},
};

// Builds each case's five images, runs ImgSelect once and checks every destination byte against
// the case's Expect.
TEST(SelectShapes, TableOfOperandShapes) {
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.name);
    Owned d(c.dst.w, c.dst.h, c.dst.c, c.dst.t), a(c.srcA.w, c.srcA.h, c.srcA.c, c.srcA.t),
        b(c.srcB.w, c.srcB.h, c.srcB.c, c.srcB.t), ca(c.cmpA.w, c.cmpA.h, c.cmpA.c, c.cmpA.t),
        cb(c.cmpB.w, c.cmpB.h, c.cmpB.c, c.cmpB.t);
    // The destination is random rather than zero, so a refusal that wrote zeros would still be
    // seen.
    testutil::Randomize(d.img, 7);
    testutil::Randomize(a.img, 8);
    testutil::Randomize(b.img, 9);
    // Real comparands: 3 against 5 when single values, random small values
    // when full, so that the element-wise cases take from both sources.
    std::mt19937 gen(10);
    // Only real32 comparands are filled. The REAL16 case uses CMP_NEVER, which never reads them.
    for (Owned* cmp : {&ca, &cb}) {
      if (ImgTypeOf(&cmp->img) != TYP_REAL32) continue;
      for (int y = 0; y < cmp->img.height; ++y)
        for (int u = 0; u < cmp->img.width * cmp->img.channels; ++u) {
          // Where ImgTestSinglePixel returns 0 and there is one channel, cmpA holds 3 and cmpB
          // holds 5. Elsewhere each element is drawn from 0 to 3, so ties are common; under CMP_LT
          // a tie takes srcB.
          const float v = ImgTestSinglePixel(&cmp->img) == 0 && cmp->img.channels == 1
                              ? (cmp == &ca ? 3.f : 5.f)
                              : float(gen() % 4);
          std::memcpy(RowOf(cmp->img, y) + u * 4, &v, 4);
        }
    }
    // Bytewise copies of all five descriptors, taken before the call.
    const BixImg keep[] = {d.img, a.img, b.img, ca.img, cb.img};
    const auto before = testutil::Snapshot(d.img);
    ASSERT_EQ(ImgSelect(&d.img, &a.img, &b.img, &ca.img, &cb.img, c.code), c.result);
    const BixImg after[] = {d.img, a.img, b.img, ca.img, cb.img};
    // ImgSelect may exchange operands inside, but the descriptors the caller passed must come back
    // byte for byte as they were.
    EXPECT_EQ(std::memcmp(keep, after, sizeof keep), 0) << "a caller's descriptor changed";
    const int line = ImgLineBytes(&d.img);
    // Pixel size in bytes, used by the fill and element-wise cases. For k4x3c3 it is 1 × 3 = 3.
    const int pixelBytes = d.img.depth * d.img.channels;
    for (int y = 0; y < d.img.height; ++y) {
      const uint8_t* got = RowOf(d.img, y);
      for (int x = 0; x < line; ++x) {
        uint8_t want = 0;
        // Each destination byte in the row's pixel bytes is compared alone, so the first wrong
        // byte gives its row and offset.
        switch (c.expect) {
          case Expect::kCode:
            // The snapshot is indexed by the destination stride, as it was taken.
            want = before[size_t(y * d.img.stride + x)];
            break;
          case Expect::kSrcA:
            want = RowOf(a.img, y)[x];
            break;
          case Expect::kSrcB:
            want = RowOf(b.img, y)[x];
            break;
          case Expect::kFillA:
            // Byte x repeats the pixel's byte x % pixelBytes. For example, in three-channel rows
            // byte 7 takes srcA's byte 1.
            want = RowOf(a.img, 0)[x % pixelBytes];
            break;
          case Expect::kFillB:
            want = RowOf(b.img, 0)[x % pixelBytes];
            break;
          case Expect::kElementwise: {
            // Per-channel comparands choose each uint8 byte on its own, so the unit is 1.
            // One-channel comparands choose whole pixels: with 3-byte pixels, byte 7 belongs to
            // comparand element 2.
            const int unit = ca.img.channels > 1 ? 1 : pixelBytes;
            const int u = x / unit;  // comparand element of this byte
            float fa, fb;
            std::memcpy(&fa, RowOf(ca.img, y) + u * 4, 4);
            std::memcpy(&fb, RowOf(cb.img, y) + u * 4, 4);
            want = (fa < fb ? RowOf(a.img, y) : RowOf(b.img, y))[x];
            break;
          }
        }
        ASSERT_EQ(got[x], want) << "row " << y << " byte " << x;
      }
    }
  }
}

// An argument error is expected for null dst, srcB or cmpB, even with codes that compare nothing
// (NEVER, ALWAYS) and with invalid codes (8, -1). The null check therefore comes first.
TEST(SelectShapes, NullOperandIsAnArgumentErrorWhateverTheCode) {
  Owned d(2, 2, 1, TYP_UINT8), a(2, 2, 1, TYP_UINT8), c(2, 2, 1, TYP_UINT8);
  // 8 is the absolute flag with no relation, and -1 is out of range; both are still answered with
  // the argument error.
  for (int code : {int(CMP_NEVER), int(CMP_LT), int(CMP_ALWAYS), 8, -1}) {
    EXPECT_EQ(ImgSelect(nullptr, &a.img, &a.img, &c.img, &c.img, code), IMG_E_ARGUMENT);
    EXPECT_EQ(ImgSelect(&d.img, &a.img, nullptr, &c.img, &c.img, code), IMG_E_ARGUMENT);
    EXPECT_EQ(ImgSelect(&d.img, &a.img, &a.img, &c.img, nullptr, code), IMG_E_ARGUMENT);
  }
}

// ---- Aliasing ---------------------------------------------------------------------

// dst, srcB and cmpB one image, srcA and cmpA another: CMP_LT leaves the
// element-wise minimum, as the weakest-channel operations use it.
TEST(SelectAliasing, ElementwiseMinimumInPlace) {
  // Float, signed and unsigned element types all go through the same in-place pattern.
  for (ImgElementType t : {TYP_REAL32, TYP_INT16, TYP_UINT8}) {
    SCOPED_TRACE(t);
    Owned m(37, 9, 1, t), best(37, 9, 1, t), ref(37, 9, 1, t);
    testutil::Randomize(m.img, 21);
    testutil::Randomize(best.img, 22);
    // The random bits are rewritten as small whole numbers from -128 to 127, so no element is a
    // NaN and float `<` gives a true minimum.
    if (t == TYP_REAL32) {  // keep the random bits away from NaNs
      for (Owned* o : {&m, &best})
        for (int y = 0; y < 9; ++y)
          for (int x = 0; x < 37; ++x)
            testutil::Set<float>(o->img, x, y, 0, float(int(RowOf(o->img, y)[x]) - 128));
    }
    // Keeps best's values before the call, because the call overwrites best.
    ImgCopy(&ref.img, &best.img);
    // Wherever m < best, m is taken, and otherwise best is kept. Since best is dst, srcB and cmpB
    // at once, each element must be read before it is written.
    ASSERT_EQ(ImgSelect(&best.img, &m.img, &best.img, &m.img, &best.img, CMP_LT), IMG_OK);
    bix::VisitArithmeticType(t, [&](auto zero) {
      using T = decltype(zero);
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 37; ++x) {
          const T mv = testutil::At<T>(m.img, x, y), rv = testutil::At<T>(ref.img, x, y);
          // On a tie, either side is the same value, so rv stands for both.
          EXPECT_EQ(testutil::At<T>(best.img, x, y), mv < rv ? mv : rv);
        }
      return 0;
    });
  }
}

}  // namespace
