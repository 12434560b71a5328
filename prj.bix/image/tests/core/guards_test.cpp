// Scoped owners and the union-find.
#include <gtest/gtest.h>
#include <omp.h>

#include <deque>
#include <random>
#include <utility>
#include <vector>

#include "bix_image.h"

namespace {

TEST(Guards, ReleaseWhatTheDescriptorHoldsAtScopeEnd) {
  BixImg never{};
  { BixImgGuard g(&never); }
  EXPECT_EQ(never.pixels, nullptr);

  BixImg img{};
  {
    BixImgGuard g(&img);
    ASSERT_EQ(ImgSetup(&img, 8, 8, 1, TYP_UINT8, 0, 1), 0);
    ImgFree(&img);
    ASSERT_EQ(ImgSetup(&img, 16, 8, 3, TYP_UINT16, 0, 1), 0);  // reallocated: released once
  }
  EXPECT_EQ(img.pixels, nullptr);

  BixImg tmp{};
  ASSERT_EQ(ImgSetup(&tmp, 8, 8, 1, TYP_UINT8, 0, 1), 0);
  { imgGuard g(tmp); }  // LeakSanitizer and ASan check the single release
}

TEST(DisjointSetTest, BasicOperations) {
  DisjointSet s;
  EXPECT_EQ(s.Find(0), 0);
  EXPECT_EQ(s.MakeSet(), 1);
  EXPECT_EQ(s.MakeSet(), 2);
  EXPECT_EQ(s.MakeSet(), 3);
  EXPECT_EQ(s.Unite(3, 3), 3);
  int r = s.Unite(1, 2);
  EXPECT_TRUE(r == 1 || r == 2);
  EXPECT_EQ(s.Unite(2, 1), r);
  int r2 = s.Unite(2, 3);
  EXPECT_EQ(s.Find(1), r2);
  EXPECT_EQ(s.Find(2), r2);
  EXPECT_EQ(s.Find(3), r2);
  EXPECT_TRUE(r2 >= 1 && r2 <= 3);
}

// The root of the larger tree survives a union, whichever way round it is
// asked for, and a's root when both trees are the same size: the same answer
// every time.
TEST(DisjointSetTest, LargerTreeKeepsItsRoot) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> before;  // unions made first
    int a, b, root;
  };
  const Case cases[] = {
      {"two single labels", {}, 2, 1, 2},
      {"two single labels the other way round", {}, 1, 2, 1},
      {"a single label joins a pair", {{1, 2}}, 3, 2, 1},
      {"a pair takes a single label", {{1, 2}}, 1, 3, 1},
      {"a pair joins three", {{1, 2}, {1, 3}, {4, 5}}, 5, 3, 1},
      {"two pairs", {{1, 2}, {3, 4}}, 4, 2, 3},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 64; ++round) {
      DisjointSet s;
      for (int i = 1; i <= 5; ++i) s.MakeSet();
      for (const auto& u : c.before) s.Unite(u.first, u.second);
      ASSERT_EQ(s.Unite(c.a, c.b), c.root) << c.what << ", round " << round;
      EXPECT_EQ(s.Find(c.a), c.root) << c.what;
      EXPECT_EQ(s.Find(c.b), c.root) << c.what;
      EXPECT_EQ(s.Find(0), 0) << c.what;
    }
  }
}

// Labels i and j belong together when i % 7 == j % 7; many threads build the
// same partition at once, each with its own set.
TEST(DisjointSetTest, SamePartitionOnEightThreads) {
  const int n = 2000;
  std::vector<int> failures(8, 0);
#pragma omp parallel num_threads(8)
  {
    DisjointSet s;
    for (int i = 1; i <= n; ++i) s.MakeSet();
    for (int i = 1; i + 7 <= n; ++i) s.Unite(i + 7, i);
    int bad = 0;
    for (int i = 1; i <= n; ++i)
      for (int j : {i + 1, i + 7, i + 14})
        if (j <= n && ((s.Find(i) == s.Find(j)) != (i % 7 == j % 7))) ++bad;
    failures[omp_get_thread_num()] = bad;
  }
  for (int f : failures) EXPECT_EQ(f, 0);
}

// The regions of InkRuns beside a flood fill over the pixels below the level:
// the same regions in the same order, with the same boxes and areas, and the
// runs of each cover exactly its pixels. Sparse pages give many small regions,
// dense ones long merges (joins at the upper-right corner), nearly empty ones
// long stretches of paper (or none at all) between inks; the images are
// odd-sized, plain, gapped (a view into a wider image) and bottom-up.
TEST(InkRunsTest, RegionsMatchAFloodFill) {
  struct Case {
    int w, h, inkPercent, below;
  };
  const Case cases[] = {
      {1, 1, 100, 1},     {37, 23, 20, 128}, {64, 64, 45, 128}, {201, 151, 55, 1},
      {5, 300, 30, 60},   {97, 41, 3, 255},  {130, 17, 1, 200}, {33, 9, 0, 128}};
  std::mt19937 random(11);
  for (const Case& c : cases)
    for (const int layout : {0, 1, 2}) {  // plain, gapped, bottom-up
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " layout " + std::to_string(layout));
      BixImg store{}, view{};
      BixImgGuard storeGuard(&store);
      const int pad = layout == 1 ? 3 : 0;
      ASSERT_EQ(0, ImgSetup(&store, c.w + 2 * pad, c.h, 1, TYP_UINT8, 0, 1));
      if (layout == 1)
        ASSERT_EQ(0, ImgViewRegion(&view, &store, pad, 0, c.w, c.h, 1));
      else if (layout == 2)
        ASSERT_EQ(0, ImgViewFlipped(&view, &store));
      else
        view = store;
      std::vector<int> grey(static_cast<size_t>(c.w) * c.h);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          // Ink just below the level, paper at it or just above.
          const bool ink = static_cast<int>(random() % 100) < c.inkPercent;
          grey[y * c.w + x] = ink ? c.below - 1 : std::min(255, c.below + static_cast<int>(random() % 2));
          bix::RowAddress(view, y)[x] = static_cast<uint8_t>(grey[y * c.w + x]);
        }
      // The reference: regions by a flood fill from each unvisited ink pixel
      // in raster order.
      std::vector<int> label(grey.size(), -1);
      std::vector<InkRuns::Region> expected;
      for (int y0 = 0; y0 < c.h; ++y0)
        for (int x0 = 0; x0 < c.w; ++x0) {
          if (grey[y0 * c.w + x0] >= c.below || label[y0 * c.w + x0] >= 0) continue;
          const int id = static_cast<int>(expected.size());
          InkRuns::Region r{x0, y0, x0, y0, 0};
          std::deque<std::pair<int, int>> todo{{x0, y0}};
          label[y0 * c.w + x0] = id;
          while (!todo.empty()) {
            const auto [x, y] = todo.front();
            todo.pop_front();
            ++r.area;
            r.left = std::min(r.left, x), r.right = std::max(r.right, x), r.bottom = std::max(r.bottom, y);
            for (int ny = y - 1; ny <= y + 1; ++ny)
              for (int nx = x - 1; nx <= x + 1; ++nx)
                if (nx >= 0 && ny >= 0 && nx < c.w && ny < c.h && grey[ny * c.w + nx] < c.below &&
                    label[ny * c.w + nx] < 0) {
                  label[ny * c.w + nx] = id;
                  todo.emplace_back(nx, ny);
                }
          }
          expected.push_back(r);
        }
      InkRuns runs;
      ASSERT_EQ(0, runs.Label(&view, c.below));
      ASSERT_EQ(expected.size(), runs.Regions().size());
      std::vector<int> covered(grey.size(), -1);
      for (size_t i = 0; i < expected.size(); ++i) {
        const InkRuns::Region &e = expected[i], &r = runs.Regions()[i];
        EXPECT_TRUE(e.left == r.left && e.top == r.top && e.right == r.right && e.bottom == r.bottom &&
                    e.area == r.area)
            << "region " << i;
        runs.ForEachRun(i, [&](int y, int start, int end) {
          for (int x = start; x <= end; ++x)
            covered[y * c.w + x] = covered[y * c.w + x] < 0 ? static_cast<int>(i) : -2;
        });
      }
      EXPECT_EQ(label, covered);
    }
}

TEST(InkRunsTest, RefusesImagesThatAreNotOneByteChannel) {
  BixImg colour{};
  BixImgGuard guard(&colour);
  ASSERT_EQ(0, ImgSetup(&colour, 4, 4, 3, TYP_UINT8, 0, 1));
  InkRuns runs;
  EXPECT_EQ(IMG_E_ARGUMENT, runs.Label(&colour, 128));
  EXPECT_EQ(IMG_E_ARGUMENT, runs.Label(nullptr, 128));
  EXPECT_TRUE(runs.Regions().empty());
}

}  // namespace
