// Scoped image owners and the union-find and run labelling of the
// connected-component code.
#include <algorithm>
#include <new>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bix_image.h"

BixImgGuard::~BixImgGuard() {
  if (guarded) ImgFree(guarded);
}

imgGuard::~imgGuard() { ImgFree(&image); }

int DisjointSet::MakeSet() {
  const int label = static_cast<int>(parents.size());
  parents.push_back(-1);
  return label;
}

int DisjointSet::Find(int label) {
  // Iterative form of the recursive find with full path compression: every
  // label on the path ends up pointing straight at the root.
  int root = label;
  while (parents[root] >= 0) root = parents[root];
  while (label != root && parents[label] != root) {
    const int next = parents[label];
    parents[label] = root;
    label = next;
  }
  return root;
}

// Union by size keeps the trees shallow without random choices, and so
// without per-thread generator state: the library is loaded on demand, and
// the C library ends the process when a thread's block for such state cannot
// be allocated.
int DisjointSet::Unite(int a, int b) {
  int ra = Find(a), rb = Find(b);
  if (ra == rb) return ra;
  if (parents[rb] < parents[ra]) std::swap(ra, rb);  // sizes are held negated
  parents[ra] += parents[rb];
  parents[rb] = ra;
  return ra;
}

namespace {

// The root of run i's tree; every run points to an earlier one or itself.
int32_t FindRunRoot(std::vector<InkRuns::Run>& runs, int32_t i) {
  while (runs[static_cast<size_t>(i)].region != i) {
    int32_t& parent = runs[static_cast<size_t>(i)].region;
    parent = runs[static_cast<size_t>(parent)].region;  // halve the path
    i = parent;
  }
  return i;
}

// The first index from x on whose value lies below `below`, or w. Pages and
// masks are mostly paper: it is passed over sixteen values at a time where
// the processor can.
int NextInk(const uint8_t* pix, int x, int w, int below) {
#ifdef __SSE2__
  if (below >= 1 && below <= 255) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(below - 1));  // ink: at most below - 1
    for (; x + 16 <= w; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + x));
      const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
      if (bits != 0) return x + __builtin_ctz(static_cast<unsigned>(bits));
    }
  }
#endif
  while (x < w && pix[x] >= below) ++x;
  return x;
}

}  // namespace

// The runs of each row are joined in a union-find with the runs of the row
// above that touch them (sideways or at a corner), the earlier run always
// staying the root; while labelling, a run's region field holds its parent.
// A pass in order then gives every run its region, a root being met before
// the runs under it, while the regions' boxes and areas grow.
int InkRuns::Label(const BixImg* image, int below) {
  runs.clear();
  rowStart.clear();
  regions.clear();
  if (image == nullptr || image->pixels == nullptr || ImgCheck(image) != 0 || image->channels != 1 ||
      ImgTypeOf(image) != TYP_UINT8)
    return IMG_E_ARGUMENT;
  try {
    const int w = image->width, h = image->height;
    rowStart.assign(static_cast<size_t>(h) + 1, 0);
    size_t above = 0;  // the first run of the row above
    for (int y = 0; y < h; ++y) {
      const uint8_t* pix = bix::RowAddress(*image, y);
      const size_t rowFirst = runs.size();
      rowStart[static_cast<size_t>(y)] = rowFirst;
      for (int x = NextInk(pix, 0, w, below); x < w; x = NextInk(pix, x, w, below)) {
        const int start = x;
        while (x < w && pix[x] < below) ++x;
        const int32_t self = static_cast<int32_t>(runs.size());
        runs.push_back(Run{start, x - 1, self});
        // Runs above that end left of this one's left neighbour touch none
        // of the later runs of this row either.
        while (above < rowFirst && runs[above].end < start - 1) ++above;
        for (size_t q = above; q < rowFirst && runs[q].start <= x; ++q) {
          const int32_t a = FindRunRoot(runs, self), b = FindRunRoot(runs, static_cast<int32_t>(q));
          if (a < b)
            runs[static_cast<size_t>(b)].region = a;
          else if (b < a)
            runs[static_cast<size_t>(a)].region = b;
        }
      }
      above = rowFirst;
    }
    rowStart[static_cast<size_t>(h)] = runs.size();
    for (int y = 0; y < h; ++y)
      for (size_t i = rowStart[static_cast<size_t>(y)]; i < rowStart[static_cast<size_t>(y) + 1]; ++i) {
        Run& r = runs[i];
        const int64_t length = r.end - r.start + 1;
        if (r.region == static_cast<int32_t>(i)) {
          r.region = static_cast<int32_t>(regions.size());
          regions.push_back(Region{r.start, y, r.end, y, length});
          continue;
        }
        // The parent is earlier and already holds the region.
        r.region = runs[static_cast<size_t>(r.region)].region;
        Region& c = regions[static_cast<size_t>(r.region)];
        c.area += length;
        c.left = std::min(c.left, r.start), c.right = std::max(c.right, r.end);
        c.bottom = y;  // rows arrive in order
      }
  } catch (const std::bad_alloc&) {
    runs.clear();
    rowStart.clear();
    regions.clear();
    return IMG_E_ALLOC;
  }
  return IMG_OK;
}

const InkRuns::Run* InkRuns::FirstRunReaching(int y, int x) const {
  // The runs of a row are ordered and apart, so their ends rise too.
  return std::lower_bound(runs.data() + rowStart[static_cast<size_t>(y)],
                          runs.data() + rowStart[static_cast<size_t>(y) + 1], x,
                          [](const Run& run, int at) { return run.end < at; });
}
