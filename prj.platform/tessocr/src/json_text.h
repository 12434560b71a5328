// The JSON text of the plug-in's reply.
#ifndef TESSOCR_JSON_TEXT_H
#define TESSOCR_JSON_TEXT_H

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

namespace tessocr {

// The JSON text of a value on one line, with UTF-8 text as it is. Throws
// std::bad_alloc when memory runs out on the way. Json::writeString writes
// into a string stream that only marks itself bad when it cannot grow, and
// gives back the text cut short: this stream throws instead.
inline std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream text;
  text.exceptions(std::ios::badbit);
  writer->write(value, &text);
  return text.str();
}

}  // namespace tessocr

#endif
