// Orientation and skew detection, and the character recogniser behind them.
//
// The header is organised in sections, one per component. Every function
// returns an int: 0 on success, a negative code on failure. The image
// library's BixErr codes are passed through unchanged; codes of a component's
// own are listed in its section. No function throws.
#ifndef BIXRECTXT_H
#define BIXRECTXT_H

#include <stdint.h>

#include "bix_image.h"

// ============================================================================
// Fragment recogniser
// ============================================================================
//
// Classifies rectangles of a page image into the classes named by a model's
// alphabet. A recogniser is built once from a serialized pb.Recognizer model;
// a session binds it to one prepared page, after which any number of
// rectangles can be recognised.
//
// Calling order:
//   CreateRecognizer, CreateRecognizerSession, SetSessionImage,
//   GetRecognizerClassCount, AllocRecognitionResults (with that count),
//   RecognizeRect (any number of times), FreeRecognitionResults,
//   DestroyRecognizerSession, DestroyRecognizer.
// A session must not outlive its recogniser. A recogniser may serve several
// sessions; a session and a result array belong to one thread at a time.
//
// Codes:
//   -1  null handle or argument, model bytes that do not parse as a complete
//       model, a model the recogniser cannot be built from (missing extractor
//       or alphabet, no feature engine, feature count or alphabet length not
//       matching the network), result count not equal to the class count
//   -2  memory for the recogniser, the session, the result items, the
//       feature grid or the network's vectors
//   -3  feature grid of another element type, unknown vectorisation order
//   -7  the session has no engine session
//   other codes of the network build and of the feature engine pass through.
// A failed call leaves its outputs untouched, except that a failed
// AllocRecognitionResults sets the items pointer to null.

class FragmentRecognizer;
class RecognizerSession;

// One class's answer: its character (the alphabet byte sign-extended to 16
// bits, so "0" gives 0x0030) and its score, the largest network output of the
// class and never below 0.
struct RecognitionResult {
  uint16_t label;
  double score;
};

// Item i belongs to class i. The items come from the C heap.
struct RecognitionResults {
  RecognitionResult* items;
  int32_t count;
};

// Parses size bytes at data as a complete pb.Recognizer and builds a
// recogniser from it. On success *out receives the new recogniser; on failure
// *out is left as it was.
int CreateRecognizer(FragmentRecognizer** out, const void* data, int size);

// Destroys the recogniser and sets *handle to null; -1 when handle or *handle
// is null.
int DestroyRecognizer(FragmentRecognizer** handle);

// A new session for the recogniser with a new, empty engine session.
int CreateRecognizerSession(FragmentRecognizer* recognizer, RecognizerSession** out);

// Deletes the session and its engine session and sets *handle to null; -1 when
// handle or *handle is null.
int DestroyRecognizerSession(RecognizerSession** handle);

// Prepares the session for one page (the feature engine's whole-page work).
// The page must be TYP_REAL32; the engine's code is returned.
int SetSessionImage(RecognizerSession* session, const BixImg* image);

// The number of classes of the session's recogniser (not a status code); -1
// for a null session.
int GetRecognizerClassCount(RecognizerSession* session);

// Allocates count result items (contents undefined) and sets results->count.
// -1 for a null results or a count below 1 (nothing allocated); -2 when the
// memory is not there (items set to null).
int AllocRecognitionResults(RecognitionResults* results, int count);

// Classifies the rectangle (x, y, width, height) of the prepared page and
// fills one item per class. The rectangle must lie inside the page; it is
// used as given (not grown by the engine's margin).
int RecognizeRect(RecognitionResults* results, int x, int y, int width, int height,
                  RecognizerSession* session);

// Frees the items; count and pointer are left as they were.
int FreeRecognitionResults(RecognitionResults* results);

// ============================================================================
// Skew detection
// ============================================================================
//
// DetectSkewImage: estimates by how much the text lines of a page are tilted.
// Every row of the page's fast Hough transform (kind HOUGH_FLAT, sums, centred)
// is a projection profile along one slope; the profiles are stretched onto
// 0..255 together and each is scored by its steps between the first and the
// last value >= 200 (a rise of more than 8 adds itself, any other step its
// square). The sharpest local maximum among the rows 1 .. 2w - 3 wins (on a
// plateau its last row; among equal maxima the lowest row).
//   angle     out: the winning slope in radians, atan2(rise + 0.5, run + 0.5)
//             with y growing downwards, so a positive angle means the text
//             lines descend to the right; ImgRotate by the same angle turns
//             the page straight. Level text gives atan2(0.5, w - 0.5), not 0.
//             Written only on success.
//   strength  out, may be null: the winning score divided by the smaller side
//             of the Hough image, min(w + h, 2w - 1). Text pages score 5
//             and more, but blank, speck and photo pages reach 0.7 (up to
//             about 3 on small pages): strength alone does not tell text
//             from non-text (see DetectSkewEvidence's line count).
//   page      one channel of any element type ImgConvert turns into
//             TYP_REAL32 (not 1-bit), samples on the 0..255 scale.
//   flag      must be 0; any other value makes every profile fail.
// Returns IMG_OK; IMG_E_ARGUMENT for a null angle or page, a page without
// pixels, channels or positive size; IMG_E_UNSUPPORTED for more than one
// channel; IMG_E_FAILURE for a flat Hough image (e.g. an all-zero page), no
// candidate row (a page one pixel wide) or a non-zero flag; the code of a
// failing image-library step (allocation, conversion, transform, line
// mapping) as it is; IMG_E_ALLOC when the profiles' own lists cannot grow.
// Notes: the caller works on a copy of at most 150 dpi: the Hough image holds
// (w + h) x (2w - 1) floats plus an 8-bit copy of it. No state survives a
// call; every temporary is freed on every path. Not thread-bound.
int DetectSkewImage(double* angle, double* strength, const BixImg* page, int flag);

// DetectSkewEvidence: DetectSkewImage (flag 0) with the evidence a caller
// weighs before it trusts the estimate.
//   angle, strength  as DetectSkewImage
//   lines     the line-like dips of the winning profile: the text lines (or
//             rules) the estimate rests on. A dip counts when the profile
//             falls at least 24 of its 255 levels below the last high it
//             reached between its first and last value >= 200, and climbs
//             24 levels again before that last value. Dust, specks and smooth
//             pictures leave few or none; a page of text one per line.
// Returns what DetectSkewImage returns; out is written only on success.
struct SkewEvidence {
  double angle;
  double strength;
  int32_t lines;
};
int DetectSkewEvidence(SkewEvidence* out, const BixImg* page);

// Orientation detection
// ============================================================================
//
// Finds the clockwise quarter turns that bring a page upright, in two stages:
// the text direction (rows against columns of a small smoothed copy) decides
// between 0 and 1 quarter turn; the recogniser then classifies the ink
// components of character size on the turned page as upright or upside down,
// and a half turn is added when the upside-down ones are not outnumbered.

// The detector's answer.
//   orientation  clockwise quarter turns 0..3 that bring the page upright
//   confidence   0..99, how clearly the text-direction stage decided
struct Orient {
  int32_t orientation;
  int32_t confidence;
};

// DetectOrientationImage
//   result  receives both fields on success
//   page    TYP_UINT8 image with any number of channels (their mean is used)
//   dpiX, dpiY  the page's resolution; values not above 0 mean none (the page
//           is then taken as 150 dpi for the text direction, as 300 dpi for
//           the component size limits)
// Returns 0; the page's validity code for an invalid descriptor; -3 for a page
// of another element type; -1 for a null result; the code of a failing image
// step; the recogniser's code when the embedded model cannot be built or
// classification fails (the record then holds the text-direction result, but
// only a success makes it an answer). Memory running out anywhere, for an
// image, a list or the recogniser, is IMG_E_ALLOC (-2).
// Notes: the page is never enlarged; components are 8-connected ink (value
// below 128) not touching the outermost rows and columns, 11..50 x 13..50
// pixels at 300 dpi and below; with fewer than 3 of them, or with no
// component voting upright or upside down, the text direction stands. Safe to
// call from several threads at once (the model is decoded once per process).
int DetectOrientationImage(Orient* result, const BixImg* page, double dpiX, double dpiY);

// DetectOrientationEvidence: DetectOrientationImage with the evidence behind
// its answer, for callers that abstain on weak or contradictory evidence.
//   direction  -1: measured by the text-direction stage; 0 (lines across) or
//              1 (lines down): taken as given, when the caller has stronger
//              line evidence than the stage (the confidence is then 0)
//   out->result      what DetectOrientationImage answers for that direction
//   out->direction   the text direction used, 0 or 1
//   out->confidence  the text-direction stage's confidence, 0..99
//   out->components  ink components of character size on the turned page
//   out->votes       the recogniser's votes: neither, upright, upside down
//                    (all 0 when fewer than 3 components, or without a
//                    trained model)
// Returns what DetectOrientationImage returns; -1 for a null out or a
// direction outside -1..1.
struct OrientEvidence {
  Orient result;
  int32_t direction;
  int32_t confidence;
  int32_t components;
  int32_t votes[3];
};
int DetectOrientationEvidence(OrientEvidence* out, const BixImg* page, double dpiX, double dpiY, int direction);

#endif  // BIXRECTXT_H
