// The tracks stage: tracing of edge chains, per-channel edges, the stage run
// inside the detector on a synthetic photo, and its debug drawing.
#include "track_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "docquad_svg.h"
#include "outside_tools.h"
#include "quad_detector_impl.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

// An allocated image that frees itself.
struct Owned {
  Owned(int width, int height, int channels = 1) {
    EXPECT_EQ(ImgSetup(&image, width, height, channels, TYP_UINT8, 0, 1), 0);
    if (image.pixels) ImgFillZero(&image);
  }
  ~Owned() { ImgFree(&image); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  uint8_t* At(int x, int y) {
    return static_cast<uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride +
           x * image.channels;
  }
  void Set(const Points& points, uint8_t value = 255) {
    for (auto [x, y] : points) *At(x, y) = value;
  }
  int CountSet() {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        for (int c = 0; c < image.channels; ++c) n += At(x, y)[c] != 0;
    return n;
  }
  BixImg image{};
};

Points Line(int x0, int y0, int x1, int y1) {
  Points out;
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= n; ++i)
    out.push_back({x0 + (n ? (x1 - x0) * i / n : 0), y0 + (n ? (y1 - y0) * i / n : 0)});
  return out;
}

Points Join(std::initializer_list<Points> parts) {
  Points out;
  for (const Points& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Points AsPairs(const std::vector<TrackPoint>& track) {
  Points out;
  for (const TrackPoint& p : track) out.push_back({p.x, p.y});
  return out;
}

// ---- Tracing ----------------------------------------------------------------

TEST(TrackTracing, ChainsRingsJunctionsAndShortTracks) {
  // A ring without junctions: a rectangle outline with its corner pixels cut.
  const Points ring = Join({Line(6, 4, 14, 4), Line(15, 5, 15, 11), Line(14, 12, 6, 12), Line(5, 11, 5, 5)});
  struct Case {
    const char* what;
    Points pixels;
    int minLength;
    std::vector<Points> tracks;
  };
  const Case cases[] = {
      {"open line, walked both ways from its first pixel in scan order", Line(3, 10, 20, 3), 8, {[] {
         Points p = Line(3, 10, 20, 3);
         std::reverse(p.begin(), p.end());
         return p;
       }()}},
      // The seed (6,4) lists (7,4) first and (5,5) second: walk 1 goes round
      // the ring and ends on (5,5); walk 2 starts there on an erased pixel
      // and adds it in front, so the track starts and ends with (5,5).
      {"ring",
       ring,
       8,
       {Join({{{5, 5}}, Line(6, 4, 14, 4), Line(15, 5, 15, 11), Line(14, 12, 6, 12), Line(5, 11, 5, 5)})}},
      {"short chain dropped", Line(4, 4, 10, 4), 8, {}},
      {"short chain kept with a lower minimum", Line(4, 4, 10, 4), 7, {Line(4, 4, 10, 4)}},
      // (10,5) has three neighbours: it is erased. (11,5) then starts the
      // horizontal branch; (9,6) joins the other two branches through itself,
      // while (10,6), a neighbour of two walks, is erased and belongs to none.
      {"junction",
       Join({{{10, 5}}, Line(11, 5, 30, 5), Line(9, 6, 2, 13), Line(10, 6, 10, 25)}),
       8,
       {Line(11, 5, 30, 5), Join({Line(10, 25, 10, 7), Line(9, 6, 2, 13)})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned edges(40, 30);
    edges.Set(c.pixels);
    std::vector<std::vector<TrackPoint>> tracks(1);  // emptied by the call
    ASSERT_EQ(TrackExtractor::TraceTracks(&tracks, &edges.image, c.minLength), 0);
    std::vector<Points> got;
    for (const auto& t : tracks) got.push_back(AsPairs(t));
    EXPECT_EQ(got, c.tracks);
    EXPECT_EQ(edges.CountSet(), 0);  // every pixel was visited
  }
}

TEST(TrackTracing, WeakPixelsContinueButDoNotSeedAndBordersAreSafe) {
  // A chain of weak pixels (below 40) is found only through a strong one.
  Owned edges(30, 12);
  edges.Set(Line(2, 3, 20, 3), 20);
  *edges.At(12, 3) = 255;
  edges.Set(Line(2, 8, 20, 8), 39);
  std::vector<std::vector<TrackPoint>> tracks;
  ASSERT_EQ(TrackExtractor::TraceTracks(&tracks, &edges.image, 8), 0);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].size(), 19u);
  EXPECT_EQ(tracks[0].front().y, 3);
  EXPECT_EQ(*edges.At(5, 8), 39);  // never a seed, never visited

  // Chains running into the outermost rows and columns are read without
  // leaving the image.
  Owned border(10, 10);
  border.Set(Join({Line(0, 0, 9, 0), Line(9, 1, 9, 9), Line(1, 5, 8, 5)}));
  ASSERT_EQ(TrackExtractor::TraceTracks(&tracks, &border.image, 2), 0);

  Owned rgb(10, 10, 3);
  BixImg none{};
  EXPECT_EQ(TrackExtractor::TraceTracks(&tracks, &rgb.image, 8), -1);
  EXPECT_EQ(TrackExtractor::TraceTracks(&tracks, &none, 8), -1);
  EXPECT_EQ(TrackExtractor::TraceTracks(nullptr, &border.image, 8), -1);
}

// ---- Edges of a colour image ------------------------------------------------

ParamNode DefaultTracks() {
  QuadDetectorImpl impl;
  return impl.params.GetMember("Tracks");
}

TEST(TrackEdges, AnEdgeInAnyChannelIsAnEdge) {
  ParamNode tracks = DefaultTracks();
  ParamNode& canny = tracks.GetMember("Canny");
  struct Case {
    const char* what;
    uint8_t left[3], right[3];
    bool edges;
  };
  const Case cases[] = {
      {"grey on grey", {120, 120, 120}, {120, 120, 120}, false},
      {"red channel only", {200, 90, 90}, {60, 90, 90}, true},
      {"green channel only", {90, 200, 90}, {90, 60, 90}, true},
      {"blue channel only", {90, 90, 200}, {90, 90, 60}, true},
      {"equal brightness, other hue", {200, 50, 50}, {50, 200, 50}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned image(60, 40, 3);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) std::memcpy(image.At(x, y), x < 30 ? c.left : c.right, 3);
    BixImg edges{};
    BixImgGuard guard(&edges);
    TrackExtractor stage(nullptr);
    ASSERT_EQ(stage.DetectEdges(&edges, &image.image, canny), 0);
    EXPECT_EQ(edges.channels, 1);
    int set = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) {
        const uint8_t v = static_cast<uint8_t*>(edges.pixels)[y * edges.stride + x];
        set += v != 0;
        if (v) {
          EXPECT_TRUE(x == 29 || x == 30) << x;
        }
      }
    EXPECT_EQ(set > 0, c.edges);
  }
}

TEST(TrackEdges, ClosingRemovesThinDarkLinesAndBadImagesAreRefused) {
  ParamNode tracks = DefaultTracks();
  ParamNode& canny = tracks.GetMember("Canny");
  Owned image(60, 40, 3);
  std::memset(image.image.pixels, 200, static_cast<size_t>(image.image.stride) * 40);
  for (int y = 5; y < 35; ++y) std::memset(image.At(30, y), 40, 3);  // a one-pixel dark line
  for (int wing : {2, 0}) {
    SCOPED_TRACE(wing);
    canny.SetMember("close_wing", wing);
    BixImg edges{};
    BixImgGuard guard(&edges);
    TrackExtractor stage(nullptr);
    ASSERT_EQ(stage.DetectEdges(&edges, &image.image, canny), 0);
    int set = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) set += static_cast<uint8_t*>(edges.pixels)[y * edges.stride + x] != 0;
    EXPECT_EQ(set > 0, wing == 0);
  }
  TrackExtractor stage(nullptr);
  Owned grey(60, 40), already(60, 40);
  BixImg edges{};
  EXPECT_EQ(stage.DetectEdges(&edges, &grey.image, canny), -1);
  EXPECT_EQ(edges.pixels, nullptr);
  EXPECT_EQ(stage.DetectEdges(&already.image, &image.image, canny), -1);
  EXPECT_EQ(stage.DetectEdges(&edges, nullptr, canny), -1);
}

// ---- The stage in the detector ----------------------------------------------

// A photo of a page: a bright quadrilateral turned by about 10 degrees on a
// darker, textured background.
struct SyntheticPhoto {
  static constexpr int kWidth = 800, kHeight = 600;
  // Corners in input pixels, in order round the page.
  const double corners[4][2] = {{205, 88}, {622, 160}, {570, 505}, {150, 430}};

  SyntheticPhoto() : image(kWidth, kHeight, 3) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = image.At(x, y);
        const bool page = Inside(x + 0.5, y + 0.5);
        // Wood-like stripes and noise outside, paper with faint noise inside.
        const int base = page ? 225 : 90 + static_cast<int>(20 * std::sin(x * 0.05 + y * 0.01));
        const int n = page ? noise(rng) / 4 : noise(rng);
        p[0] = static_cast<uint8_t>(std::clamp(base + n + (page ? 0 : 25), 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(base + n, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(base + n - (page ? 5 : 20), 0, 255));
      }
  }
  bool Inside(double x, double y) const {
    for (int i = 0; i < 4; ++i) {
      const double* a = corners[i];
      const double* b = corners[(i + 1) % 4];
      if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
    }
    return true;
  }
  Owned image;
};

// Distance of (x, y) from the line through a and b.
double LineDistance(double x, double y, const double* a, const double* b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return std::fabs(dy * (x - a[0]) - dx * (y - a[1])) / std::hypot(dx, dy);
}

TEST(TrackStage, SyntheticPhotoGivesTheFourSidesAsSegments) {
  SyntheticPhoto photo;
  QuadDetectorImpl impl;
  ParamNode tree = impl.params;
  ParamNode mode(ParamType::Array);
  mode.Append("tracks");
  mode.Append("report");
  tree.SetMember("Mode", mode);
  ASSERT_TRUE(impl.SetParams(tree));
  lanterntest::ScratchDir scratch("tracks");
  impl.reportFolder = scratch.path();

  Quad quad{};
  ASSERT_EQ(impl.DetectQuad(&quad, &photo.image.image), 0);
  const TrackExtractor& stage = impl.trackExtractor;
  ASSERT_GT(stage.segmentCount, 0);
  EXPECT_FALSE(impl.images.Contains("canny"));
  EXPECT_EQ(scratch.list(), "bounds.quad\ncanny.tif\noriginal.tif\nscaled.tif\n");

  // In the analysis image (400 x 300) every side is covered by a segment
  // lying on it and spanning at least half of it.
  const double f = 0.5 * impl.prescaleFactor;
  for (int side = 0; side < 4; ++side) {
    SCOPED_TRACE(side);
    const double a[2] = {photo.corners[side][0] * f, photo.corners[side][1] * f};
    const double b[2] = {photo.corners[(side + 1) % 4][0] * f, photo.corners[(side + 1) % 4][1] * f};
    const double sideLength = std::hypot(b[0] - a[0], b[1] - a[1]);
    double best = 0.0;
    for (int i = 0; i < stage.segmentCount; ++i) {
      const TrackPrimitive& s = stage.segments[i];
      EXPECT_EQ(s.kind, PRIM_SEGMENT);
      if (LineDistance(s.x0, s.y0, a, b) > 2.5 || LineDistance(s.x1, s.y1, a, b) > 2.5) continue;
      best = std::max(best, std::hypot(s.x1 - s.x0, s.y1 - s.y0));
    }
    EXPECT_GT(best, 0.5 * sideLength);
  }

  // A one-channel "scaled" (the "prescaled" mode) finds no edges and leaves
  // the segments of the previous run.
  const int32_t before = stage.segmentCount;
  const TrackPrimitive first = stage.segments[0];
  Owned grey(400, 300);
  impl.images.Put("scaled", &grey.image, false);
  EXPECT_EQ(impl.trackExtractor.Run(), 0);
  EXPECT_EQ(stage.segmentCount, before);
  EXPECT_EQ(std::memcmp(&stage.segments[0], &first, sizeof(first)), 0);

  // Clear releases them.
  EXPECT_EQ(impl.trackExtractor.Clear(), 0);
  EXPECT_EQ(stage.segmentCount, 0);
  EXPECT_EQ(stage.segments, nullptr);
}

TEST(TrackStage, RingOfEdgesGivesOneSegmentPerSide) {
  // A 60 x 40 rectangle outline with its corner pixels cut: one closed track.
  Owned edges(80, 60);
  edges.Set(Join({Line(11, 10, 69, 10), Line(70, 11, 70, 49), Line(69, 50, 11, 50), Line(10, 49, 10, 11)}));
  ParamNode tracks = DefaultTracks();
  TrackExtractor stage(nullptr);
  ASSERT_EQ(stage.ExtractSegments(&edges.image, tracks.GetMember("Parser")), 0);
  ASSERT_EQ(stage.segmentCount, 4);
  int sides = 0;
  for (int i = 0; i < 4; ++i) {
    const TrackPrimitive& s = stage.segments[i];
    EXPECT_EQ(s.track, 0);
    EXPECT_FLOAT_EQ(s.quality, 1.0f);
    // Straight runs stop about a window short of each corner.
    const bool horizontal = s.y0 == s.y1 && (s.y0 == 10 || s.y0 == 50) && std::abs(s.x1 - s.x0) >= 35;
    const bool vertical = s.x0 == s.x1 && (s.x0 == 10 || s.x0 == 70) && std::abs(s.y1 - s.y0) >= 18;
    sides += horizontal || vertical;
  }
  EXPECT_EQ(sides, 4);

  // A tracing failure (an image without pixels) keeps the segments.
  BixImg none{};
  EXPECT_EQ(stage.ExtractSegments(&none, tracks.GetMember("Parser")), -1);
  EXPECT_EQ(stage.segmentCount, 4);
  // Tracks shorter than "min_track_length" give nothing.
  Owned shortLines(80, 60);
  shortLines.Set(Join({Line(5, 5, 11, 5), Line(5, 20, 5, 26)}));
  EXPECT_EQ(stage.ExtractSegments(&shortLines.image, tracks.GetMember("Parser")), 0);
  EXPECT_EQ(stage.segmentCount, 0);
  EXPECT_EQ(stage.segments, nullptr);
}

TEST(TrackStage, ImageWithoutEdgesGivesNoSegments) {
  QuadDetectorImpl impl;
  Owned flat(400, 300, 3);
  std::memset(flat.image.pixels, 128, static_cast<size_t>(flat.image.stride) * 300);
  impl.images.Put("scaled", &flat.image, false);
  EXPECT_EQ(impl.trackExtractor.Run(), 0);
  EXPECT_EQ(impl.trackExtractor.segmentCount, 0);
  EXPECT_EQ(impl.trackExtractor.Snap(), 0);
}

TEST(TrackStage, DrawsTheEdgeImageAndOneLinePerSegment) {
  QuadDetectorImpl impl;
  impl.inputWidth = 1000;
  impl.inputHeight = 750;
  impl.prescaleFactor = 0.8;
  TrackExtractor& stage = impl.trackExtractor;
  stage.segmentCount = 2;
  stage.segments.reset(new TrackPrimitive[2]{{PRIM_SEGMENT, 10, 20, 30, 40, 1, 1.0f, 0, 0, 9},
                                             {PRIM_SEGMENT, 1, 2, 3, 5, 1, 1.0f, 1, 0, 9}});
  hv::SFileRegistry registry;
  hv::SFileContainer root{&registry, nullptr, "root"};
  ASSERT_EQ(stage.DrawDebug(&root), 0);
  hv::SFile* image = registry.Find("\\root\\canny_tracks");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->attributes["xlink:href"], "canny.tif");
  EXPECT_EQ(image->width, 800.0f);
  EXPECT_EQ(image->height, 600.0f);
  auto* line = dynamic_cast<hv::SFile_BixSegm2f*>(registry.Find("\\root\\segment#1"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->attributes["style"], "stroke:yellow;stroke-width:1;fill:none");
  ASSERT_EQ(line->segments.size(), 1u);
  // Divided by "scale" (0.5) into the frame of the edge image.
  EXPECT_EQ(line->segments[0].segment.x1, 2.0f);
  EXPECT_EQ(line->segments[0].segment.y2, 10.0f);
  // A second call under the same parent is refused by the scene: no crash,
  // nothing added.
  EXPECT_EQ(stage.DrawDebug(&root), 0);
  EXPECT_EQ(line->segments.size(), 1u);
  EXPECT_EQ(root.children.size(), 3u);
}

}  // namespace
