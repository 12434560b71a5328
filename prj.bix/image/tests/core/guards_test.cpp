// Scoped owners and the union-find.
#include <gtest/gtest.h>

#include <omp.h>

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

// A pixel's label from its visited neighbours: a new set for the first ink,
// a neighbour's label otherwise, and the left group's tree joined with the
// upper-right one's only when the pixel above is paper (else up has joined
// them already).
TEST(DisjointSetTest, LabelFromNeighbours) {
  DisjointSet s;
  const int a = s.LabelFromNeighbours(0, 0, 0, 0);
  const int b = s.LabelFromNeighbours(0, 0, 0, 0);
  const int c = s.LabelFromNeighbours(0, 0, 0, 0);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), (std::vector<int>{a, b, c}));
  EXPECT_EQ(s.LabelFromNeighbours(a, 0, 0, 0), a);
  EXPECT_EQ(s.LabelFromNeighbours(0, a, 0, 0), a);
  EXPECT_EQ(s.LabelFromNeighbours(0, 0, b, 0), b);
  EXPECT_EQ(s.LabelFromNeighbours(0, 0, 0, c), c);
  EXPECT_EQ(s.LabelFromNeighbours(a, a, b, c), a);  // up is ink: nothing joined
  EXPECT_NE(s.Find(a), s.Find(b));
  EXPECT_NE(s.Find(a), s.Find(c));
  const int joined = s.LabelFromNeighbours(0, a, 0, c);  // upper-left and upper-right meet here
  EXPECT_EQ(s.Find(a), s.Find(c));
  EXPECT_EQ(s.Find(joined), s.Find(a));
  EXPECT_NE(s.Find(a), s.Find(b));
  EXPECT_EQ(s.Size(), 4);  // label 0 and the three sets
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

}  // namespace
