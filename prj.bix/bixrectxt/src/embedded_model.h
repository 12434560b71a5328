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

// Whether the embedded weights come from a training run (train/train_model.sh
// rebuilds them). The orientation detector acts on the recogniser's votes
// only then; a model of the right layout with untrained weights would turn
// pages at random.
bool EmbeddedModelIsTrained();

// How many times this process decoded the embedded text (0 or 1).
int EmbeddedModelDecodeCount();

// The embedded base64 text as it is compiled into the library.
std::string EmbeddedModelText();

}  // namespace bixrectxt

#endif  // BIXRECTXT_EMBEDDED_MODEL_H
