// The default OCR plug-in of the conversion library, built on Tesseract.
#ifndef LANTERN_TESSOCR_H
#define LANTERN_TESSOCR_H

#ifdef __cplusplus
extern "C" {
#endif

/* OcrRecognize: recognises the words of one or more image files.
 *   request    NUL-terminated JSON text {"imagePath":[...],"language":"eng"}
 *   reply      buffer for the JSON reply; always NUL-terminated inside it
 *   replySize  size of the reply buffer in bytes
 * The reply holds one member per image path (keyed by the path text exactly as
 * requested), each an array of words [language, [x0, y0, x1, y1, height], text]:
 * the start and end of the line through the middle of the word and the word's
 * height, in pixels of that image, y measured down from the top.
 * Words that do not fit into the buffer are left out; the reply stays valid JSON.
 * Returns 0 on success, -1 for a malformed request or a buffer too small for
 * "{}", -2 when the data of the language, or of any one of several languages
 * joined by "+", is not installed, or the language is empty or not a
 * language name (the reply is then "{}"), -4 when memory ran out on the
 * way, for an image, for reading the language data or inside the engine
 * (the reply is then "{}"; memory
 * that ran out for Leptonica on another thread while the call ran counts
 * too); an image that cannot be read gets no member. Recognition runs on
 * the calling thread: Tesseract's own parallel loops are kept from starting
 * teams of their own. */
int OcrRecognize(const char* request, char* reply, int replySize);

/* OcrCancelCheck: the caller's stop test, called with the caller's context;
 * a non-zero answer stops the recognition. */
typedef int (*OcrCancelCheck)(void* context);

/* OcrRecognizeCancellable: OcrRecognize with a stop test. The test is asked
 * before each image and, while an image is recognised, after each word
 * (Tesseract's cancel hook), so that a caller's stop ends the call within a
 * moment instead of after the whole page. Request, reply and results are
 * those of OcrRecognize; a stopped call returns -3 with a reply that holds
 * the images finished before the stop (still valid JSON). A null test makes
 * it OcrRecognize. The test runs on the calling thread. */
int OcrRecognizeCancellable(const char* request, char* reply, int replySize, OcrCancelCheck cancel,
                            void* context);

#ifdef __cplusplus
}
#endif

#endif
