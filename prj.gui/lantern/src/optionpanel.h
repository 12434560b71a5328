// The option panel of the main window: the compression and OCR options in
// the property tree, their values kept in the settings between runs, and the
// job options they give.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "quire_keys.h"

class DesktopOption;
class QObject;
class QtTreePropertyBrowser;

// Settings key prefixes of the two groups; the option's label follows.
inline constexpr const char* kCompressionOptionsPrefix = "DesktopOptions/CompressionOptions/";
inline constexpr const char* kOcrOptionsPrefix = "DesktopOptions/OcrOptions/";

// Job keys and values the panel's options write.
inline const QString kOcrProxyKey = QString::fromStdString(QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kOcrProxy));
inline const QString kOcrLanguageKey =
    QString::fromStdString(QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kLanguage));
inline constexpr const char* kOcrProxyName = "tessocr";

// Creates the property manager and editor factory (children of `owner`),
// the groups "Compression Setting" and "OCR Setting" with their options in
// display order, and shows them in `browser`. The OCR languages offered are
// those of `languageCodes` that have a name; without one the OCR group is
// disabled. The options are appended to the two lists, which own them.
void buildOptionPanel(QtTreePropertyBrowser* browser, QObject* owner, const QStringList& languageCodes,
                      QList<DesktopOption*>& compressionOptions, QList<DesktopOption*>& ocrOptions);

// The settings key of an option of a group.
QString optionSettingsKey(const char* prefix, const DesktopOption* option);

// Sets every option found in the settings to its stored value (compression
// group first, then OCR); options without a stored value keep theirs.
void restoreOptionValues(const QList<DesktopOption*>& compressionOptions,
                         const QList<DesktopOption*>& ocrOptions);

// Writes every option's current value to the settings.
void saveOptionValues(const QList<DesktopOption*>& compressionOptions,
                      const QList<DesktopOption*>& ocrOptions);

// Returns every option to its default.
void resetOptionValues(const QList<DesktopOption*>& compressionOptions,
                       const QList<DesktopOption*>& ocrOptions);
