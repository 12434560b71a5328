// Maps a cell of a Hough image back to the line of the source it stands for:
// find the block of the row, undo the centring, rebuild the line from the
// block's geometry, undo a shear, then unwrap or clip it.
#include <cmath>
#include <cstdint>

#include "bix_hough.h"
#include "hough_internal.h"

namespace bix {
namespace {

struct Point {
  int64_t x, y;
};

struct Segment {
  Point a, b;
};

struct Located {
  int position;
  int64_t j;  // row within the block
  int64_t a;  // uncentred start column
};

// The block position and block row of a Hough row, and the line's start.
int HoughLocateRow(Located* out, int kind, int64_t w, int64_t h, int64_t column, int64_t row, int centred) {
  if (kind < 0 || kind > 8) return IMG_E_ARGUMENT;
  int p = HoughStartPosition(kind);
  int64_t j = row;
  while (p < 4 && j > HoughBlockRows(p, w, h) - 1) {
    j -= HoughBlockRows(p, w, h) - 1;
    ++p;
  }
  if (p == 4) return IMG_E_ARGUMENT;
  int64_t a = centred == 1 ? column - HoughCentreShift(p, j, w, h) : column;
  if (a < 0) a += w + h;
  *out = Located{p, j, a};
  return IMG_OK;
}

// True when every point of the line, with the cyclic wrap of the transform,
// lies in the zero band beside the image.
bool HoughLineMisses(int64_t a, int64_t j, int p, int64_t w, int64_t h) {
  switch (p) {
    case 0:
      return 0 <= a - w && a - w <= j;
    case 1:
      return a - w >= j;
    case 2:
      return a - h >= w - 1 - j;
    default:
      return 0 <= a - h && a - h <= w - 1 - j;
  }
}

// The crossing point of two segments, rounded half away from zero. Touching
// counts as crossing. IMG_E_ARGUMENT for a degenerate segment, segments on one
// line or segments that do not meet; IMG_E_FAILURE for parallel ones.
int SegmentCrossing(const Segment& A, const Segment& B, Point* out) {
  if ((A.a.x == A.b.x && A.a.y == A.b.y) || (B.a.x == B.b.x && B.a.y == B.b.y)) return IMG_E_ARGUMENT;
  auto side = [](const Segment& s, double x, double y) {
    const double ax0 = double(s.a.x), ay0 = double(s.a.y), ax1 = double(s.b.x), ay1 = double(s.b.y);
    return (ay0 - ay1) * x + (ax1 - ax0) * y - ((ax1 - ax0) * ay0 + (ay0 - ay1) * ax0);
  };
  const double m0 = side(A, double(B.a.x), double(B.a.y)), m1 = side(A, double(B.b.x), double(B.b.y));
  const double r0 = side(B, double(A.a.x), double(A.a.y)), r1 = side(B, double(A.b.x), double(A.b.y));
  if (m0 == 0 && m1 == 0 && r0 == 0 && r1 == 0) return IMG_E_ARGUMENT;
  if (m0 * m1 > 0 || r0 * r1 > 0) return IMG_E_ARGUMENT;
  if (std::fabs(r0 - r1) < 1e-10) return IMG_E_FAILURE;
  const double t = r0 / (r0 - r1);
  out->x = RoundHalfAway(double(A.a.x) + t * double(A.b.x - A.a.x));
  out->y = RoundHalfAway(double(A.a.y) + t * double(A.b.y - A.a.y));
  return IMG_OK;
}

// Cuts a steep or flat segment at the sides of the image its family can cross.
int ClipSegment(Segment* s, int p, int64_t w, int64_t h) {
  const int64_t W = w + h;
  Point c{};
  int rc = IMG_OK;
  switch (p) {
    case 0:
      // A line that leaves the cyclic width re-enters at the left edge.
      if (s->b.x > W - 1) {
        if ((rc = SegmentCrossing(*s, Segment{{W, 0}, {W, h - 1}}, &c)) != IMG_OK) return rc;
        *s = Segment{{0, c.y}, {s->b.x - W, s->b.y}};
      }
      if (s->b.x > w - 1) {
        if ((rc = SegmentCrossing(*s, Segment{{w - 1, 0}, {w - 1, h - 1}}, &c)) != IMG_OK) return rc;
        s->b = Point{w - 1, c.y};
      }
      return IMG_OK;
    case 1:
      if (s->b.x < 0) {
        if ((rc = SegmentCrossing(*s, Segment{{0, 0}, {0, h - 1}}, &c)) != IMG_OK) return rc;
        s->b = Point{0, c.y};
      }
      if (s->a.x > w - 1) {
        if ((rc = SegmentCrossing(*s, Segment{{w - 1, 0}, {w - 1, h - 1}}, &c)) != IMG_OK) return rc;
        s->a = Point{w - 1, c.y};
      }
      return IMG_OK;
    case 2:
      if (s->b.y < 0) {
        if ((rc = SegmentCrossing(*s, Segment{{0, 0}, {w - 1, 0}}, &c)) != IMG_OK) return rc;
        s->b = Point{c.x, 0};
      }
      if (s->a.y > h - 1) {
        if ((rc = SegmentCrossing(*s, Segment{{0, h - 1}, {w - 1, h - 1}}, &c)) != IMG_OK) return rc;
        s->a = Point{c.x, h - 1};
      }
      return IMG_OK;
    default:
      if (s->b.y > W - 1) {
        if ((rc = SegmentCrossing(*s, Segment{{0, W}, {w - 1, W}}, &c)) != IMG_OK) return rc;
        *s = Segment{{c.x, 0}, {s->b.x, s->b.y - W}};
      }
      if (s->b.y > h - 1) {
        if ((rc = SegmentCrossing(*s, Segment{{0, h - 1}, {w - 1, h - 1}}, &c)) != IMG_OK) return rc;
        s->b = Point{c.x, h - 1};
      }
      return IMG_OK;
  }
}

void Store(HoughSegment* out, const Segment& s) {
  *out = HoughSegment{int32_t(s.a.x), int32_t(s.a.y), int32_t(s.b.x), int32_t(s.b.y)};
}

}  // namespace
}  // namespace bix

int ImgHoughPointToLine(HoughSegment* out, int column, int row, const BixImg* src, int kind, int centred,
                        int clip) {
  using namespace bix;
  if (!out || !src || row < 0) return IMG_E_ARGUMENT;
  const int64_t w = src->width, h = src->height, W = w + h;
  // Every coordinate below stays within a few W, so they all fit an int32.
  if (w < 0 || h < 0 || W > (int64_t(1) << 30)) return IMG_E_ARGUMENT;
  if (column >= W || column < -W) return IMG_E_ARGUMENT;
  Located at{};
  const int rc = HoughLocateRow(&at, kind, w, h, column, row, centred);
  if (rc != IMG_OK) return rc;
  const int p = at.position;
  const int64_t a = at.a, j = at.j;
  const bool misses = HoughLineMisses(a, j, p, w, h);
  if (misses && clip == 1) return IMG_E_FAILURE;

  Segment s{};
  switch (p) {
    case 0:
      s = Segment{{a, 0}, {a + h - 1 - j, h - 1}};
      break;
    case 1:
      s = Segment{{a, 0}, {a - j, h - 1}};
      break;
    case 2:
      s = Segment{{0, a}, {w - 1, a - (w - 1 - j)}};
      break;
    default:
      s = Segment{{0, a}, {w - 1, a + j}};
      break;
  }
  // Undo the pre-shear of the sheared kinds (C++'s % keeps the dividend's sign).
  if (kind == 8) {
    s.a.x -= RoundHalfAway(0.5 * double(s.a.y)) % W;
    s.b.x -= RoundHalfAway(0.5 * double(s.b.y)) % W;
  } else if (kind == 7) {
    s.a.y -= RoundHalfAway(0.5 * double(s.a.x)) % W;
    s.b.y -= RoundHalfAway(0.5 * double(s.b.x)) % W;
  }
  if (misses) {
    Store(out, s);
    return IMG_OK;
  }
  if (clip == 0) {
    if (p == 0 && s.b.x > W - 1) {
      s.a.x -= W;
      s.b.x -= W;
    } else if (p == 3 && s.b.y > W - 1) {
      s.a.y -= W;
      s.b.y -= W;
    }
    Store(out, s);
    return IMG_OK;
  }
  const int clipped = ClipSegment(&s, p, w, h);
  Store(out, s);
  return clipped;
}
