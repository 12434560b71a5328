// Numbers in content streams, always in the C locale whatever the process
// locale says.
#ifndef FOLIO_PDF_NUMBERS_H
#define FOLIO_PDF_NUMBERS_H

#include <charconv>
#include <string>

namespace folio {

// The largest magnitude of a real number in a PDF/A-1 file's content (the
// PDF 1.4 implementation limit); PDF/A-2 takes it as well.
constexpr double kLargestReal = 32767.0;

// Up to six significant digits, trailing zeros dropped (printf's %g).
inline std::string NumberG(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

// Fixed notation with six decimals (printf's %f).
inline std::string NumberF(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace folio

#endif
