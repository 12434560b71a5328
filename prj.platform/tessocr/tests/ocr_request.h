// The plug-in's request text for the tests: the image paths and the language.
#ifndef TESSOCR_TESTS_OCR_REQUEST_H
#define TESSOCR_TESTS_OCR_REQUEST_H

#include <json/json.h>

#include <string>
#include <vector>

inline std::string OcrRequestText(const std::vector<std::string>& paths, const std::string& language) {
  Json::Value request(Json::objectValue);
  request["imagePath"] = Json::Value(Json::arrayValue);
  for (const auto& p : paths) request["imagePath"].append(p);
  request["language"] = language;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, request) + "\n";
}

#endif
