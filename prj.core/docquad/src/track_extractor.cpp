// The tracks stage: per-channel edges, tracing of edge chains and their
// segmentation into straight segments.
#include "track_extractor.h"

#include <cstdio>
#include <deque>
#include <new>
#include <string>

#include "bix_arith.h"
#include "bix_file.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "canny.h"
#include "docquad_svg.h"
#include "quad_detector_impl.h"

namespace {

// The smallest value that makes a pixel a seed of a track.
constexpr uint8_t kSeedValue = 40;

uint8_t* PixelAt(const BixImg& image, int x, int y) {
  return static_cast<uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride + x;
}

// Destroys the segmenter when the scope ends, also on an exception.
struct SegmenterOwner {
  TrackSegmenter* segmenter = nullptr;
  ~SegmenterOwner() {
    if (segmenter) TrackSegmenterDestroy(&segmenter);
  }
  // Destroys now and hands back the segmenter's result.
  int Release() {
    const int result = TrackSegmenterDestroy(&segmenter);
    segmenter = nullptr;
    return result;
  }
};

}  // namespace

int32_t TrackExtractor::Run() {
  ParamNode& tracks = owner->params.GetMember("Tracks");
  ImageStore& images = owner->images;
  const BixImg empty{};
  images.Put("canny", &empty, true);
  owner->WriteReportImage("scaled");
  // The stage reports nothing: a failure shows as an unchanged segment list.
  DetectEdges(&images.Get("canny"), &images.Get("scaled"), tracks.GetMember("Canny"));
  owner->WriteReportImage("canny");
  ExtractSegments(&images.Get("canny"), tracks.GetMember("Parser"));
  images.Remove("canny");
  return 0;
}

int32_t TrackExtractor::Clear() {
  segments.reset();
  segmentCount = 0;
  return 0;
}

int32_t TrackExtractor::DetectEdges(BixImg* edges, const BixImg* image, ParamNode& canny) {
  if (!edges || edges->pixels || !image || !image->pixels) return IMG_E_ARGUMENT;
  // Each channel is one 8-bit map for the edge detector.
  if (image->channels != 3 || ImgTypeOf(image) != TYP_UINT8) return IMG_E_ARGUMENT;

  // A closing fills thin dark lines (text, creases) so that they do not
  // become edges of their own.
  BixImg closed{};
  BixImgGuard closedGuard(&closed);
  const BixImg* source = image;
  const int closeWing = canny.GetMember("close_wing").GetInt();
  if (closeWing != 0) {
    int result = ImgCloneLayout(&closed, image, 1);
    if (result < 0) return result;
    result = ImgClosing(&closed, image, closeWing, closeWing, BORDER_MIRROR, nullptr);
    if (result < 0) return result;
    source = &closed;
  }

  BixImg channels[3]{};
  BixImgGuard channelGuards[3] = {BixImgGuard(&channels[0]), BixImgGuard(&channels[1]),
                                  BixImgGuard(&channels[2])};
  for (BixImg& channel : channels) {
    const int result = ImgCloneLayoutWithChannels(&channel, source, 1, 1);
    if (result < 0) return result;
  }
  BixImg* const channelList[3] = {&channels[0], &channels[1], &channels[2]};
  int result = ImgSeparateChannels(channelList, source, 3);
  if (result < 0) return result;

  BixImg maps[2]{};
  BixImgGuard mapGuards[2] = {BixImgGuard(&maps[0]), BixImgGuard(&maps[1])};
  for (int c = 0; c < 3; ++c) {
    BixImg* map = c == 0 ? edges : &maps[c - 1];
    if ((result = ImgCloneLayout(map, &channels[c], 1)) < 0) return result;
    result =
        CannyEdges(map, &channels[c], canny.GetMember("sigma").GetDouble(),
                   canny.GetMember("minThresh").GetDouble(), canny.GetMember("maxThresh").GetDouble(),
                   canny.GetMember("maxFactor").GetDouble(), canny.GetMember("nIters").GetInt(),
                   canny.GetMember("deltaMaxFactor").GetDouble(), canny.GetMember("maxTrackSize").GetInt());
    if (result < 0) return result;
  }
  for (const BixImg& map : maps) {
    if ((result = ImgBinaryOp(edges, edges, &map, OP_MAXIMUM)) < 0) return result;
  }
  // Merging can set both pixels of a staircase corner again.
  return RemoveStaircaseCorners(edges);
}

int32_t TrackExtractor::CollectNeighbours(TrackPoint out[8], const BixImg& edges, TrackPoint p) {
  static const int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  int32_t count = 0;
  for (const auto& offset : kOffsets) {
    const int x = p.x + offset[0], y = p.y + offset[1];
    if (x < 0 || y < 0 || x >= edges.width || y >= edges.height) continue;
    if (*PixelAt(edges, x, y)) out[count++] = TrackPoint{x, y};
  }
  return count;
}

int32_t TrackExtractor::TraceTracks(std::vector<std::vector<TrackPoint>>* out, BixImg* edges, int minLength) {
  if (!out || !edges || !edges->pixels || edges->channels != 1 || ImgTypeOf(edges) != TYP_UINT8 ||
      edges->width <= 0 || edges->height <= 0)
    return IMG_E_ARGUMENT;
  out->clear();
  const int w = edges->width, h = edges->height;
  std::deque<TrackPoint> chain;
  TrackPoint seedNeighbours[8];
  TrackPoint neighbours[8];

  // Follows single neighbours from start, erasing as it goes; stops after a
  // pixel without neighbours, or before one with several.
  auto walk = [&](TrackPoint p, bool atBack) {
    for (;;) {
      *PixelAt(*edges, p.x, p.y) = 0;
      const int n = CollectNeighbours(neighbours, *edges, p);
      if (n > 1) return;
      if (atBack) {
        chain.push_back(p);
      } else {
        chain.push_front(p);
      }
      if (n == 0) return;
      p = neighbours[0];
    }
  };

  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      uint8_t* seed = PixelAt(*edges, x, y);
      if (*seed < kSeedValue) continue;
      *seed = 0;
      const TrackPoint start{x, y};
      const int n = CollectNeighbours(seedNeighbours, *edges, start);
      // A junction belongs to no track.
      if (n >= 3) continue;
      chain.assign(1, start);
      if (n >= 1) walk(seedNeighbours[0], true);
      // The second neighbour as listed at the seed, even if walk 1 has erased
      // it meanwhile (that closes a ring).
      if (n == 2) walk(seedNeighbours[1], false);
      if (static_cast<int>(chain.size()) >= minLength) out->emplace_back(chain.begin(), chain.end());
    }
  }
  return 0;
}

int32_t TrackExtractor::ExtractSegments(BixImg* edges, ParamNode& parser) {
  try {
    std::vector<std::vector<TrackPoint>> tracks;
    int result = TraceTracks(&tracks, edges, parser.GetMember("min_track_length").GetInt());
    if (result < 0) return result;

    TrackSegmenterParams params{};
    params.segmentWing = parser.GetMember("sgm_wing_length").GetDouble();
    params.segmentMinAxisRatio = parser.GetMember("sgm_min_axis_ratio").GetDouble();

    SegmenterOwner owned;
    if ((result = TrackSegmenterCreate(&owned.segmenter)) < 0) return result;
    for (const std::vector<TrackPoint>& track : tracks) {
      result = TrackSegmenterAddTrack(owned.segmenter, track.data(), static_cast<int>(track.size()), &params);
      if (result < 0) return result;
    }
    tracks.clear();

    const int count = TrackSegmenterGetPrimitives(owned.segmenter, PRIM_SEGMENT, nullptr, 0, 0);
    if (count < 0) return count;
    // The new array is complete before the old one goes, so a failure here
    // keeps the previous segments.
    std::unique_ptr<TrackPrimitive[]> found(count > 0 ? new TrackPrimitive[count] : nullptr);
    if (count > 0) {
      result = TrackSegmenterGetPrimitives(owned.segmenter, PRIM_SEGMENT, found.get(), count, 0);
      if (result < 0) return result;
    }
    Clear();
    segments = std::move(found);
    segmentCount = count;
    return owned.Release();
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
}

int32_t TrackExtractor::DrawDebug(hv::SFile* parent) {
  hv::SFile* image = SFileCreateChild(parent, "JpegFile", "canny_tracks");
  SFileSetAttribute(image, "xlink:href", "canny.tif");
  const int width = static_cast<int>(owner->inputWidth * owner->prescaleFactor + 0.5);
  const int height = static_cast<int>(owner->inputHeight * owner->prescaleFactor + 0.5);
  SFileSetSize(image, static_cast<float>(width), static_cast<float>(height));

  // Segments are in pixels of the analysis image, which is "scale" times the
  // frame above.
  float scale = static_cast<float>(owner->params.GetMember("scale").GetDouble());
  if (!(scale > 0.0f)) scale = 1.0f;
  for (int32_t i = 0; i < segmentCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%s%i", "segment#", static_cast<int>(i));
    hv::SFile* node = SFileCreateChild(parent, "BixSegm2f", name);
    SFileSetAttribute(node, "style", "stroke:yellow;stroke-width:1;fill:none");
    const TrackPrimitive& s = segments[i];
    const BixSegm2f line{s.x0 / scale, s.y0 / scale, s.x1 / scale, s.y1 / scale};
    SFileAddItems(node, &line, 1, nullptr);
  }
  return 0;
}
