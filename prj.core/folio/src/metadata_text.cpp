#include "metadata_text.h"

#include <utf8.h>
#include <uuid/uuid.h>

#include <cstdio>

namespace folio {

std::string XmpDateFromPdfDate(const std::string& pdfDate) {
  char skip[4] = {0, 0, 0, 0};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sign = '\0';
  int zoneHours = 0, zoneMinutes = 0;
  char skip2 = 0, skip3 = 0;
  std::sscanf(pdfDate.c_str(), "%c%c%4d%2d%2d%2d%2d%2d%c%2d%c%2d%c", &skip[0], &skip[1], &year, &month, &day,
              &hour, &minute, &second, &sign, &zoneHours, &skip2, &zoneMinutes, &skip3);
  char out[32] = {0};
  if (sign == 'Z') {
    // UTC written as "Z" has no hour and minute part after it.
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
  } else {
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day, hour, minute,
                  second, sign, zoneHours, zoneMinutes);
  }
  return std::string(out);
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        // XML reads a bare carriage return as a line feed; as a character
        // reference it stays what the Info entry holds.
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CleanInfoText(const std::string& text) {
  std::string valid;
  if (utf8::is_valid(text.begin(), text.end())) {
    valid = text;
  } else {
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
  }
  // DEL is a control character too, and has no character in the encoding
  // of an Info byte string. U+FFFE and U+FFFF are not characters at all:
  // XML 1.0 allows them nowhere, not even as character references.
  std::string clean;
  clean.reserve(valid.size());
  for (auto it = valid.begin(); it != valid.end();) {
    const auto from = it;
    const uint32_t code = utf8::next(it, valid.end());
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7F) {
      clean += ' ';
    } else if (code == 0xFFFE || code == 0xFFFF) {
      utf8::append(0xFFFD, std::back_inserter(clean));
    } else {
      clean.append(from, it);
    }
  }
  return clean;
}

bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}

std::string NewUuidText() {
  // A time-based UUID; without the uuidd daemon libuuid cannot promise
  // uniqueness across processes, but its clock sequence and node still make
  // a usable identifier, and an empty identifier is never acceptable.
  uuid_t id;
  uuid_generate_time(id);
  char text[37] = {0};
  uuid_unparse_lower(id, text);
  return std::string(text);
}

std::string TextBetween(const std::string& text, const std::string& startMarker,
                        const std::string& endMarker) {
  std::size_t start = text.find(startMarker);
  while (start != std::string::npos) {
    const std::size_t from = start + startMarker.size();
    const std::size_t end = text.find(endMarker, from);
    if (end != std::string::npos) return text.substr(from, end - from);
    start = text.find(startMarker, from);
  }
  return std::string();
}

}  // namespace folio
