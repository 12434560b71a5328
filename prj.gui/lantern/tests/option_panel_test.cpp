// The option panel: its options and defaults, the OCR languages it offers,
// the values it keeps between runs and the job options it writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "conversionrequest.h"
#include "desktopoption.h"
#include "ocr_languages.h"
#include "optionpanel.h"
#include "qttreepropertybrowser.h"
#include "qtvariantproperty.h"

namespace {

// A panel over a fake installation whose data folder holds the given files.
class Panel {
 public:
  // Creates an empty tessdata folder in the temporary install directory, one empty file per name,
  // and stores the install path under kTesseractPathKey so findOcrLanguages scans that folder.
  explicit Panel(const QStringList& files) {
    EXPECT_TRUE(QDir(install.path()).mkdir("tessdata"));
    for (const QString& name : files) {
      QFile file(install.path() + "/tessdata/" + name);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QSettings().setValue(kTesseractPathKey, install.path());
    build();
  }
  // The option objects and widgets are released before the temporary folder is removed.
  ~Panel() { clear(); }

  // A fresh panel, as at the next start of the program.
  void build() {
    // Clearing first lets build() be called again to emulate a restart without leaking the
    // previous options.
    clear();
    owner = std::make_unique<QObject>();
    browser = std::make_unique<QtTreePropertyBrowser>();
    // buildOptionPanel fills the two lists with DesktopOption pointers that this Panel deletes in
    // clear().
    buildOptionPanel(browser.get(), owner.get(), findOcrLanguages(), compression, ocr);
  }
  void clear() {
    // The options are deleted before the browser and the owner object are reset.
    qDeleteAll(compression);
    qDeleteAll(ocr);
    compression.clear();
    ocr.clear();
    browser.reset();
    owner.reset();
  }
  void removeFile(const QString& name) { EXPECT_TRUE(QFile::remove(install.path() + "/tessdata/" + name)); }

  // Compression options come first, then OCR, matching the order of kKeys.
  QList<DesktopOption*> all() const { return compression + ocr; }
  // Linear search by key; returns null for an unknown key, and language() assumes kOcrLanguageKey
  // is present.
  DesktopOption* option(const QString& key) const {
    for (DesktopOption* o : all())
      if (o->key() == key) return o;
    return nullptr;
  }
  QtVariantProperty* language() const { return option(kOcrLanguageKey)->property(); }
  // enumNames holds the names shown in the list; the property's value is an index into it.
  QStringList languageNames() const { return language()->attributeValue("enumNames").toStringList(); }
  QStringList values() const {
    QStringList out;
    for (DesktopOption* o : all()) out << o->valueString();
    return out;
  }

  QTemporaryDir install;
  std::unique_ptr<QObject> owner;
  std::unique_ptr<QtTreePropertyBrowser> browser;
  QList<DesktopOption*> compression, ocr;
};

// Panel writes the install path and the save tests write option values, so settings are cleared on
// both sides of each test.
class OptionPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }
  void TearDown() override { QSettings().clear(); }
};

// Each key is "group/field": the group names the JSON object and the field its member, as split in
// the request test.
const QStringList kKeys{"splitOptions/splitScheme",      "preprocOptions/normalizeImage",
                        "preprocOptions/downscaleImage", "preprocOptions/deskewImage",
                        "preprocOptions/orientImage",    "preprocOptions/cropMargins",
                        "preprocOptions/patchMargins",   "preprocOptions/skipBlankImage",
                        "ocrOptions/ocrProxy",           "ocrOptions/language"};

TEST_F(OptionPanelTest, FreshPanelShowsTheDefaults) {
  Panel panel({"eng.lm", "deu.lm", "xyz.lm"});
  QStringList keys, labels;
  for (DesktopOption* o : panel.all()) {
    keys << o->key();
    labels << o->property()->propertyName();
  }
  EXPECT_EQ(keys, kKeys);
  EXPECT_EQ(labels, (QStringList{"Compression Mode", "Normalize Image", "Downscale Image", "Deskew Image",
                                 "Orient Image", "Crop Margins", "Patch Margins", "Skip Blank", "Enable OCR",
                                 "OCR Language"}));
  // The first 8 options are compression options; the last 2 are OCR.
  EXPECT_EQ(panel.compression.size(), 8);
  EXPECT_EQ(panel.values(),
            (QStringList{"splitcolor", "true", "true", "true", "true", "true", "true", "false", "", "eng"}));
  EXPECT_EQ(panel.option("splitOptions/splitScheme")->property()->attributeValue("enumNames").toStringList(),
            (QStringList{"Halvorn Color", "Black & White", "Original"}));
  // xyz has no name and is not offered; the listing order is the folder's.
  QStringList names = panel.languageNames();
  names.sort();
  EXPECT_EQ(names, (QStringList{"English", "German"}));
  // The current index points at English, so English is the starting language.
  EXPECT_EQ(panel.languageNames().at(panel.language()->value().toInt()), "English");

  const QList<QtBrowserItem*> top = panel.browser->topLevelItems();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->property()->propertyName(), "Compression Setting");
  EXPECT_EQ(top[1]->property()->propertyName(), "OCR Setting");
  EXPECT_EQ(top[0]->children().size(), 8);
  EXPECT_EQ(top[1]->children().size(), 2);
  EXPECT_TRUE(top[1]->property()->isEnabled());
  for (QtBrowserItem* item : top) EXPECT_EQ(panel.browser->backgroundColor(item), QColor(255, 255, 222));
  EXPECT_TRUE(panel.browser->alternatingRowColors());
  EXPECT_TRUE(panel.browser->propertiesWithoutValueMarked());
}

TEST_F(OptionPanelTest, LanguagesOfferedFromTheDataFolder) {
  struct Case {
    QStringList files;
    QStringList codes;  // sorted
    QStringList names;  // sorted
    QString value;      // the job value of the fresh panel
  };
  // codes are what findOcrLanguages returns and names what the list shows; value is the language
  // option's text on a fresh panel.
  const Case cases[] = {
      {{"fra.lm", "fre.lm"}, {"fra"}, {"French"}, ""},  // one language, offered once
      {{"fre.traineddata"}, {"fre"}, {"French"}, ""},   // the older name alone stays
      {{"eng.lm", "eng.traineddata", "osd.traineddata"}, {"eng", "osd"}, {"English"}, "eng"},
      {{"deu.traineddata", "readme.txt"}, {"ger"}, {"German"}, "ger"},  // without eng: the first one
      {{"nld.lm", "ron.lm", "ukr.lm"}, {"dut", "rum", "ukr"}, {"Dutch", "Romanian", "Ukrainian"}, ""},
      // Debian's data names map to the table's codes, each language once.
      {{"eng.traineddata", "ces.traineddata", "deu.traineddata", "fra.traineddata", "fre.traineddata"},
       {"cze", "eng", "fra", "ger"},
       {"Czech", "English", "French", "German"},
       "eng"},
  };
  for (const Case& c : cases) {
    Panel panel(c.files);
    QStringList codes = findOcrLanguages(), names = panel.languageNames();
    codes.sort();
    names.sort();
    EXPECT_EQ(codes, c.codes) << c.files.join(' ').toStdString();
    EXPECT_EQ(names, c.names) << c.files.join(' ').toStdString();
    // An empty value in a case means the value is not checked, not that it must be empty.
    if (!c.value.isEmpty()) {
      EXPECT_EQ(panel.option(kOcrLanguageKey)->valueString(), c.value);
    }
  }
}

TEST_F(OptionPanelTest, WithoutLanguagesTheOcrGroupIsDisabledAndNoJobAsksForOcr) {
  Panel panel({"xyz.lm"});
  // The OCR group is the second top-level item.
  EXPECT_FALSE(panel.browser->topLevelItems()[1]->property()->isEnabled());
  // With nothing to list, the language index is -1 and its text is "-1".
  EXPECT_EQ(panel.language()->value().toInt(), -1);
  EXPECT_EQ(panel.option(kOcrLanguageKey)->valueString(), "-1");

  // "Enable OCR" restored as on from an earlier run with languages.
  QSettings().setValue(QString(kOcrOptionsPrefix) + "Enable OCR", true);
  restoreOptionValues(panel.compression, panel.ocr);
  // The restored switch turns the proxy on even though no language exists.
  EXPECT_EQ(panel.option(kOcrProxyKey)->valueString(), kOcrProxyName);

  QByteArray request = emptyRequest();
  bool ocrLeftOut = false;
  // Writing still succeeds, but ocrLeftOut reports that OCR was dropped from the job.
  ASSERT_EQ(writeRequestOptions(request, panel.all(), &ocrLeftOut), 0);
  EXPECT_TRUE(ocrLeftOut);
  const QJsonObject job = QJsonDocument::fromJson(request.constData()).object();
  // toString("x") returns "x" when the member is missing or not a string, so "" shows the member
  // is present as an empty string.
  EXPECT_EQ(job["ocrOptions"].toObject()["ocrProxy"].toString("x"), "");
  EXPECT_EQ(job["ocrOptions"].toObject()["language"].toString("x"), "");
}

TEST_F(OptionPanelTest, ValuesSurviveARestartAndDefaultsComeBack) {
  Panel panel({"eng.lm", "deu.lm"});
  const int german = panel.languageNames().indexOf("German");
  // Index 2 is "Original", which turns into an empty text in the edited values.
  panel.option("splitOptions/splitScheme")->property()->setValue(2);  // Original
  panel.option("preprocOptions/deskewImage")->property()->setValue(false);
  panel.option("preprocOptions/skipBlankImage")->property()->setValue(true);
  panel.option(kOcrProxyKey)->property()->setValue(true);
  panel.language()->setValue(german);
  const QStringList edited{"", "true", "true", "false", "true", "true", "true", "true", "tessocr", "ger"};
  EXPECT_EQ(panel.values(), edited);

  saveOptionValues(panel.compression, panel.ocr);
  // Values are stored under the group prefix plus the option's label, as enum indexes.
  EXPECT_EQ(QSettings().value(QString(kCompressionOptionsPrefix) + "Compression Mode").toInt(), 2);
  EXPECT_EQ(QSettings().value(QString(kOcrOptionsPrefix) + "OCR Language").toInt(), german);

  // Rebuilding and restoring emulates the next program start.
  panel.build();
  restoreOptionValues(panel.compression, panel.ocr);
  EXPECT_EQ(panel.values(), edited);

  resetOptionValues(panel.compression, panel.ocr);
  EXPECT_EQ(panel.values(),
            (QStringList{"splitcolor", "true", "true", "true", "true", "true", "true", "false", "", "eng"}));

  // German removed before the next start: a stored index beyond the list is
  // ignored and English, the default, stays.
  saveOptionValues(panel.compression, panel.ocr);
  // Index 1 pointed at German; after deu.lm is removed only English is listed, so the index is out
  // of range.
  QSettings().setValue(QString(kOcrOptionsPrefix) + "OCR Language", 1);
  panel.removeFile("deu.lm");
  panel.build();
  restoreOptionValues(panel.compression, panel.ocr);
  EXPECT_EQ(panel.option(kOcrLanguageKey)->valueString(), "eng");
}

TEST_F(OptionPanelTest, ResetWithoutEnglishKeepsTheLanguageShown) {
  Panel panel({"deu.lm", "fra.lm"});
  // Picks the second of the two listed languages.
  panel.language()->setValue(1);
  const QString shown = panel.option(kOcrLanguageKey)->valueString();
  resetOptionValues(panel.compression, panel.ocr);
  EXPECT_EQ(panel.option(kOcrLanguageKey)->valueString(), shown);  // -1 is not an index the property takes
}

TEST_F(OptionPanelTest, RequestCarriesEveryOptionAsText) {
  Panel panel({"eng.lm"});
  // Index 1 is "Black & White", sent as "splitbinar".
  panel.option("splitOptions/splitScheme")->property()->setValue(1);
  QByteArray request = emptyRequest();
  // Starts true so the check below shows the call sets it to false.
  bool ocrLeftOut = true;
  ASSERT_EQ(writeRequestOptions(request, panel.all(), &ocrLeftOut), 0);
  EXPECT_FALSE(ocrLeftOut);
  // The request buffer keeps its fixed size after the options are written.
  EXPECT_EQ(request.size(), kRequestSize);
  // constData() converts to a QByteArray that ends at the first NUL byte, so only the text before
  // any NUL bytes is parsed.
  const QJsonObject job = QJsonDocument::fromJson(request.constData()).object();
  QStringList sent;
  for (const QString& key : kKeys) {
    // "ocrOptions/language", for example, reads job["ocrOptions"]["language"].
    const QJsonValue value = job[key.section('/', 0, 0)].toObject()[key.section('/', 1)];
    EXPECT_TRUE(value.isString()) << key.toStdString();
    sent << value.toString();
  }
  EXPECT_EQ(sent,
            (QStringList{"splitbinar", "true", "true", "true", "true", "true", "true", "false", "", "eng"}));
}

}  // namespace
