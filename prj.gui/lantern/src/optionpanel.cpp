/*
 * Builds the compression and OCR option groups in the property tree and moves their values to and
 * from the settings. buildOptionPanel must run first: it fills the two option lists that the
 * restore, save and reset functions then walk, compression list before OCR list. Each option's
 * settings key is its group's prefix followed by its property name. Choice options get their shown
 * names and their value list as two lists built in the same order, so an index means the same
 * entry in both.
 */
#include "optionpanel.h"

#include <QCoreApplication>
#include <QSettings>

#include "desktopoption.h"
#include "qttreepropertybrowser.h"
#include "qtvariantproperty.h"

namespace {
// The job key path of an option of the panel.
QString KeyPath(const char* group, const char* key) { return QString::fromStdString(QuireKeys::Path(group, key)); }

// Translates in the "Lantern" context, so the panel's texts share the main window's translations.
QString tr(const char* text) { return QCoreApplication::translate("Lantern", text); }

// The list order set here is the order in which the options are visited. The value list is set
// only when one is given, so the plain on/off options get none.
void addOption(QList<DesktopOption*>& list, QtProperty* group, DesktopOption* option,
               const QList<QVariant>& values = {}) {
  list.append(option);
  group->addSubProperty(option->property());
  if (!values.isEmpty()) option->setValueList(values);
}
}  // namespace

void buildOptionPanel(QtTreePropertyBrowser* browser, QObject* owner, const QStringList& languageCodes,
                      QList<DesktopOption*>& compressionOptions, QList<DesktopOption*>& ocrOptions) {
  // Both are children of `owner` and are deleted with it.
  auto* manager = new QtVariantPropertyManager(owner);
  auto* factory = new QtVariantEditorFactory(owner);
  browser->setFactoryForManager(manager, factory);

  const QStringList compressionNames{tr("Halvorn Color"), tr("Black & White"), tr("Original")};
  // The third choice, "Original", maps to an empty QVariant.
  const QList<QVariant> compressionValues{QString("splitcolor"), QString("splitbinar"), QVariant()};

  QStringList languageNames;
  QList<QVariant> languageValues;
  // A code without a name is dropped from both lists together, which keeps names and values
  // aligned: codes {"eng", "abc"} where only "eng" has a name give one entry in each list.
  for (const QString& code : languageCodes) {
    const QString name = ocrLanguageName(code);
    if (name.isEmpty()) continue;
    languageNames.append(name);
    languageValues.append(code);
  }
  // -1 when "eng" is not among the offered languages.
  const int defaultLanguage = languageValues.indexOf(QString("eng"));

  QtVariantProperty* compression =
      manager->addProperty(QtVariantPropertyManager::groupTypeId(), tr("Compression Setting"));
  QtVariantProperty* ocr = manager->addProperty(QtVariantPropertyManager::groupTypeId(), tr("OCR Setting"));
  // With no named language, the whole OCR group is disabled, so OCR cannot be switched on.
  ocr->setEnabled(!languageNames.isEmpty());

  auto& c = compressionOptions;
  addOption(
      c, compression,
      new DesktopOption(manager, tr("Compression Mode"), KeyPath(QuireKeys::kSplitOptions, QuireKeys::kSplitScheme), compressionNames, 0),
      compressionValues);
  addOption(c, compression,
            new DesktopOption(manager, tr("Normalize Image"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kNormalizeImage), true));
  addOption(c, compression,
            new DesktopOption(manager, tr("Downscale Image"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kDownscaleImage), true));
  addOption(c, compression,
            new DesktopOption(manager, tr("Deskew Image"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kDeskewImage), true));
  addOption(c, compression,
            new DesktopOption(manager, tr("Orient Image"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kOrientImage), true));
  addOption(c, compression,
            new DesktopOption(manager, tr("Crop Margins"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kCropMargins), true));
  addOption(c, compression,
            new DesktopOption(manager, tr("Patch Margins"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kPatchMargins), true));
  addOption(c, compression,
            new DesktopOption(manager, tr("Skip Blank"), KeyPath(QuireKeys::kPreprocOptions, QuireKeys::kSkipBlankImage), false));
  // The value list holds an empty QVariant and the proxy name.
  addOption(ocrOptions, ocr, new DesktopOption(manager, tr("Enable OCR"), kOcrProxyKey, false),
            {QVariant(), QString(kOcrProxyName)});
  addOption(ocrOptions, ocr,
            new DesktopOption(manager, tr("OCR Language"), kOcrLanguageKey, languageNames, defaultLanguage),
            languageValues);

  browser->addProperty(compression);
  browser->addProperty(ocr);
  browser->setAlternatingRowColors(true);
  browser->setPropertiesWithoutValueMarked(true);
  // Tints the two group rows so they stand out from the options.
  for (QtBrowserItem* item : browser->topLevelItems())
    browser->setBackgroundColor(item, QColor(255, 255, 222));
}

// For example, the compression prefix and the property name "Deskew Image" give
// "DesktopOptions/CompressionOptions/Deskew Image".
QString optionSettingsKey(const char* prefix, const DesktopOption* option) {
  return QString(prefix) + option->property()->propertyName();
}

namespace {
// Passes each option together with its own group's prefix, so the same property name in both
// groups still gives two keys.
template <typename Visit>
void forEachOption(const QList<DesktopOption*>& compressionOptions, const QList<DesktopOption*>& ocrOptions,
                   Visit visit) {
  for (DesktopOption* option : compressionOptions) visit(kCompressionOptionsPrefix, option);
  for (DesktopOption* option : ocrOptions) visit(kOcrOptionsPrefix, option);
}
}  // namespace

void restoreOptionValues(const QList<DesktopOption*>& compressionOptions,
                         const QList<DesktopOption*>& ocrOptions) {
  QSettings settings;
  forEachOption(compressionOptions, ocrOptions, [&settings](const char* prefix, DesktopOption* option) {
    const QString key = optionSettingsKey(prefix, option);
    // Only keys present in the settings are applied, so a first run keeps the defaults from
    // buildOptionPanel.
    if (settings.contains(key)) option->property()->setValue(settings.value(key));
  });
}

void saveOptionValues(const QList<DesktopOption*>& compressionOptions,
                      const QList<DesktopOption*>& ocrOptions) {
  QSettings settings;
  forEachOption(compressionOptions, ocrOptions, [&settings](const char* prefix, DesktopOption* option) {
    // Every option is written, whether or not its value changed.
    settings.setValue(optionSettingsKey(prefix, option), option->property()->value());
  });
}

void resetOptionValues(const QList<DesktopOption*>& compressionOptions,
                       const QList<DesktopOption*>& ocrOptions) {
  // The settings are left alone, so the stored values stay until saveOptionValues runs again.
  forEachOption(compressionOptions, ocrOptions,
                [](const char*, DesktopOption* option) { option->resetValue(); });
}
