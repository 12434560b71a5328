// The language data folder is found from the setting, then the environment,
// then Debian's packaged folder; language files are listed by their patterns.
#include "ocr_languages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

class OcrLanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    saved = qgetenv("TESSDATA_PREFIX");
    hadPrefix = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    qunsetenv("TESSDATA_PREFIX");
    ASSERT_TRUE(install.isValid());
    ASSERT_TRUE(QDir(install.path()).mkdir("tessdata"));
  }
  void TearDown() override {
    QSettings().clear();
    if (hadPrefix)
      qputenv("TESSDATA_PREFIX", saved);
    else
      qunsetenv("TESSDATA_PREFIX");
  }
  QString data() const { return install.path() + "/tessdata"; }

  QTemporaryDir install;
  QByteArray saved;
  bool hadPrefix = false;
};

TEST_F(OcrLanguagesTest, FolderComesFromSettingThenEnvironmentThenPackages) {
  QTemporaryDir other;
  qputenv("TESSDATA_PREFIX", other.path().toLocal8Bit());
  QSettings().setValue(kTesseractPathKey, install.path());
  EXPECT_EQ(tessdataFolder(), data());  // the setting wins

  QSettings().remove(kTesseractPathKey);
  EXPECT_EQ(tessdataFolder(), other.path());  // the variable names the data folder itself

  qputenv("TESSDATA_PREFIX", (other.path() + "/missing").toLocal8Bit());
  EXPECT_EQ(tessdataFolder(), QString());

  qunsetenv("TESSDATA_PREFIX");
  const QString packaged = tessdataFolder();
  if (!QDir("/usr/share/tesseract-ocr").exists()) {
    EXPECT_EQ(packaged, QString());
  } else {
    EXPECT_TRUE(packaged.startsWith("/usr/share/tesseract-ocr/")) << packaged.toStdString();
    EXPECT_TRUE(QFile::exists(packaged + "/eng.traineddata"));
  }

  // An installation folder without data offers nothing, whatever else exists.
  QSettings().setValue(kTesseractPathKey, other.path());
  EXPECT_EQ(tessdataFolder(), QString());
}

TEST_F(OcrLanguagesTest, ListsOnlyPlainFilesOfThePatterns) {
  for (const char* name : {"eng.lm", "deu.traineddata", "readme.txt", "fra.lm.bak"})
    touch(data() + "/" + name);
  ASSERT_TRUE(QDir(data()).mkdir("spa.lm"));  // a folder, not a language file
  QStringList files = ocrLanguageFiles(data());
  files.sort();
  EXPECT_EQ(files, (QStringList{"deu.traineddata", "eng.lm"}));
  EXPECT_TRUE(ocrLanguageFiles(data() + "/missing").isEmpty());
  EXPECT_TRUE(ocrLanguageFiles(QString()).isEmpty());
}

}  // namespace
