// The recogniser model carried in the program as base64 text, and its decoder.
#ifndef BIXRECTXT_EMBEDDED_MODEL_H
#define BIXRECTXT_EMBEDDED_MODEL_H

#include <string>
#include <vector>

namespace bixrectxt {

// Standard base64 decoding into *out (emptied first). The first '=' ends the
// input; nothing behind it is read. A last group of n characters (n = 1, 2, 3)
// gives n - 1 bytes. Characters outside the alphabet are read as position 0.
void DecodeBase64(std::vector<char>* out, const std::string& text);

// *out receives a copy of the decoded embedded model (a serialized
// pb.Recognizer). The text is decoded once per process, on the first call;
// concurrent first calls wait for that one decoding.
void LoadEmbeddedModel(std::vector<char>* out);

// Whether the embedded weights come from a training run. The model carried
// today holds seeded random weights of the right layout (so that loading,
// size checks and the recogniser's arithmetic are real); its votes say
// nothing about a page, so the orientation detector does not act on them.
bool EmbeddedModelIsTrained();

// How many times this process decoded the embedded text (0 or 1).
int EmbeddedModelDecodeCount();

// The embedded base64 text as it is compiled into the library.
std::string EmbeddedModelText();

}  // namespace bixrectxt

#endif  // BIXRECTXT_EMBEDDED_MODEL_H
