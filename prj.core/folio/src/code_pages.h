// Windows code pages of the invisible text layer.
#ifndef FOLIO_CODE_PAGES_H
#define FOLIO_CODE_PAGES_H

#include <cstdint>

namespace folio {
// Row i holds the characters of bytes 0x80..0xFF of "Windows-125i".
extern const uint16_t kCodePageTable[9][128];
}  // namespace folio

#endif
