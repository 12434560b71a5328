// JBIG2 segment headers and big-endian fields.
#include "segments.h"

#include <arpa/inet.h>
#include <string.h>

namespace folio::jbig2 {

const uint8_t kJbig2FileSignature[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// htonl puts the most significant byte first whatever the host order, and memcpy allows an
// unaligned destination; 0x01020304 is written as 01 02 03 04.
void PutBigEndian32(uint8_t* destination, uint32_t value) {
  const uint32_t be = htonl(value);
  memcpy(destination, &be, 4);
}

void PutBigEndian16(uint8_t* destination, uint16_t value) {
  const uint16_t be = htons(value);
  memcpy(destination, &be, 2);
}

namespace {
// Referred-to segment numbers are as wide as this segment's own number needs.
int ReferredNumberSize(uint32_t number) { return number <= 256 ? 1 : number <= 65536 ? 2 : 4; }
// A page number of 256 or more does not fit one byte, so the header then takes a four-byte page
// field and sets flag bit 0x40.
bool LongPageAssociation(uint32_t page) { return page >= 256; }
}  // namespace

// The 11 bytes are the number (4), flags (1), referral count and retention (1), a one-byte page
// (1) and the data length (4); segment 300 referring to two segments on page 1 gives 11 + 2 * 2 =
// 15.
int SegmentHeaderSize(const Jbig2SegmentHeader* h) {
  return 11 + static_cast<int>(h->referredTo.size()) * ReferredNumberSize(h->number) +
         (LongPageAssociation(h->pageAssociation) ? 3 : 0);
}

// Writes the fields in the order SegmentHeaderSize counts them and returns that same count, so
// destination must hold at least that many bytes.
int WriteSegmentHeader(const Jbig2SegmentHeader* h, uint8_t* destination) {
  uint8_t* p = destination;
  PutBigEndian32(p, h->number);
  p += 4;
  const bool longPage = LongPageAssociation(h->pageAssociation);
  *p++ = static_cast<uint8_t>((h->type & 0x3F) | (longPage ? 0x40 : 0) | (h->deferredNonRetain ? 0x80 : 0));
  *p++ = static_cast<uint8_t>((h->referredTo.size() << 5) | (h->retentionBits & 0x1F));
  const int refSize = ReferredNumberSize(h->number);
  for (uint32_t ref : h->referredTo) {
    if (refSize == 1) {
      *p++ = static_cast<uint8_t>(ref);
    } else if (refSize == 2) {
      PutBigEndian16(p, static_cast<uint16_t>(ref));
      p += 2;
    } else {
      PutBigEndian32(p, ref);
      p += 4;
    }
  }
  if (longPage) {
    PutBigEndian32(p, h->pageAssociation);
    p += 4;
  } else {
    *p++ = static_cast<uint8_t>(h->pageAssociation);
  }
  PutBigEndian32(p, static_cast<uint32_t>(h->dataLength));
  p += 4;
  return static_cast<int>(p - destination);
}

}  // namespace folio::jbig2
