// The plug-in's request text for the tests (the image paths and the
// language), and the region images they ask about.
#ifndef TESSOCR_TESTS_OCR_REQUEST_H
#define TESSOCR_TESTS_OCR_REQUEST_H

#include <json/json.h>
#include <leptonica/allheaders.h>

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

// Writes a rectangle of a scanned page to path as an 8-bit grey TIFF
// without resolution, as the conversion library writes its regions; false
// when the page cannot be read or the region written.
inline bool WriteGreyRegion(const char* page, int left, int top, int width, int height,
                            const std::string& path) {
  PIX* scan = pixRead(page);
  if (scan == nullptr) return false;
  BOX* box = boxCreate(left, top, width, height);
  PIX* clip = pixClipRectangle(scan, box, nullptr);
  PIX* grey = pixConvertTo8(clip, 0);
  pixSetResolution(grey, 0, 0);
  const bool written = grey != nullptr && pixWrite(path.c_str(), grey, IFF_TIFF) == 0;
  pixDestroy(&grey);
  pixDestroy(&clip);
  boxDestroy(&box);
  pixDestroy(&scan);
  return written;
}

#endif
