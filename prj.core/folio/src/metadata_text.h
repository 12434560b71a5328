// Text helpers of the document metadata: the XMP date form, XML escaping,
// cleaning of caller text and time-based identifiers.
#ifndef FOLIO_METADATA_TEXT_H
#define FOLIO_METADATA_TEXT_H

#include <string>

namespace folio {

// Turns a PDF date "D:YYYYMMDDHHmmSS+hh'mm'" into the XMP form
// "YYYY-MM-DDTHH:mm:SS+hh:mm". Without a zone part the text ends after the
// seconds; a "Z" zone gives "Z".
std::string XmpDateFromPdfDate(const std::string& pdfDate);

// Escapes the characters that XML gives a meaning in text and attributes,
// and the carriage return, which XML would read as a line feed.
std::string XmlEscape(const std::string& text);

// Makes caller text fit for both the Info dictionary and the XMP packet, so
// that the two hold the same text: invalid UTF-8 and the non-characters
// U+FFFE and U+FFFF, which XML 1.0 cannot carry, become U+FFFD; control
// characters that XML 1.0 cannot carry, and DEL, become spaces.
std::string CleanInfoText(const std::string& text);

// True when the text holds only 7-bit characters.
bool IsAscii(const std::string& text);

// The 36-character lower-case text of a new time-based UUID.
std::string NewUuidText();

// The text between the first startMarker that has an endMarker after it and
// that endMarker; empty when no pair matches.
std::string TextBetween(const std::string& text, const std::string& startMarker,
                        const std::string& endMarker);

}  // namespace folio

#endif
