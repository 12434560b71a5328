// One option of the option panel: a property of the panel's tree tied to a
// key of the conversion job and to the job values its choices stand for.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QtVariantProperty;
class QtVariantPropertyManager;

class DesktopOption {
 public:
  // A switch: a bool property named `label`, holding `defaultValue`.
  DesktopOption(QtVariantPropertyManager* manager, const QString& label, const QString& key,
                bool defaultValue);
  // A choice: an enum property named `label` over `names`, holding
  // `defaultIndex` when that is above 0, else the first name.
  DesktopOption(QtVariantPropertyManager* manager, const QString& label, const QString& key,
                const QStringList& names, int defaultIndex);
  virtual ~DesktopOption();

  QtVariantProperty* property() const { return _property; }
  QString key() const { return _key; }

  // The job values of the choices: entry i for enum index i, entries 0 and 1
  // for a switch's off and on. Without them the property's value is sent.
  void setValueList(const QList<QVariant>& values) { _valueList = values; }

  // The job value as text: the value list's entry for the current value,
  // "true"/"false" for a switch, "-1" for a choice without names.
  QString valueString() const;

  // Back to the default (an index the property cannot take leaves it as is).
  void resetValue();

 private:
  QtVariantProperty* _property;
  QList<QVariant> _valueList;
  QVariant _defaultValue;
  QString _key;
};

// The three-letter codes of the OCR languages installed, in the order the
// data folder lists its language files, each once. A code is the file name
// up to its first ".", with the data names of the engine mapped to the codes
// of the language table (ces to cze, nld to dut, ron to rum, deu to ger);
// "fre" is left out when "fra" is installed too.
QStringList findOcrLanguages();
QStringList findOcrLanguages(const QString& folder);

// The English name of the language of a three-letter code, or an empty text
// for a code the panel does not offer.
QString ocrLanguageName(const QString& code);
