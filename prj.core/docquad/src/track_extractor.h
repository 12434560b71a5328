// The tracks stage: turns the scaled page into straight edge segments. It
// finds edges in each colour channel, follows the edge pixels into chains of
// points ("tracks") and cuts the tracks into straight segments with the track
// segmenter.
#ifndef DOCQUAD_TRACK_EXTRACTOR_H
#define DOCQUAD_TRACK_EXTRACTOR_H

#include <memory>
#include <vector>

#include "sub_system.h"
#include "track_segmenter.h"

class ParamNode;

class TrackExtractor : public SubSystem {
 public:
  explicit TrackExtractor(QuadDetectorImpl* owner) : SubSystem(owner) {}
  ~TrackExtractor() override { Clear(); }

  // Reads "scaled" from the image store and replaces the segments by those
  // of its edge map, with the "Tracks" node of the parameter tree. The edge
  // map lives in the store as "canny" during the call only; with "report" in
  // the mode "scaled.tif" and "canny.tif" are written to the report folder.
  // Always 0: a failure inside (for example a one-channel "scaled") leaves
  // the previous segments in place.
  int32_t Run() override;
  // Adds the edge image ("canny_tracks", linking "canny.tif") and one yellow
  // line per segment ("segment#0", "segment#1", ...) under parent. Segment
  // coordinates are divided by "scale" to fit the image's frame (taken as 1
  // when "scale" is not positive). Nodes the scene refuses (a second call
  // under the same parent repeats the names) are skipped. 0.
  int32_t DrawDebug(hv::SFile* parent) override;
  // No drawing target exists: 0, no effect.
  int32_t Snap() override { return 0; }
  // Releases the segments. 0.
  int32_t Clear() override;

  // The merged edge map of the three channels of image.
  //   edges   receives a one-channel 0/255 map of image's size; it must not
  //           hold pixels yet (IMG_E_ARGUMENT otherwise). The caller frees
  //           the pixels it gets, also when a later step fails.
  //   image   three channels of 8-bit unsigned values.
  //   canny   the "Canny" node: "close_wing" (radius of a colour closing
  //           before edge detection, 0 = none), and the arguments of
  //           CannyEdges "sigma", "minThresh", "maxThresh", "maxFactor",
  //           "nIters", "deltaMaxFactor", "maxTrackSize".
  // Each channel gets its own Canny map; the maps are merged by maximum (an
  // edge in any channel is an edge) and thinned once more. Returns 0, or the
  // first negative code of the image library (-1 for an image that does not
  // have three channels).
  int32_t DetectEdges(BixImg* edges, const BixImg* image, ParamNode& canny);

  // Traces edges with "min_track_length" of parser and hands every track to
  // the segmenter with "sgm_wing_length" and "sgm_min_axis_ratio"; on success
  // the segments replace the stage's, in the segmenter's order (by track,
  // then along the track). The edge map is consumed. Returns 0, or the first
  // negative code of the tracing or the segmenter (the previous segments
  // stay then); IMG_E_ALLOC when memory runs out.
  int32_t ExtractSegments(BixImg* edges, ParamNode& parser);

  // Follows the pixels of an edge map (one channel, TYP_UINT8) into simple
  // chains between ends and junctions and lists every chain of at least
  // minLength points, in scan order of their seeds. Every pixel visited is
  // set to 0.
  //   - A seed is a pixel of value 40 or more met by the scan of rows 1..h-2
  //     and columns 1..w-2. A seed with three or more non-zero neighbours is a
  //     junction: it is erased and starts nothing.
  //   - From a seed, walk 1 follows its first listed neighbour (appending at
  //     the back), walk 2 its second (prepending at the front). A walk stops
  //     at a pixel without neighbours (after adding it) or with more than one
  //     (without adding it).
  //   - A closed ring without junctions comes out as one chain whose first
  //     and last points are the same pixel.
  // Pixels outside the image count as 0. Returns 0, or IMG_E_ARGUMENT for an
  // unfit image (the output list is then left alone).
  static int32_t TraceTracks(std::vector<std::vector<TrackPoint>>* out, BixImg* edges, int minLength);

  // Writes the non-zero 8-neighbours of p into out, in the order upper-left,
  // above, upper-right, left, right, lower-left, below, lower-right, and
  // returns their number. Neighbours outside the image are skipped.
  static int32_t CollectNeighbours(TrackPoint out[8], const BixImg& edges, TrackPoint p);

  // The segments (all PRIM_SEGMENT) in scaled-image pixels.
  int32_t segmentCount = 0;
  std::unique_ptr<TrackPrimitive[]> segments;
};

#endif  // DOCQUAD_TRACK_EXTRACTOR_H
