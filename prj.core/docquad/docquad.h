// The document-boundary detector: finds the quadrilateral of a document page
// in a photograph or scan and crops and straightens it to a rectangle.
//
// Calling order, as the page editor uses it:
//   1. QuadDetector detector;                  default parameters, "Mode"
//                                              ["get_quad", "crop", "report"]
//   2. detector.GetParams(&tree); replace tree's "Mode" (for example by
//      ["get_quad", "crop"]); detector.SetParams(tree);
//   3. per page: DetectQuad on the page image, GetCropSize for the quad,
//      CropQuad into an image allocated with that size.
//
// Results: 0 on success, else a negative code: the image library's BixErr
// codes pass through unchanged; -3 a stage that is not available, -5 the
// bounds file could not be opened, -6 an unsupported channel count or value
// format, -7 a mode that cannot run, a tree node of the wrong type, or no
// quad found, -8 no segments.
//
// Report files (TIFF images of the stored images and the text file
// "bounds.quad") are written only when "Mode" holds "report" or "log" AND a
// report folder has been set with QuadDetector::SetReportFolder; a fresh
// detector has none, so it writes nothing to the file system.
#ifndef DOCQUAD_H
#define DOCQUAD_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bix_image.h"

// A document quadrilateral: four corners, consecutive corners neighbours, in
// pixels of the input image. DetectQuad gives them as top-right,
// bottom-right, bottom-left, top-left; CropQuad maps the first corner it is
// given to the output's top-left and the others clockwise from there.
struct QuadPoint {
  double x;
  double y;
};
struct Quad {
  QuadPoint corners[4];
};

// The type tag of a ParamNode.
enum class ParamType : int32_t { Null = 0, Int = 1, Double = 2, String = 3, Bool = 4, Array = 5, Object = 6 };

// One node of the detector's parameter tree: a value type that owns its items
// and members, so copying a node copies its whole subtree (every field,
// whatever the type).
//
// Getters never convert between types: a getter on a node of another type
// returns its zero value and sets *ok (when given) to false. The tree
// operations that need an Array or an Object return -7 on another type and
// change nothing.
class ParamNode {
 public:
  // A Null node.
  ParamNode();
  // An empty node of type t: an empty Array or Object, a zero Int, ...
  explicit ParamNode(ParamType t);
  // A String node (a null text gives an empty string).
  ParamNode(const char* text);  // NOLINT: implicit, so trees read naturally
  ParamNode(double value);      // NOLINT
  ParamNode(int32_t value);     // NOLINT
  ParamNode(bool value);        // NOLINT

  // Every value field zero or empty, no items, no members; the type is kept.
  void Clear();

  int32_t GetInt(bool* ok = nullptr) const;
  double GetDouble(bool* ok = nullptr) const;
  bool GetBool(bool* ok = nullptr) const;
  std::string GetString(bool* ok = nullptr) const;

  // The number of items of an Array; 0 for every other type (Object too).
  int32_t GetSize() const;
  // Item i of an Array; the caller keeps 0 <= i < GetSize().
  ParamNode& GetItem(int32_t i);
  const ParamNode& GetItem(int32_t i) const;

  // Array: appends a deep copy and returns the new number of items; else -7.
  int32_t Append(const ParamNode& item);
  // Object: member key becomes a deep copy of value; 0. Else -7.
  int32_t SetMember(const std::string& key, const ParamNode& value);
  // Object: erases member key when present; 0 either way. Else -7.
  int32_t RemoveMember(const std::string& key);
  // The member key, on a node of any type. A missing key prints the line
  //   Error: params key "KEY" doesn't exists
  // on standard output (flushed) and is inserted as a Null member; the node's
  // type does not change. Later lookups find that member silently.
  ParamNode& GetMember(const std::string& key);

  ParamType type;
  int32_t intValue;
  double doubleValue;
  std::string stringValue;
  bool boolValue;
  std::vector<ParamNode> items;
  std::map<std::string, ParamNode> members;  // byte-wise key order
};

// Equal type and every field equal, recursively (for tests and callers that
// compare trees).
bool operator==(const ParamNode& a, const ParamNode& b);
inline bool operator!=(const ParamNode& a, const ParamNode& b) { return !(a == b); }

class QuadDetectorImpl;

// The detector's public object; it owns its implementation and is not copied.
class QuadDetector {
 public:
  // A detector with the default parameter tree (mode bits 114).
  QuadDetector();
  ~QuadDetector();
  QuadDetector(const QuadDetector&) = delete;
  QuadDetector& operator=(const QuadDetector&) = delete;

  // Finds the page quad in image (three channels, unsigned values; with
  // "prescaled" in "Mode" one channel, taken as the analysis image itself).
  // Returns 0 and writes *out in pixels of image, or a negative code and
  // leaves *out alone: -7 "ideal" in "Mode"; -1 a null out or image, or an
  // image without pixels; -6 a wrong channel count or value format; the code
  // of the downscaling or of a failing stage. The image is only read.
  int32_t DetectQuad(Quad* out, const BixImg* image);

  // Straightens the quad (x0, y0, ..., x3, y3 of page) into cropped, which
  // the caller allocated with size[0] x size[1] pixels and the page's element
  // type and channels. aspect >= 1e-7 imposes the page's side ratio, smaller
  // values let the detector estimate it. With "patch" in "Mode" the margins
  // are patched afterwards. 0, or the first non-zero code of a stage; -1 for
  // a null argument.
  int32_t CropQuad(BixImg* cropped, const BixImg* page, const int32_t size[2], const int32_t quad[8],
                   double aspect);

  // The output width and height the detector chooses for the quad (aspect
  // taken when > 1e-7). The result of the crop stage's size computation; -1
  // for a null argument.
  int32_t GetCropSize(double size[2], const int32_t quad[8], double aspect);

  // Replaces the parameter tree by a copy of params and derives the mode bits
  // from its "Mode" array. false when an entry is not a string or not a known
  // mode name; the bits of earlier entries stay and the tree stays replaced.
  bool SetParams(const ParamNode& params);
  // *out becomes a deep copy of the current tree (nothing for a null out).
  void GetParams(ParamNode* out) const;

  // The folder that receives the report files with "report" or "log" in
  // "Mode". Empty (the default) writes no report file at all.
  void SetReportFolder(const std::string& folder);

 private:
  std::unique_ptr<QuadDetectorImpl> impl;
};

#endif  // DOCQUAD_H
