// The MQ arithmetic coder of JBIG2 in its encoder form, and the coding
// procedures built on it: integer values, symbol identifiers and generic-region
// bitmaps (template 0, nominal adaptive pixels).
//
// One MqEncoder codes one stream: MqInit, any number of coding calls, MqFlush,
// MqDataSize and MqCopyData, MqRelease.
#ifndef FOLIO_JBIG2_MQ_CODER_H
#define FOLIO_JBIG2_MQ_CODER_H

#include <stdint.h>

#include <memory>
#include <vector>

namespace folio::jbig2 {

// Output grows in chunks of this many bytes; bytes once written never move.
constexpr int kMqChunkSize = 20480;

// The integer coding procedures, each with a context set of its own.
enum MqIntegerProcedure {
  IAAI = 0,
  IADH,
  IADS,
  IADT,
  IADW,
  IAEX,
  IAFS,
  IAIT,
  IARDH,
  IARDW,
  IARDX,
  IARDY,
  IARI,
  kMqIntegerProcedures
};

// A context is one byte: 0..45 is probability state i with MPS 0, 46 + i the
// same state with MPS 1.
struct MqEncoder {
  uint32_t C;
  uint16_t A;
  uint8_t CT;
  uint8_t B;
  int32_t BP;  // bytes produced by BYTEOUT; -1 before the first, which is not output
  std::vector<std::unique_ptr<uint8_t[]>> fullChunks;
  std::unique_ptr<uint8_t[]> currentChunk;
  int32_t position;
  uint8_t genericContexts[65536];
  uint8_t integerContexts[kMqIntegerProcedures][512];
  std::unique_ptr<uint8_t[]> symbolContexts;  // 2^codeLength, made on first use
  int32_t symbolContextCount;
};

// Zeroes every context and starts an empty stream.
void MqInit(MqEncoder* mq);
// Codes one binary decision (bit 0 or 1) in contexts[context].
void MqEncodeDecision(MqEncoder* mq, int context, uint8_t* contexts, int bit);
// Carry propagation, bit stuffing and byte output of the code register.
void MqByteOut(MqEncoder* mq);
// Appends byte B to the output.
void MqEmit(MqEncoder* mq);
// Ends the stream; the coded data then ends with 0xFF 0xAC.
void MqFlush(MqEncoder* mq);

// Codes value (|value| <= 2000000000) with the given procedure's contexts.
void MqEncodeInteger(MqEncoder* mq, int procedure, int value);
// Codes the out-of-band value of the procedure.
void MqEncodeOob(MqEncoder* mq, int procedure);
// Codes symbolId in codeLength bits; codeLength 0 codes nothing.
void MqEncodeSymbolId(MqEncoder* mq, int codeLength, int symbolId);
// Codes a packed bitmap (rows of ceil(width / 32) native 32-bit words, pixel x
// in bit 31 - x % 32 of word x / 32, 1 = black) as a generic region with
// template 0 and the nominal adaptive pixels. Returns the row size in bytes.
int MqEncodeGenericBitmap(MqEncoder* mq, const uint32_t* rows, int width, int height);

// Bytes produced so far.
int MqDataSize(const MqEncoder* mq);
// Copies MqDataSize bytes to destination, in order.
void MqCopyData(const MqEncoder* mq, uint8_t* destination);
// Frees the output and the symbol-identifier contexts.
void MqRelease(MqEncoder* mq);

}  // namespace folio::jbig2

#endif  // FOLIO_JBIG2_MQ_CODER_H
