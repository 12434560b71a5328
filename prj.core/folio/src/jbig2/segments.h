// JBIG2 segment headers and the streams of the encoder: the global stream with
// the shared symbol dictionary and one stream per page (embedded form, or the
// stand-alone sequential file form).
#ifndef FOLIO_JBIG2_SEGMENTS_H
#define FOLIO_JBIG2_SEGMENTS_H

#include <stdint.h>

#include <vector>

namespace folio::jbig2 {

// Segment types the encoder writes.
enum Jbig2SegmentType {
  SEG_SYMBOL_DICTIONARY = 0,
  SEG_IMMEDIATE_TEXT_REGION = 6,
  SEG_IMMEDIATE_GENERIC_REGION = 38,
  SEG_PAGE_INFORMATION = 48,
  SEG_END_OF_PAGE = 49,
  SEG_END_OF_FILE = 51
};

struct Jbig2SegmentHeader {
  uint32_t number;
  int32_t type;
  bool deferredNonRetain;
  int32_t retentionBits;             // low 5 bits
  std::vector<uint32_t> referredTo;  // at most 4
  uint32_t pageAssociation;
  int32_t dataLength;
};

// Size in bytes of the header as WriteSegmentHeader writes it.
int SegmentHeaderSize(const Jbig2SegmentHeader* header);
// Writes the header (big-endian, short form) to destination and returns the
// bytes written.
int WriteSegmentHeader(const Jbig2SegmentHeader* header, uint8_t* destination);

// Big-endian stores.
void PutBigEndian32(uint8_t* destination, uint32_t value);
void PutBigEndian16(uint8_t* destination, uint16_t value);

// The 8-byte signature that opens a stand-alone JBIG2 file.
extern const uint8_t kJbig2FileSignature[8];

}  // namespace folio::jbig2

#endif  // FOLIO_JBIG2_SEGMENTS_H
