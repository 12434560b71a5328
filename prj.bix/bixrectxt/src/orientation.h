// The stages of DetectOrientationImage, each callable on its own: the text
// direction, the component boxes and the recogniser's upside-down vote.
#ifndef BIXRECTXT_ORIENTATION_H
#define BIXRECTXT_ORIENTATION_H

#include <stdint.h>

#include <vector>

#include "bixrectxt.h"

// One 8-connected ink component: the top-left pixel of its bounding box, the
// box's size (both ends included) and the number of its ink pixels.
struct ComponentBox {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t pixelCount;
};

// Reduces grey150 (one-channel TYP_UINT8) to a third of its size (bilinear,
// shrinking averages areas), opens it with a 7 x 7 window and closes it with a
// 3 x 3 window (mirrored borders), and measures the text direction on the
// result. Writes both fields of out. -1 for a null out; a step's code. A page
// too small to have a third of a pixel gives orientation 0, confidence 0.
int EstimateTextDirection(Orient* out, const BixImg* grey150);

// The text-direction stage of a whole grey page (one-channel TYP_UINT8) at
// dpiX x dpiY (values not above 0: 150): the page reduced to at most 150 dpi,
// never enlarged, then EstimateTextDirection.
int EstimatePageTextDirection(Orient* out, const BixImg* grey, double dpiX, double dpiY);

// On a one-channel TYP_UINT8 image: V = sum of |row-to-row| changes, D = sum
// of |column-to-column| changes. out->orientation = 1 when V < D, else 0.
// Returns the confidence floor(|V - D| * 100 / (V + D + 1)), 0..99.
int MeasureTextDirection(const BixImg* smoothed, Orient* out);

// Replaces *image (which owns its pixels) by its copy turned clockwise by
// quarters x 90 degrees; 1, 2 and 3 turn, any other value leaves it. The old
// pixels are freed; on failure the image is left as it was.
int TurnByOrientation(int quarters, BixImg* image);

// The boxes of the components LabelComponents and CollectComponentBoxes find
// on bilevel, within the size limits (minSize and maxSize: width, height,
// both inclusive), gathered on runs of ink without a label image. Boxes come
// in the order of their root labels, which the union-find picks at random.
int FindComponentBoxes(std::vector<ComponentBox>* boxes, const BixImg* bilevel, const int minSize[2],
                       const int maxSize[2]);

// 8-connected labelling of the ink (values up to 128) of a one-channel
// TYP_UINT8 bilevel into labels (TYP_INT32, bilevel's size, with pixels). The
// outermost rows and columns stay 0. Every ink pixel holds the root label of
// its component; labels are sparse and *labelCount is the number issued plus
// one (for the background 0).
int LabelComponents(BixImg* labels, const BixImg* bilevel, int* labelCount);

// Appends, in label order, the bounding boxes of the labelled components that
// lie within the size limits. Pixels of the outermost rows and columns are not
// read.
int CollectComponentBoxes(std::vector<ComponentBox>* boxes, const BixImg* labels, int labelCount,
                          const int minSize[2], const int maxSize[2]);

// dst (TYP_REAL32, bilevel's size, with pixels) = bilevel / 65025: ink 0,
// paper 1/255.
int ToRecognizerInput(BixImg* dst, const BixImg* bilevel);

// The class a component votes for, from the scores of classes 0 (neither),
// 1 (upright) and 2 (upside down): 0 when s0 beats both, else 1 when s1 beats
// s2, else 2.
int VoteClass(double s0, double s1, double s2);

// Adds the half turn to inout->orientation (modulo 4) when the upside-down
// votes are at least as many as the upright ones and either is non-zero;
// votes[c] counts class c.
void ApplyUpsideDownVotes(Orient* inout, const int votes[3]);

// Classifies every box with the embedded model's recogniser on bilevel and
// applies the votes to inout.
int VoteUpsideDown(Orient* inout, std::vector<ComponentBox> boxes, const BixImg* bilevel);

// VoteUpsideDown with the serialized model given; the model must name three
// classes (-1 otherwise). votes, when not null, receives the three counts.
int VoteUpsideDownWithModel(Orient* inout, const std::vector<ComponentBox>& boxes, const BixImg* bilevel,
                            const std::vector<char>& model, int votes[3]);

#endif  // BIXRECTXT_ORIENTATION_H
