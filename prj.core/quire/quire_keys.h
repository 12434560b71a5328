// The keys of the job text and the defaults the library reads for them: the
// one list that the library, the desktop program, the benchmarks and the tests
// build and read jobs with. A key path joins a group and its member with "/",
// e.g. std::string(QuireKeys::kPreprocOptions) + "/" + QuireKeys::kDeskewImage.
#ifndef QUIRE_KEYS_H
#define QUIRE_KEYS_H

#include <string>

// Key names of the job text and the defaults of its readers.
namespace QuireKeys {
constexpr const char* kInputImagePath = "inputImagePath";
constexpr const char* kOutputPdfaPath = "outputPdfaPath";
constexpr const char* kOutputImagePath = "outputImagePath";
constexpr const char* kMultithread = "multithread";
constexpr const char* kNumThreads = "numThreads";

constexpr const char* kPdfaOptions = "pdfaOptions";
constexpr const char* kVersion = "version";
constexpr int kDefaultVersion = 1;
constexpr const char* kTitle = "title";
constexpr const char* kSubject = "subject";
constexpr const char* kAuthor = "author";
constexpr const char* kKeywords = "keywords";
constexpr const char* kImageQuality = "imageQuality";
constexpr int kDefaultImageQuality = 80;
constexpr const char* kMaskFormat = "maskFormat";
constexpr const char* kDefaultMaskFormat = "tiff";

constexpr const char* kOcrOptions = "ocrOptions";
constexpr const char* kOcrProxy = "ocrProxy";
constexpr const char* kLanguage = "language";
constexpr const char* kDefaultLanguage = "eng";

constexpr const char* kPreprocOptions = "preprocOptions";
constexpr const char* kDownscaleImage = "downscaleImage";
constexpr const char* kDeskewImage = "deskewImage";
constexpr const char* kCropMargins = "cropMargins";
constexpr const char* kPatchMargins = "patchMargins";
constexpr const char* kNormalizeImage = "normalizeImage";
constexpr const char* kOrientImage = "orientImage";
constexpr bool kDefaultPreprocSwitch = true;  // the six switches above
constexpr const char* kSkipBlankImage = "skipBlankImage";
constexpr bool kDefaultSkipBlankImage = false;

constexpr const char* kSplitOptions = "splitOptions";
constexpr const char* kSplitScheme = "splitScheme";

// The key path of a member of a group: "group/key".
inline std::string Path(const char* group, const char* key) { return std::string(group) + "/" + key; }
}  // namespace QuireKeys

#endif  // QUIRE_KEYS_H
