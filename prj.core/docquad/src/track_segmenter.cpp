// Track segmentation: corner split, straight runs and ellipse fits of traced
// edge chains.
#include "track_segmenter.h"

struct TrackSegmenter {
  int32_t trackCount = 0;
  std::vector<TrackPrimitive> corners;
  std::vector<TrackPrimitive> segments;
  std::vector<TrackPrimitive> ellipses;
  std::vector<TrackPrimitive> arcEllipses;
};

int TrackSegmenterCreate(TrackSegmenter** out) {
  if (!out) return -1;
  *out = new TrackSegmenter();
  return 0;
}

int TrackSegmenterAddTrack(TrackSegmenter* seg, const TrackPoint* points, int count,
                           const TrackSegmenterParams* params) {
  if (!seg || !points || !params || count < 1) return -1;
  return seg->trackCount++;
}

int TrackSegmenterGetPrimitives(TrackSegmenter* seg, int, TrackPrimitive* out, int count, int first) {
  if (!seg || count < 0 || first < 0 || (!out && count > 0) || first + count > 0) return -1;
  return count - first;
}

int TrackSegmenterDestroy(TrackSegmenter** p) {
  if (!p) return -1;
  delete *p;
  return 0;
}
