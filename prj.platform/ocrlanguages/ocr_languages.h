// The OCR engine's installation as the option panel sees it: the folder of
// its language data and the names of the language files in it.
//
// On Windows the installer records its folder under the "Tesseract-OCR" key;
// here the folder comes from, in this order:
//   1. the setting "Tesseract-OCR/Path" (default QSettings): the engine's
//      installation folder, whose "tessdata" subfolder holds the data;
//   2. the environment variable TESSDATA_PREFIX: the data folder itself, as
//      the engine reads it;
//   3. the folder Debian's packages install the data into.
#pragma once

#include <QString>
#include <QStringList>

// The settings key of the installation folder.
inline constexpr const char* kTesseractPathKey = "Tesseract-OCR/Path";

// The language data folder, or an empty text when none of the places above
// names an existing folder.
QString tessdataFolder();

// The name patterns of language files on this platform: "*.lm" as the
// Windows installation has them, and on Linux also "*.traineddata", which is
// what Debian ships.
QStringList ocrLanguageFilePatterns();

// The plain files of the folder matching the patterns, in listing order
// (unsorted); empty for a missing folder.
QStringList ocrLanguageFiles(const QString& folder);
