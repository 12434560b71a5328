// The detector's implementation: mode bits, parameter tree, image store,
// report folder, the scale of the analysis image and the five stages.
#ifndef DOCQUAD_QUAD_DETECTOR_IMPL_H
#define DOCQUAD_QUAD_DETECTOR_IMPL_H

#include <stdint.h>

#include <map>
#include <string>

#include "docquad.h"
#include "image_crop.h"
#include "margins_patch.h"
#include "refinement.h"
#include "sub_system.h"
#include "track_analyst.h"
#include "track_extractor.h"

// The bits of QuadDetectorImpl::modeBits, named by the entries of "Mode".
enum QuadMode : int32_t {
  QUAD_MODE_LOG = 1,            // DetectQuad writes the bounds file
  QUAD_MODE_REPORT = 2,         // report files; images and stage data kept
  QUAD_MODE_PRESCALED = 4,      // DetectQuad's input is the analysis image
  QUAD_MODE_LINES = 8,          // no effect
  QUAD_MODE_TRACKS = 16,        // DetectQuad runs the tracks stage
  QUAD_MODE_ANALYZE = 32,       // DetectQuad runs the analysis stage
  QUAD_MODE_GET_QUAD = 48,      // tracks and analyze
  QUAD_MODE_CROP = 64,          // no effect: CropQuad always crops
  QUAD_MODE_IDEAL = 128,        // DetectQuad fails with -7
  QUAD_MODE_SAVE_SCALED = 256,  // no effect
  QUAD_MODE_SNAP = 512,         // no effect
  QUAD_MODE_REFINE = 1024,      // DetectQuad runs the refinement stage
  QUAD_MODE_PATCH = 2048        // CropQuad patches the margins
};

// Result codes of the detector itself.
enum QuadDetectorCode : int32_t {
  QUAD_E_BOUNDS_FILE = -5,  // the bounds file could not be opened
  QUAD_E_FORMAT = -6,       // unsupported channel count or value format
  QUAD_E_MODE = -7          // a mode that cannot run
};

// Divides each of the eight coordinates of src by factor.
void ScaleQuad(Quad* dst, const Quad& src, double factor);

// Puts the corners of a quad into the order DetectQuad promises: top-right,
// bottom-right, bottom-left, top-left, i.e. clockwise on the page (y down)
// starting at the right one of the two highest corners.
void OrderDetectedCorners(Quad* quad);

class QuadDetectorImpl {
 public:
  QuadDetectorImpl();
  ~QuadDetectorImpl();
  QuadDetectorImpl(const QuadDetectorImpl&) = delete;
  QuadDetectorImpl& operator=(const QuadDetectorImpl&) = delete;

  int32_t DetectQuad(Quad* out, const BixImg* image);
  int32_t CropQuad(BixImg* cropped, const BixImg* page, const double size[2], const Quad& quad,
                   double aspect);
  int32_t GetCropSize(double size[2], const Quad& quad, double aspect);
  bool SetParams(const ParamNode& params);

  // Fills modeNames with the 13 mode names and sets modeBits to 0.
  void BuildModeTable();
  // Builds the default tree into params and derives the mode bits from it.
  void BuildDefaultParams();
  // modeBits from the "Mode" array of tree; false at the first entry that is
  // not a known name (the bits before it stay).
  bool ParseMode(ParamNode& tree);

  // Stores the input ("original", or "scaled" with "prescaled") and makes
  // the analysis image.
  int32_t Prepare(const BixImg* image, bool owned);
  // Downscales "original" into the owned "scaled": longer side 800 x "scale".
  int32_t ScaleImage();
  // *mapped = the analysis-image quad mapped back to input pixels: divided
  // by "scale", then by prescaleFactor. -1 (nothing written) when either is
  // not positive.
  int32_t MapToInput(Quad* mapped, const Quad& analysed);
  // Writes resultQuad to the bounds file: 0, or -5 when there is no report
  // folder or the file cannot be written.
  int32_t WriteBounds();

  bool HasMode(int32_t bits) const { return (modeBits & bits) != 0; }
  // The path of a report file named name (for example "scaled.tif") under
  // the report folder; empty when no folder is set.
  std::string ReportPath(const std::string& name) const;
  // Writes the stored image name as its TIFF report file when "report" is
  // set and a report folder is given. The result is the image library's, or
  // 0 when nothing was to be written.
  int32_t WriteReportImage(const std::string& name);

  int32_t modeBits = 0;
  std::map<std::string, int32_t> modeNames;
  ParamNode params;
  ImageStore images;
  std::string reportFolder;
  double prescaleFactor = 1.0;
  int32_t inputWidth = 0;
  int32_t inputHeight = 0;
  TrackExtractor trackExtractor;
  TrackAnalyst trackAnalyst;
  ImageCrop imageCrop;
  Refinement refinement;
  MarginsPatch marginsPatch;
  Quad analysedQuad{};
  Quad resultQuad{};
};

#endif  // DOCQUAD_QUAD_DETECTOR_IMPL_H
