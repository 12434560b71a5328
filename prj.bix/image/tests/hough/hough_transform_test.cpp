// The fast Hough transform against a direct walk of every digital line, for
// every kind, combine, several element types and with and without centring;
// the layout per kind; the hand-worked sums; and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "arith/arith_fixtures.h"
#include "bix_hough.h"
#include "bix_ops.h"
#include "image_sweep.h"

namespace {

using arith_test::Owned;
using arith_test::TypeOf;

// Offset after t steps of line s in a family of n lines: the first half of
// the line is line i1 of the first n / 2 steps, the second half line i2 of
// the rest, entered s - i2 further on.
int64_t Offset(int64_t n, int64_t s, int64_t t) {
  // A family of one line has its single point at offset 0.
  if (n == 1) return 0;
  // m points form the first half and n - m the second. FoldLine splits at the same m.
  const int64_t m = n / 2;
  // The first half follows line round(s * (m - 1) / (n - 1)) of the m-line family; adding n - 1
  // before dividing by 2n - 2 rounds halves up. For example, n = 4 and s = 2 give (3 + 4) / 6 = 1.
  if (t < m) return Offset(m, (n - 1 + s * (2 * m - 2)) / (2 * n - 2), t);
  // i2 is the same rounding into the second family of n - m lines.
  const int64_t i2 = (n - 1 + s * (2 * (n - m) - 2)) / (2 * n - 2);
  // The second half starts s - i2 further on, so it ends at s - i2 + i2 = s. For n = 4 and s = 2,
  // i2 = 1, and the offsets come out 0, 1, 1, 2.
  return s - i2 + Offset(n - m, i2, t - m);
}

TEST(HoughDigitalLines, OffsetsOfSmallFamilies) {
  // Hand-made offsets for families of 3, 4 and 5 lines, indexed [s][t].
  const std::vector<std::vector<std::vector<int>>> families = {
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 2}},
      {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 2}, {0, 1, 2, 3}},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 1, 1, 1, 2}, {0, 1, 1, 2, 3}, {0, 1, 2, 3, 4}}};
  for (const auto& family : families) {
    const int n = int(family.size());
    for (int s = 0; s < n; ++s)
      for (int t = 0; t < n; ++t) EXPECT_EQ(Offset(n, s, t), family[s][t]) << "n " << n << " s " << s;
  }
  // Every line steps by 0 or 1 and ends at its displacement.
  for (int n = 1; n < 40; ++n)
    for (int s = 0; s < n; ++s) {
      // The last point of line s lies s away from the first.
      EXPECT_EQ(Offset(n, s, n - 1), s);
      for (int t = 1; t < n; ++t) {
        // Each step moves the line by no more than one, so each line is digitally connected.
        const int64_t step = Offset(n, s, t) - Offset(n, s, t - 1);
        ASSERT_TRUE(step == 0 || step == 1) << "n " << n << " s " << s << " t " << t;
      }
    }
}

// ---- The direct reference --------------------------------------------------

template <class T>
T Combine(int op, T a, T b) {
  switch (op) {
    case OP_MINIMUM:
      // On ties, minimum returns a and maximum returns a as well, which makes both independent of
      // argument order for equal values.
      return a <= b ? a : b;
    case OP_MAXIMUM:
      return b <= a ? a : b;
    case OP_ADD:
      if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        // The addition is done in the unsigned type, so sums wrap modulo 2^bits without signed
        // overflow.
        return T(U(U(a) + U(b)));
      } else {
        return a + b;
      }
    default:  // OP_MEAN
      if constexpr (std::is_integral_v<T>) {
        // The sum is taken in 128 bits so it cannot overflow, then rounded by +1 and truncating
        // division. For example, int8 -1 and -2 give (-3 + 1) / 2 = -1, and uint8 0 and 1 give 1.
        return T((__int128(a) + __int128(b) + 1) / 2);
      } else {
        return (a + b) * T(0.5);
      }
  }
}

struct Geometry {
  int64_t w, h, c;
  // The Hough image has w + h columns, used cyclically; for 10 x 5 that is 15.
  int64_t W() const { return w + h; }
};

// The value of one digital line: its points t0 ... t0 + n - 1 combined by the
// halving of the steps (the pairwise mean depends on it; the other combines
// do not).
template <class T, class Leaf>
T FoldLine(int op, const Leaf& leaf, int64_t t0, int64_t n) {
  // A single point contributes its own value.
  if (n == 1) return leaf(t0);
  const int64_t m = n / 2;
  // Halves are combined at n / 2, as Offset divides the line. For example, 5 points fold as (0, 1)
  // with ((2), (3, 4)), which fixes how the pairwise mean rounds.
  return Combine<T>(op, FoldLine<T>(op, leaf, t0, m), FoldLine<T>(op, leaf, t0 + m, n - m));
}

// The column shift that centring applies to row j of a block in position p. Position 1 with h = 6
// gives 3 for row 0 and 0 for row 5.
int64_t Shift(int p, int64_t j, const Geometry& g) {
  switch (p) {
    case 0:
      return (2 * g.h - j - 1) / 2;
    case 1:
      return (g.h - j) / 2;
    case 2:
      return j / 2;
    default:
      return (g.w - 1 + j) / 2;
  }
}

// Walks every line of every block of the kind over the zero-padded (and for
// kinds 7 and 8 sheared) source; src holds w x h x c values row by row.
template <class T>
std::vector<T> Reference(const std::vector<T>& src, const Geometry& g, int kind, int op, int centre) {
  const int64_t W = g.W();
  // Reduces any offset into 0 ... W - 1, negative ones included.
  auto mod = [W](int64_t v) { return ((v % W) + W) % W; };
  auto pixel = [&](int64_t x, int64_t y, int64_t ch) -> T {
    // Kind 8 reads each row shifted back by ceil(y / 2) columns, and kind 7 each column by ceil(x
    // / 2) rows, cyclically over W.
    if (kind == 8) x = mod(x - (y + 1) / 2);
    if (kind == 7) y = mod(y - (x + 1) / 2);
    // Coordinates in the padding band beyond w or h read zero.
    return x < g.w && y < g.h ? src[size_t((y * g.w + x) * g.c + ch)] : T(0);
  };
  // Each kind maps to its first position and its number of consecutive positions. Kind 4 covers
  // positions 0 and 1, kind 5 covers 2 and 3, and kind 6 covers all four.
  static const int start[9] = {1, 2, 3, 0, 0, 2, 0, 3, 0};
  static const int count[9] = {1, 1, 1, 1, 2, 2, 4, 1, 1};
  int64_t rows = 0;
  // Positions 0 and 1 hold h lines and positions 2 and 3 hold w. Each block after the first shares
  // one row with the block before it. For 10 x 5, kind 6 has 5 + 4 + 9 + 9 = 27 rows.
  for (int b = 0; b < count[kind]; ++b) rows += (start[kind] + b < 2 ? g.h : g.w) - (b > 0);
  std::vector<T> out(size_t(rows * W * g.c));
  int64_t firstRow = 0;
  for (int b = 0; b < count[kind]; ++b) {
    const int p = start[kind] + b;
    const int64_t n = p < 2 ? g.h : g.w;
    for (int64_t j = 0; j < n; ++j) {
      // In positions 0 and 2, row j holds displacement n - 1 - j. For kind 3 with h = 4, row 3 is
      // the straight line and row 0 moves one column per row.
      const int64_t s = (p == 0 || p == 2) ? n - 1 - j : j;
      for (int64_t a = 0; a < W; ++a)
        for (int64_t ch = 0; ch < g.c; ++ch) {
          // Point t of the line through column a. Positions 0 and 1 step down the rows, moving
          // right or left by the offset. Positions 2 and 3 step across the columns, moving up or
          // down.
          auto leaf = [&](int64_t t) -> T {
            const int64_t d = Offset(n, s, t);
            switch (p) {
              case 0:
                return pixel(mod(a + d), t, ch);
              case 1:
                return pixel(mod(a - d), t, ch);
              case 2:
                return pixel(t, mod(a - d), ch);
              default:
                return pixel(t, mod(a + d), ch);
            }
          };
          // Centring rotates each output row by its Shift; other values of centre leave the row
          // unrotated.
          const int64_t col = centre == 1 ? mod(a + Shift(p, j, g)) : a;
          out[size_t(((firstRow + j) * W + col) * g.c + ch)] = FoldLine<T>(op, leaf, 0, n);
        }
    }
    // The next block starts on this block's last row, so that row is overwritten with the next
    // block's first line.
    firstRow += n - 1;
  }
  return out;
}

template <class T>
std::vector<T> ReadAll(const BixImg& img) {
  std::vector<T> v;
  for (int y = 0; y < img.height; ++y) {
    const T* row = reinterpret_cast<const T*>(arith_test::Row(img, y));
    // Only width times channels elements of each row are taken, skipping any stride padding.
    v.insert(v.end(), row, row + size_t(img.width) * img.channels);
  }
  return v;
}

// The Hough image ImgHoughTransformRows gives, read through its row table in
// ImgHoughTransform's layout.
template <class T>
std::vector<T> ReadRowsTransform(const BixImg& src, const BixImg* table, int kind, int op, int centre) {
  BixImg layout{};
  // A final argument of 0 only sets the header, which gives the expected size.
  EXPECT_EQ(ImgHoughLayout(&layout, &src, TypeOf<T>(), kind, 0), 0);
  // Entries start at -1, so any row the call leaves unset fails the range checks.
  std::vector<int32_t> order(size_t(layout.height), -1), shifts(size_t(layout.height), -1);
  BixImg rows{};
  const int rc = ImgHoughTransformRows(&rows, order.data(), shifts.data(), &src, table, TypeOf<T>(), kind, op, centre);
  EXPECT_EQ(rc, 0);
  // On failure an empty vector is returned, which never equals a non-empty expectation.
  if (rc != 0) return {};
  // The guard releases the rows image that the call filled in.
  imgGuard guard(rows);
  EXPECT_EQ(rows.width, layout.width);
  const int64_t W = layout.width, c = layout.channels;
  std::vector<T> out;
  for (int r = 0; r < layout.height; ++r) {
    EXPECT_TRUE(order[size_t(r)] >= 0 && order[size_t(r)] < rows.height) << "row " << r;
    EXPECT_TRUE(shifts[size_t(r)] >= 0 && shifts[size_t(r)] < W) << "row " << r;
    if (order[size_t(r)] < 0 || order[size_t(r)] >= rows.height) return {};
    const T* row = reinterpret_cast<const T*>(arith_test::Row(rows, order[size_t(r)]));
    for (int64_t x = 0; x < W; ++x) {
      // Stored rows are rotated by shifts[r]: Hough column x reads element (x - shift) mod W. For
      // W = 10 and shift 3, column 1 reads element 8.
      const int64_t from = ((x - shifts[size_t(r)]) % W + W) % W;
      out.insert(out.end(), row + from * c, row + (from + 1) * c);
    }
  }
  return out;
}

template <class T>
std::vector<T> RandomValues(size_t n, std::mt19937& gen) {
  std::vector<T> v(n);
  for (auto& x : v) {
    if constexpr (std::is_integral_v<T>) {
      // Two 32-bit draws are joined for 64-bit types; narrower types keep the low bits.
      x = T(gen() ^ (uint64_t(gen()) << 32));  // the whole range: sums wrap
    } else {
      // Small whole numbers keep float and double sums exact in any order, so results can be
      // compared with equality.
      x = T(int(gen() % 201) - 100);  // whole numbers keep real sums exact
    }
  }
  return v;
}

// Every kind, op and centring on a few sizes, source and Hough image of type T;
// the square cases read the source through a bottom-up view, the others
// through a gapped one (a region inside a wider image).
template <class T>
void CheckAgainstReference() {
  std::mt19937 gen(17);
  // The sizes include a single column, a single row and the square 9 x 9.
  const Geometry sizes[] = {{7, 5, 1}, {5, 8, 2}, {1, 4, 1}, {6, 1, 1}, {9, 9, 1}, {12, 3, 1}};
  for (const Geometry& g : sizes) {
    const std::vector<T> values = RandomValues<T>(size_t(g.w * g.h * g.c), gen);
    Owned src(int(g.w), int(g.h), int(g.c), TypeOf<T>());
    arith_test::Fill(src.img, values);
    BixImg view = src.img;
    // The same values through a bottom-up view for the square case.
    Owned flipped(int(g.w), int(g.h), int(g.c), TypeOf<T>());
    // wide has three more columns and two more rows, so a region inside it has a row stride larger
    // than its own width.
    Owned wide(int(g.w) + 3, int(g.h) + 2, int(g.c), TypeOf<T>());
    if (g.w == g.h) {
      // Flipping into flipped and viewing that image upside down yields the original values in
      // top-down order.
      ASSERT_EQ(ImgFlip(&flipped.img, &src.img, 0), 0);
      ASSERT_EQ(ImgViewFlipped(&view, &flipped.img), 0);
    } else {
      // The region starts at column 2, row 1 and receives the source values by copy.
      ASSERT_EQ(ImgViewRegion(&view, &wide.img, 2, 1, int(g.w), int(g.h), 1), 0);
      ASSERT_EQ(ImgCopy(&view, &src.img), 0);
    }
    for (int kind = 0; kind <= 8; ++kind)
      for (int op : {OP_MINIMUM, OP_MAXIMUM, OP_ADD, OP_MEAN})
        for (int centre : {0, 1}) {
          BixImg dst{};
          // A final argument of 1 gives the layout pixels, which the guard frees.
          ASSERT_EQ(ImgHoughLayout(&dst, &view, TypeOf<T>(), kind, 1), 0);
          imgGuard guard(dst);
          ASSERT_EQ(ImgHoughTransform(&dst, &view, kind, op, centre), 0);
          const std::vector<T> expected = Reference(values, g, kind, op, centre);
          ASSERT_EQ(ReadAll<T>(dst), expected)
              << "type " << ImgElementTypeName(TypeOf<T>()) << " size " << g.w << "x" << g.h << "x" << g.c
              << " kind " << kind << " op " << op << " centre " << centre;
          // The row-table variant without a table must give the same Hough image as the transform
          // into a separate image.
          ASSERT_EQ(ReadRowsTransform<T>(view, nullptr, kind, op, centre), expected)
              << "in place: type " << ImgElementTypeName(TypeOf<T>()) << " size " << g.w << "x" << g.h << "x"
              << g.c << " kind " << kind << " op " << op << " centre " << centre;
        }
  }
}

// Sums along rows long enough for the wide packed additions (single
// precision and 16 bits), with runs split where the cyclic index wraps.
template <class T>
void CheckLongRows() {
  std::mt19937 gen(29);
  // A 37 x 29 image gives Hough rows of 66 columns.
  const Geometry g{37, 29, 1};
  const std::vector<T> values = RandomValues<T>(size_t(g.w * g.h * g.c), gen);
  Owned src(int(g.w), int(g.h), int(g.c), TypeOf<T>());
  arith_test::Fill(src.img, values);
  for (int kind : {5, 6, 8})
    for (int centre : {0, 1}) {
      BixImg dst{};
      ASSERT_EQ(ImgHoughLayout(&dst, &src.img, TypeOf<T>(), kind, 1), 0);
      imgGuard guard(dst);
      ASSERT_EQ(ImgHoughTransform(&dst, &src.img, kind, OP_ADD, centre), 0);
      ASSERT_EQ(ReadAll<T>(dst), Reference(values, g, kind, OP_ADD, centre)) << "kind " << kind;
    }
}

TEST(HoughTransform, LongRowsMatchLineWalk) {
  CheckLongRows<float>();
  CheckLongRows<uint16_t>();
}

// In place, every block height from 1 to 70 (each with its own count of spare
// rows) and a few large ones, on fractional single-precision values whose sums
// depend on the order of the additions: the same bits as the transform with
// its work image.
TEST(HoughTransformRows, EveryHeightAddsInTheSameOrder) {
  std::mt19937 gen(41);
  std::vector<Geometry> sizes;
  // Heights cycle from 3 to 6 as the width grows.
  for (int64_t w = 1; w <= 70; ++w) sizes.push_back({w, 3 + w % 4, 1});
  for (int64_t w : {127, 128, 129, 255, 333}) sizes.push_back({w, 5, 1});
  for (const Geometry& g : sizes) {
    std::vector<float> values(size_t(g.w * g.h));
    // Fractional values make float sums depend on the order of additions, so bitwise equality
    // means both paths add in the same order.
    for (auto& v : values) v = float(gen() % 1000003) / 997.0f;
    Owned src(int(g.w), int(g.h), 1, TYP_REAL32);
    arith_test::Fill(src.img, values);
    for (int kind : {HOUGH_FLAT, HOUGH_ALL}) {
      BixImg dst{};
      ASSERT_EQ(ImgHoughLayout(&dst, &src.img, TYP_REAL32, kind, 1), 0);
      imgGuard guard(dst);
      ASSERT_EQ(ImgHoughTransform(&dst, &src.img, kind, OP_ADD, 1), 0);
      ASSERT_EQ(ReadRowsTransform<float>(src.img, nullptr, kind, OP_ADD, 1), ReadAll<float>(dst))
          << "size " << g.w << "x" << g.h << " kind " << kind;
    }
  }
}

// An 8-bit source through a table: the same Hough image as of the source
// converted through the table by hand, for contiguous, gapped and bottom-up
// sources, steep, flat and sheared blocks, and a source of a single row or
// column.
template <class T>
void CheckTable(const std::vector<T>& entries) {
  std::mt19937 gen(43);
  // One row of 256 entries, one per byte value.
  Owned table(256, 1, 1, TypeOf<T>());
  arith_test::Fill(table.img, entries);
  const Geometry sizes[] = {{19, 13, 1}, {1, 6, 1}, {7, 1, 1}, {2, 3, 1}, {40, 23, 1}};
  for (const Geometry& g : sizes) {
    std::vector<uint8_t> bytes(size_t(g.w * g.h));
    for (auto& b : bytes) b = uint8_t(gen());
    std::vector<T> mapped;
    // The table is applied by hand, to build the image the transform should see.
    for (uint8_t b : bytes) mapped.push_back(entries[b]);
    Owned plain(int(g.w), int(g.h), 1, TYP_UINT8), converted(int(g.w), int(g.h), 1, TypeOf<T>());
    arith_test::Fill(plain.img, bytes);
    arith_test::Fill(converted.img, mapped);
    for (testutil::ViewKind view :
         {testutil::ViewKind::kContiguous, testutil::ViewKind::kGapped, testutil::ViewKind::kBottomUp}) {
      const testutil::SweepImage source(plain.img, view);
      for (int kind : {HOUGH_FLAT, HOUGH_ALL, HOUGH_FLAT_SHEARED, HOUGH_STEEP_SHEARED})
        for (int centre : {0, 1}) {
          BixImg dst{};
          ASSERT_EQ(ImgHoughLayout(&dst, &converted.img, TypeOf<T>(), kind, 1), 0);
          imgGuard guard(dst);
          ASSERT_EQ(ImgHoughTransform(&dst, &converted.img, kind, OP_ADD, centre), 0);
          // The byte image read through the table must give the Hough image of the hand-converted
          // image.
          ASSERT_EQ(ReadRowsTransform<T>(source.img, &table.img, kind, OP_ADD, centre), ReadAll<T>(dst))
              << "size " << g.w << "x" << g.h << " view " << int(view) << " kind " << kind << " centre " << centre;
        }
    }
  }
}

TEST(HoughTransformRows, TableStandsForTheConversion) {
  std::vector<float> reals(256);
  // Maps byte v to v / 255.
  for (int v = 0; v < 256; ++v) reals[size_t(v)] = float(v) * (1.0f / 255.0f);
  CheckTable(reals);
  std::vector<uint16_t> ones(256);
  // Keeps only the lowest bit, so each sum counts the odd bytes on its line.
  for (int v = 0; v < 256; ++v) ones[size_t(v)] = uint16_t(v & 1);
  CheckTable(ones);
}

TEST(HoughTransformRows, Refusals) {
  Owned src(6, 4, 1, TYP_UINT8), wide(6, 4, 1, TYP_UINT16), bits(6, 4, 1, TYP_UINT1), two(6, 4, 2, TYP_UINT8);
  Owned table(256, 1, 1, TYP_REAL32), shortTable(255, 1, 1, TYP_REAL32), intTable(256, 1, 1, TYP_INT32);
  std::vector<int32_t> order(16), shifts(16);
  struct Case {
    const char* name;
    bool rows;
    int32_t* order;
    const BixImg* src;
    const BixImg* table;
    ImgElementType type;
    int kind, op, result;
  };
  const Case cases[] = {
      {"null rows", false, order.data(), &src.img, nullptr, TYP_REAL32, 5, OP_ADD, IMG_E_ARGUMENT},
      {"null order", true, nullptr, &src.img, nullptr, TYP_REAL32, 5, OP_ADD, IMG_E_ARGUMENT},
      {"null src", true, order.data(), nullptr, nullptr, TYP_REAL32, 5, OP_ADD, IMG_E_ARGUMENT},
      {"1-bit source", true, order.data(), &bits.img, nullptr, TYP_REAL32, 5, OP_ADD, IMG_E_UNSUPPORTED},
      {"kind 9", true, order.data(), &src.img, nullptr, TYP_REAL32, 9, OP_ADD, IMG_E_ARGUMENT},
      {"real16 Hough rows", true, order.data(), &src.img, nullptr, TYP_REAL16, 5, OP_ADD, IMG_E_UNSUPPORTED},
      {"subtraction", true, order.data(), &src.img, nullptr, TYP_REAL32, 5, OP_SUB, IMG_E_UNSUPPORTED},
      {"table of another type", true, order.data(), &src.img, &intTable.img, TYP_REAL32, 5, OP_ADD,
       IMG_E_ARGUMENT},
      {"short table", true, order.data(), &src.img, &shortTable.img, TYP_REAL32, 5, OP_ADD, IMG_E_ARGUMENT},
      {"table for 16 bits", true, order.data(), &wide.img, &table.img, TYP_REAL32, 5, OP_ADD, IMG_E_ARGUMENT},
      {"table for two channels", true, order.data(), &two.img, &table.img, TYP_REAL32, 5, OP_ADD,
       IMG_E_ARGUMENT},
  };
  for (const Case& c : cases) {
    BixImg rows{};
    EXPECT_EQ(ImgHoughTransformRows(c.rows ? &rows : nullptr, c.order, shifts.data(), c.src, c.table, c.type,
                                    c.kind, c.op, 1),
              c.result)
        << c.name;
    // No refusal may leave an allocated rows image behind.
    EXPECT_EQ(rows.pixels, nullptr) << c.name;
  }
}

TEST(HoughTransform, MatchesLineWalkUint8) { CheckAgainstReference<uint8_t>(); }
TEST(HoughTransform, MatchesLineWalkInt8) { CheckAgainstReference<int8_t>(); }
TEST(HoughTransform, MatchesLineWalkInt16) { CheckAgainstReference<int16_t>(); }
TEST(HoughTransform, MatchesLineWalkUint32) { CheckAgainstReference<uint32_t>(); }
TEST(HoughTransform, MatchesLineWalkInt64) { CheckAgainstReference<int64_t>(); }
TEST(HoughTransform, MatchesLineWalkReal32) { CheckAgainstReference<float>(); }
TEST(HoughTransform, MatchesLineWalkReal64) { CheckAgainstReference<double>(); }

// A Hough image of another type than the source: the source is converted
// (saturating) first, then combined in the Hough image's type. Flat kinds
// take the conversion-then-transposition path.
TEST(HoughTransform, ConvertsTheSourceIntoTheHoughType) {
  std::mt19937 gen(5);
  const Geometry g{11, 6, 1};
  std::vector<int16_t> values(size_t(g.w * g.h));
  // Values from -300 to 299 reach past both ends of the 8-bit range, so saturation is exercised.
  for (auto& v : values) v = int16_t(int(gen() % 600) - 300);
  Owned src(int(g.w), int(g.h), 1, TYP_INT16);
  arith_test::Fill(src.img, values);
  std::vector<uint8_t> saturated(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    saturated[i] = uint8_t(values[i] < 0 ? 0 : values[i] > 255 ? 255 : values[i]);
  // Every int16 value is exact in float, so float sums of these values stay exact.
  std::vector<float> asReal(values.begin(), values.end());
  for (int kind : {3, 5, 6}) {
    BixImg u8{}, f32{};
    ASSERT_EQ(ImgHoughLayout(&u8, &src.img, TYP_UINT8, kind, 1), 0);
    imgGuard g1(u8);
    ASSERT_EQ(ImgHoughLayout(&f32, &src.img, TYP_REAL32, kind, 1), 0);
    imgGuard g2(f32);
    ASSERT_EQ(ImgHoughTransform(&u8, &src.img, kind, OP_MAXIMUM, 1), 0);
    ASSERT_EQ(ImgHoughTransform(&f32, &src.img, kind, OP_ADD, 1), 0);
    EXPECT_EQ(ReadAll<uint8_t>(u8), Reference(saturated, g, kind, OP_MAXIMUM, 1)) << "kind " << kind;
    EXPECT_EQ(ReadAll<float>(f32), Reference(asReal, g, kind, OP_ADD, 1)) << "kind " << kind;
  }
}

// ---- Hand-worked cases -----------------------------------------------------

template <class T>
T At(const BixImg& img, int x, int y) {
  return reinterpret_cast<const T*>(arith_test::Row(img, y))[x];
}

TEST(HoughTransform, FourRowSumsOfKindThree) {
  // W = 10, so columns 6 to 9 are the zero band.
  const int w = 6, h = 4, W = w + h;
  std::mt19937 gen(9);
  std::vector<int32_t> values(size_t(w * h));
  for (auto& v : values) v = int32_t(gen() % 100);
  Owned src(w, h, 1, TYP_INT32);
  arith_test::Fill(src.img, values);
  // Columns wrap at W and read zero in the band, like the cyclic index of the transform.
  auto P = [&](int x, int y) { return x % W < w ? values[size_t(y * w + x % W)] : 0; };
  BixImg dst{};
  ASSERT_EQ(ImgHoughLayout(&dst, &src.img, TYP_INT32, 3, 1), 0);
  imgGuard guard(dst);
  ASSERT_EQ(ImgHoughTransform(&dst, &src.img, 3, OP_ADD, 0), 0);
  for (int x = 0; x < W; ++x) {
    // Row 3 is the vertical line, and rows 2, 1 and 0 follow offsets {0, 0, 1, 1}, {0, 1, 1, 2}
    // and {0, 1, 2, 3} from the four-line family.
    EXPECT_EQ(At<int32_t>(dst, x, 3), P(x, 0) + P(x, 1) + P(x, 2) + P(x, 3)) << x;
    EXPECT_EQ(At<int32_t>(dst, x, 2), P(x, 0) + P(x, 1) + P(x + 1, 2) + P(x + 1, 3)) << x;
    EXPECT_EQ(At<int32_t>(dst, x, 1), P(x, 0) + P(x + 1, 1) + P(x + 1, 2) + P(x + 2, 3)) << x;
    EXPECT_EQ(At<int32_t>(dst, x, 0), P(x, 0) + P(x + 1, 1) + P(x + 2, 2) + P(x + 3, 3)) << x;
  }
}

TEST(HoughTransform, Uint8SumsWrapAndTheBandStaysZero) {
  // A 3-wide, 300-high image of ones makes vertical sums of 300, which wrap to 44 in uint8.
  const int w = 3, h = 300;
  Owned src(w, h, 1, TYP_UINT8);
  const uint8_t one = 1;
  ASSERT_EQ(ImgFill(&src.img, &one, 1), 0);
  for (int kind : {3, 4}) {
    BixImg dst{};
    ASSERT_EQ(ImgHoughLayout(&dst, &src.img, TYP_UINT8, kind, 1), 0);
    imgGuard guard(dst);
    ASSERT_EQ(ImgHoughTransform(&dst, &src.img, kind, OP_ADD, 0), 0);
    // Row h - 1 holds the vertical lines in both kinds. In kind 4 the second block's first row
    // replaces it with vertical lines again. Band columns 3 and up sum zeros.
    for (int x = 0; x < w + h; ++x) EXPECT_EQ(At<uint8_t>(dst, x, h - 1), x < w ? 44 : 0) << kind << " " << x;
  }
}

// Two-row sources: the vertical lines hold the pairwise mean, which does not
// overflow in the 32- and 64-bit types.
TEST(HoughTransform, PairwiseMean) {
  struct Case {
    ImgElementType type;
    double top, bottom, mean;
  };
  // Worked means: uint8 (0 + 1 + 1) / 2 = 1; int32 (-4294967295 + 1) / 2 = -2147483647. The uint32
  // sum of twice the maximum would overflow 32 bits.
  const Case cases[] = {{TYP_UINT8, 0, 1, 1},
                        {TYP_INT8, -1, -2, -1},
                        {TYP_UINT32, 4294967295.0, 4294967295.0, 4294967295.0},
                        {TYP_INT32, -2147483648.0, -2147483647.0, -2147483647.0},
                        {TYP_REAL64, 1, 2, 1.5}};
  for (const Case& c : cases) {
    // The Hough image of a 4 x 2 source has 6 columns, so real receives it.
    Owned src(4, 2, 1, TYP_REAL64), typed(4, 2, 1, c.type), real(4 + 2, 2, 1, TYP_REAL64);
    for (int x = 0; x < 4; ++x) {
      reinterpret_cast<double*>(arith_test::Row(src.img, 0))[x] = c.top;
      reinterpret_cast<double*>(arith_test::Row(src.img, 1))[x] = c.bottom;
    }
    ASSERT_EQ(ImgConvert(&typed.img, &src.img), 0);
    BixImg dst{};
    ASSERT_EQ(ImgHoughLayout(&dst, &typed.img, c.type, 3, 1), 0);
    imgGuard guard(dst);
    ASSERT_EQ(ImgHoughTransform(&dst, &typed.img, 3, OP_MEAN, 0), 0);
    ASSERT_EQ(ImgConvert(&real.img, &dst), 0);
    // With h = 2, row 1 of kind 3 is the vertical line, so column 0 holds the mean of the two
    // rows.
    EXPECT_EQ(At<double>(real.img, 0, 1), c.mean) << ImgElementTypeName(c.type);
  }
}

TEST(HoughTransform, CentringOnlyForCentreOne) {
  Owned src(5, 6, 1, TYP_UINT16);
  std::mt19937 gen(2);
  arith_test::Fill(src.img, RandomValues<uint16_t>(30, gen));
  BixImg plain{}, two{}, centred{};
  for (BixImg* d : {&plain, &two, &centred}) ASSERT_EQ(ImgHoughLayout(d, &src.img, TYP_UINT16, 0, 1), 0);
  imgGuard g1(plain), g2(two), g3(centred);
  ASSERT_EQ(ImgHoughTransform(&plain, &src.img, 0, OP_ADD, 0), 0);
  ASSERT_EQ(ImgHoughTransform(&two, &src.img, 0, OP_ADD, 2), 0);
  ASSERT_EQ(ImgHoughTransform(&centred, &src.img, 0, OP_ADD, 1), 0);
  // A centre of 2 gives the same image as 0.
  EXPECT_EQ(ReadAll<uint16_t>(plain), ReadAll<uint16_t>(two));
  // Kind 0 is position 1: row 0 (vertical lines) turns by h / 2, the last row by 0.
  const int W = 11;
  for (int x = 0; x < W; ++x) {
    // Row 0 is rotated by 6 / 2 = 3 columns, and row 5 by (6 - 5) / 2 = 0.
    EXPECT_EQ(At<uint16_t>(centred, (x + 3) % W, 0), At<uint16_t>(plain, x, 0));
    EXPECT_EQ(At<uint16_t>(centred, x, 5), At<uint16_t>(plain, x, 5));
  }
}

// ---- Layout and refusals ---------------------------------------------------

TEST(HoughLayout, HeightPerKind) {
  Owned src(10, 5, 2, TYP_UINT8);
  // Rows per kind for 10 x 5, as the reference counts them with shared block rows.
  const int heights[9] = {5, 10, 10, 5, 9, 19, 27, 10, 5};
  for (int kind = 0; kind <= 8; ++kind) {
    BixImg dst{};
    ASSERT_EQ(ImgHoughLayout(&dst, &src.img, TYP_REAL32, kind, 0), 0) << kind;
    EXPECT_EQ(dst.width, 15);
    EXPECT_EQ(dst.height, heights[kind]) << kind;
    EXPECT_EQ(dst.channels, 2);
    EXPECT_EQ(ImgTypeOf(&dst), TYP_REAL32);
    EXPECT_EQ(dst.pixels, nullptr);
  }
  BixImg dst{}, zeroWidth{};
  EXPECT_EQ(ImgHoughLayout(&dst, &src.img, TYP_UINT8, 9, 0), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgHoughLayout(&dst, &src.img, TYP_UINT8, -1, 0), IMG_E_ARGUMENT);
  // An element type outside the enumeration is refused.
  EXPECT_EQ(ImgHoughLayout(&dst, &src.img, ImgElementType(12), 0, 0), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgHoughLayout(&dst, nullptr, TYP_UINT8, 0, 0), IMG_E_ARGUMENT);
  // A zero-width image can be set up, but the layout refuses it.
  ASSERT_EQ(ImgSetup(&zeroWidth, 0, 5, 1, TYP_UINT8, 0, 0), 0);
  EXPECT_EQ(ImgHoughLayout(&dst, &zeroWidth, TYP_UINT8, 5, 0), IMG_E_ARGUMENT);
  BixImg huge{};
  // The Hough width w + h of this image would not fit an int.
  ASSERT_EQ(ImgSetup(&huge, 2000000000, 2000000000, 1, TYP_UINT8, 0, 0), 0);
  EXPECT_EQ(ImgHoughLayout(&dst, &huge, TYP_UINT8, 0, 0), IMG_E_ARGUMENT);
}

TEST(HoughTransform, RefusesBadArgumentsBeforeWriting) {
  Owned src(6, 4, 1, TYP_UINT8), bits(6, 4, 1, TYP_UINT1), twoChannels(6, 4, 2, TYP_UINT8);
  // good has the kind-3 layout of the 6 x 4 source. otherKind has a different height, and
  // otherType differs only in element type.
  Owned good(10, 4, 1, TYP_INT32), otherKind(10, 6, 1, TYP_INT32), otherType(10, 4, 1, TYP_INT16);
  Owned half(10, 4, 1, TYP_REAL16), oneBit(10, 4, 1, TYP_UINT1), otherChannels(10, 4, 2, TYP_INT32);
  BixImg noPixels{};
  ASSERT_EQ(ImgSetup(&noPixels, 10, 4, 1, TYP_INT32, 0, 0), 0);
  struct Case {
    const char* name;
    BixImg* dst;
    const BixImg* src;
    int kind, op, result;
  };
  const Case cases[] = {
      {"null dst", nullptr, &src.img, 3, OP_ADD, IMG_E_ARGUMENT},
      {"null src", &good.img, nullptr, 3, OP_ADD, IMG_E_ARGUMENT},
      {"dst without pixels", &noPixels, &src.img, 3, OP_ADD, IMG_E_ARGUMENT},
      {"1-bit source", &good.img, &bits.img, 3, OP_ADD, IMG_E_UNSUPPORTED},
      {"kind 9", &good.img, &src.img, 9, OP_ADD, IMG_E_ARGUMENT},
      {"layout of another kind", &otherKind.img, &src.img, 3, OP_ADD, IMG_E_ARGUMENT},
      {"other channel count", &otherChannels.img, &src.img, 3, OP_ADD, IMG_E_ARGUMENT},
      {"two-channel source", &good.img, &twoChannels.img, 3, OP_ADD, IMG_E_ARGUMENT},
      {"real16 Hough image", &half.img, &src.img, 3, OP_ADD, IMG_E_UNSUPPORTED},
      {"1-bit Hough image", &oneBit.img, &src.img, 3, OP_ADD, IMG_E_UNSUPPORTED},
      {"subtraction", &good.img, &src.img, 3, OP_SUB, IMG_E_UNSUPPORTED},
      {"op 0", &good.img, &src.img, 3, 0, IMG_E_UNSUPPORTED},
  };
  // Every byte of the sentinel is 0x5A, so the check below works byte by byte for any element
  // size.
  const int32_t sentinel = 0x5A5A5A5A;
  for (const Case& c : cases) {
    // Only destinations with pixels are filled and checked.
    const bool watch = c.dst && c.dst->pixels && c.dst->depth > 0;
    if (watch) {
      ASSERT_EQ(ImgFill(c.dst, &sentinel, 4), 0);
    }
    EXPECT_EQ(ImgHoughTransform(c.dst, c.src, c.kind, c.op, 1), c.result) << c.name;
    for (int y = 0; watch && y < c.dst->height; ++y) {
      const uint8_t* row = arith_test::Row(*c.dst, y);
      // Each byte of every row must still hold the sentinel after the refusal.
      for (int i = 0; i < ImgLineBytes(c.dst); ++i) ASSERT_EQ(row[i], 0x5A) << c.name;
    }
  }
  // Another element type than the source is fine.
  EXPECT_EQ(ImgHoughTransform(&otherType.img, &src.img, 3, OP_ADD, 0), IMG_OK);
}

}  // namespace
