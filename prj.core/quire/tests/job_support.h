// Helpers of the job tests: building a job text, running it through the C
// interface with a recording callback, and the outside PDF tools.
#ifndef QUIRE_TESTS_JOB_SUPPORT_H
#define QUIRE_TESTS_JOB_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "outside_tools.h"
#include "quire.h"
#include "quire_keys.h"

namespace jobtest {

inline std::string TestData(const std::string& name) { return std::string(LANTERN_TESTDATA) + "/" + name; }

using lanterntest::CommandResult;
using lanterntest::HaveTool;
using lanterntest::Quote;
using lanterntest::RunCommand;
using lanterntest::ScratchDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A job text built with the interface's own option functions.
class Job {
 public:
  Job() : buffer_(1 << 20, '\0') {}
  Job& set(const std::string& key, const std::string& value) {
    EXPECT_EQ(0, QuireSetOption(key.c_str(), value.c_str(), &buffer_[0], static_cast<int>(buffer_.size())));
    return *this;
  }
  Job& input(const std::string& path) {
    EXPECT_EQ(0, QuireAppendOptionListItem(QuireKeys::kInputImagePath, path.c_str(), &buffer_[0],
                                           static_cast<int>(buffer_.size())));
    return *this;
  }
  // Switches every preprocessing step off.
  Job& plain() {
    for (const char* key : {QuireKeys::kDownscaleImage, QuireKeys::kDeskewImage, QuireKeys::kCropMargins, QuireKeys::kPatchMargins,
                            QuireKeys::kNormalizeImage, QuireKeys::kOrientImage, QuireKeys::kSkipBlankImage})
      set(QuireKeys::Path(QuireKeys::kPreprocOptions, key), "false");
    return *this;
  }
  const char* text() const { return buffer_.c_str(); }

 private:
  std::string buffer_;
};

// What a job sent to its callback.
struct Recording {
  std::vector<std::pair<int, std::string>> messages;  // type and text, progress left out
  std::vector<int> percents;                          // of every progress message
  int cancelAfterLoads = -1;                          // sets the cancel byte at that many "Loading" lines
  int loads = 0;
  std::string cancelAt;  // sets the cancel byte at this message
  std::mutex mutex;      // the library never calls from two threads at once; this checks that

  bool has(int type, const std::string& text) const {
    for (const auto& m : messages)
      if (m.first == type && m.second == text) return true;
    return false;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& m : messages)
      if (m.second.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
};

inline void Record(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  auto* recording = static_cast<Recording*>(user);
  std::unique_lock<std::mutex> lock(recording->mutex, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock()) << "the callback was entered by two threads at once";
  if (type == 3) {
    recording->percents.push_back(percent);
    return;
  }
  recording->messages.emplace_back(type, text ? text : "");
  if (!recording->cancelAt.empty() && recording->cancelAt == recording->messages.back().second) *cancel = 1;
  if (std::string(text ? text : "").compare(0, 17, "Loading the image") == 0 &&
      ++recording->loads == recording->cancelAfterLoads)
    *cancel = 1;
}

// Checks a written PDF with qpdf, the PDF/A subset checker and a render.
inline void ExpectValidPdfA(const std::string& pdf, const std::string& level) {
  ASSERT_TRUE(Exists(pdf)) << pdf;
  lanterntest::ExpectQpdfAndPdfaCheck(pdf, "--level " + level);
  if (HaveTool("pdftoppm")) {
    CommandResult render = RunCommand("pdftoppm -r 10 -gray " + Quote(pdf) + " 2>&1 >/dev/null");
    EXPECT_EQ(0, render.status) << render.out;
    EXPECT_EQ("", render.out);  // no syntax or stream errors
  }
}

// pdfimages -list as rows of (page, type, width, height, enc).
struct ListedImage {
  int page;
  std::string type;
  int width;
  int height;
  std::string enc;
  bool operator==(const ListedImage& o) const {
    return page == o.page && type == o.type && width == o.width && height == o.height && enc == o.enc;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ListedImage& i) {
  return out << "{" << i.page << " " << i.type << " " << i.width << "x" << i.height << " " << i.enc << "}";
}

inline std::vector<ListedImage> ListImages(const std::string& pdf) {
  std::vector<ListedImage> images;
  std::istringstream lines(RunCommand("pdfimages -list " + Quote(pdf) + " 2>/dev/null").out);
  std::string line;
  int row = 0;
  while (std::getline(lines, line)) {
    if (row++ < 2) continue;  // heading and rule
    std::istringstream fields(line);
    ListedImage image;
    int num;
    std::string color;
    int comp, bpc;
    fields >> image.page >> num >> image.type >> image.width >> image.height >> color >> comp >> bpc >>
        image.enc;
    if (fields) images.push_back(image);
  }
  return images;
}

// The page sizes "W x H" in points from pdfinfo, one per page.
inline std::vector<std::string> PageSizes(const std::string& pdf) {
  std::vector<std::string> sizes;
  std::istringstream lines(RunCommand("pdfinfo -f 1 -l 9999 " + Quote(pdf) + " 2>/dev/null").out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 5, "Page ") != 0 || line.find(" size:") == std::string::npos) continue;
    size_t start = line.find(':') + 1;
    start = line.find_first_not_of(' ', start);
    size_t end = line.find(" pts");
    sizes.push_back(line.substr(start, end - start));
  }
  return sizes;
}

}  // namespace jobtest

#endif
