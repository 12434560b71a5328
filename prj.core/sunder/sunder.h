// The image splitting library: a page is split into layers (bi-level masks
// with colour images) by a split scheme chosen by name.
//
// Every entry point returns 0 (SunderGetLayerCount: the count) or a negative
// code: -1 bad argument, -2 allocation failure, -3 not supported by the
// scheme, -4 null splitter or failing scheme, -7 library not initialised or
// no scheme selected. Image library codes pass through unchanged. No
// exception leaves them: memory that runs out anywhere in a call is -2.
#ifndef SUNDER_H
#define SUNDER_H

#include <stdint.h>

#include "bix_image.h"

// One layer of a split page. The mask is a one-channel 8-bit image of the
// layer's rectangle, 0 where the layer's colour is painted and 255 elsewhere;
// the image holds the colour and may be smaller than the rectangle (down to a
// single pixel), stretched over it. Records handed out by SunderGetLayer share
// the splitter's pixels and stay valid until its layers are cleared.
typedef struct SplitLayer {
  BixImg mask;
  BixImg image;
  int32_t x;  // rectangle on the page, in page pixels, y down from the top
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t kind;  // 0 whole page, 1 background, 2 foreground
#ifdef __cplusplus
  SplitLayer();
#endif
} SplitLayer;

enum SplitLayerKind { SPLIT_LAYER_PAGE = 0, SPLIT_LAYER_BACKGROUND = 1, SPLIT_LAYER_FOREGROUND = 2 };

#ifdef __cplusplus
class Splitter;
extern "C" {
#else
typedef struct Splitter Splitter;
#endif

// Sets the library's initialised flag; -7 when it is already set.
int SunderInitialize(void);
// Clears the flag; -7 when it was not set. Live splitters are left alone.
int SunderTerminate(void);
// Stores a new splitter without a scheme in *out.
int SunderCreateSplitter(Splitter** out);
// Destroys *handle with its scheme and layers and nulls it; -4 when *handle is null.
int SunderDestroySplitter(Splitter** handle);
// "splitScheme" selects a scheme by name ("" releases it); every other name is
// handed to the selected scheme, which stores the value as text and reads it
// when a page is split. A text that does not begin with a valid item of the
// option's type ("yes" for a bool, letters or an out-of-range number for a
// number) takes the option's default; nothing reports it.
int SunderSetOption(Splitter* splitter, const char* name, const char* value);
// Replaces the splitter's layers by those of page (dpiX, dpiY: its resolution).
int SunderSplit(Splitter* splitter, const BixImg* page, double dpiX, double dpiY);
int SunderGetLayerCount(Splitter* splitter);
// Copies the record of layer index into dst; the pixels stay the splitter's.
int SunderGetLayer(Splitter* splitter, SplitLayer* dst, int index);
// Frees the images of every layer and empties the list.
int SunderClearLayers(Splitter* splitter);

#ifdef __cplusplus
}  // extern "C"

#include <string>
#include <vector>

// The first white-space-delimited word of text ("" for blank text).
std::string GetFirstToken(const std::string& text);

// The pieces of text between delimiters, empty pieces left out, each reduced
// to its first word (a piece of blanks only gives an empty word).
std::vector<std::string> SplitString(const std::string& text, char delimiter);
#endif

#endif  // SUNDER_H
