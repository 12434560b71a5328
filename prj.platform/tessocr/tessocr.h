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
 * height, in pixels of that image, y measured down from the top. A word's
 * language is the one Tesseract recognised it in, by Tesseract's code: one
 * member of a "+"-joined list ("rus" of "eng+rus"), "deu" where "ger" was
 * asked for.
 * Words that do not fit into the buffer are left out; the reply stays valid
 * JSON, and the result is the number of words left out (OcrRecognizeStreamed
 * leaves none out).
 * Returns 0 on success, -1 for a malformed request or a buffer too small for
 * "{}", -2 when the data of the language, or of any one of several languages
 * joined by "+", is not installed, or the language is empty or not a
 * language name (the reply is then "{}"), -5 when the language text is
 * longer than the 64 bytes the plug-in takes (the reply is then "{}"),
 * -4 when memory ran out on the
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

/* OcrReplyWriter: takes the next piece of the reply text, length bytes
 * without a terminator, for the caller's context. Returns 0 when it took
 * the piece, non-zero when it could not (memory ran out): the plug-in then
 * sends nothing more and returns -4. */
typedef int (*OcrReplyWriter)(void* context, const char* text, int length);

/* OcrRecognizeStreamed: OcrRecognizeCancellable whose reply goes to the
 * caller's writer, in pieces that together make the reply text, instead of
 * into a buffer of a fixed size: a page of any number of words is answered
 * whole. Request, reply text, stop test and results are those of
 * OcrRecognizeCancellable (a null test never stops it); a positive result,
 * words left out, does not occur. The writer is called on the calling
 * thread, with the whole reply ("{}" on a refusal) before the call returns. */
int OcrRecognizeStreamed(const char* request, OcrReplyWriter write, void* writeContext, OcrCancelCheck cancel,
                         void* cancelContext);

#ifdef __cplusplus
}
#endif

#endif
