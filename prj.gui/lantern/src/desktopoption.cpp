/*
 * Ties the option panel's properties to job keys: each constructor creates a property through the
 * given manager and keeps its default, valueString maps the current value through the optional
 * value list into text, and resetValue writes the default back. The OCR helpers turn the language
 * data files of a folder into the codes the panel offers, and those codes into readable language
 * names.
 */
#include "desktopoption.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include "ocr_languages.h"
#include "qtvariantproperty.h"

DesktopOption::DesktopOption(QtVariantPropertyManager* manager, const QString& label, const QString& key,
                             bool defaultValue)
    : _property(nullptr), _defaultValue(defaultValue), _key(key) {
  Q_ASSERT(manager != 0);
  _property = manager->addProperty(QVariant::Bool, label);
  _property->setValue(defaultValue);
}

DesktopOption::DesktopOption(QtVariantPropertyManager* manager, const QString& label, const QString& key,
                             const QStringList& names, int defaultIndex)
    : _property(nullptr), _defaultValue(defaultIndex), _key(key) {
  Q_ASSERT(manager != 0);
  _property = manager->addProperty(QtVariantPropertyManager::enumTypeId(), label);
  _property->setAttribute("enumNames", names);
  // A negative index shows entry 0, but _defaultValue keeps the index as given, so resetValue
  // later passes that index unchanged.
  _property->setValue(defaultIndex > 0 ? defaultIndex : 0);
}

DesktopOption::~DesktopOption() = default;

QString DesktopOption::valueString() const {
  Q_ASSERT(_property != 0);
  QVariant value = _property->value();
  if (!_valueList.isEmpty()) {
    bool ok = false;
    const int index = value.toInt(&ok);  // a bool reads as 0 or 1
    // An index outside the list keeps the raw value; e.g. index 5 with a three-entry list sends
    // "5".
    if (ok && index >= 0 && index < _valueList.size()) value = _valueList.at(index);
  }
  // Checked after the mapping, so a list entry that is itself a bool also comes out as "true" or
  // "false".
  if (value.userType() == QMetaType::Bool) return value.toBool() ? "true" : "false";
  return value.toString();
}

void DesktopOption::resetValue() {
  Q_ASSERT(_property != 0);
  _property->setValue(_defaultValue);
}

QStringList findOcrLanguages() { return findOcrLanguages(tessdataFolder()); }

QStringList findOcrLanguages(const QString& folder) {
  // Tesseract names its data after ISO 639-2/T ("ces.traineddata"); the
  // panel offers the codes of the conversion library's language table, and
  // the OCR plug-in maps them back to the data names.
  static const QHash<QString, QString> tableCode = {
      {"ces", "cze"}, {"nld", "dut"}, {"ron", "rum"}, {"deu", "ger"}};
  // Older data names of a language whose table code names data too: used
  // only when the newer data is missing, so each language is offered once.
  static const QHash<QString, QString> newerName = {{"fre", "fra"}};
  QStringList codes;
  for (const QString& file : ocrLanguageFiles(folder)) {
    // section('.', 0, 0) keeps the text before the first dot: "eng.traineddata" gives "eng".
    const QString name = file.section('.', 0, 0);
    const QString code = tableCode.value(name, name);
    if (!codes.contains(code)) codes.append(code);
  }
  for (auto it = newerName.constBegin(); it != newerName.constEnd(); ++it) {
    // With both "fra" and "fre" found, "fre" is removed wherever it stands and the rest keep their
    // first-found order.
    if (codes.contains(it.value())) codes.removeAll(it.key());
  }
  return codes;
}

QString ocrLanguageName(const QString& code) {
  static const QHash<QString, QLocale::Language> languages = {
      {"bul", QLocale::Bulgarian},  {"cze", QLocale::Czech},     {"dan", QLocale::Danish},
      {"dut", QLocale::Dutch},      {"nld", QLocale::Dutch},     {"eng", QLocale::English},
      {"est", QLocale::Estonian},   {"fra", QLocale::French},    {"fre", QLocale::French},
      {"ger", QLocale::German},     {"deu", QLocale::German},    {"hrv", QLocale::Croatian},
      {"hun", QLocale::Hungarian},  {"ita", QLocale::Italian},   {"lav", QLocale::Latvian},
      {"lit", QLocale::Lithuanian}, {"pol", QLocale::Polish},    {"por", QLocale::Portuguese},
      {"rum", QLocale::Romanian},   {"ron", QLocale::Romanian},  {"rus", QLocale::Russian},
      {"spa", QLocale::Spanish},    {"srp", QLocale::Serbian},   {"swe", QLocale::Swedish},
      {"tur", QLocale::Turkish},    {"ukr", QLocale::Ukrainian},
  };
  const auto found = languages.constFind(code);
  // languageToString gives the English name; e.g. "dut" and "nld" both give Dutch.
  return found == languages.constEnd() ? QString() : QLocale::languageToString(*found);
}
