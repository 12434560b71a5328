// The two create commands: the jobs they hand on for the images of the list,
// with the panel's options, chosen through their file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "conversionrequest.h"
#include "imagelistmodel.h"
#include "lantern.h"
#include "ocr_languages.h"
#include "outside_tools.h"
#include "processdialog.h"
#include "qttreepropertybrowser.h"
#include "qtvariantproperty.h"

namespace {

// Answers the next file dialog with `answer` (an empty text cancels it).
void answerFileDialog(const QString& answer) {
  // `trigger()` blocks inside the modal dialog's own event loop, so this parentless timer checks
  // every 10 ms for the active modal QFileDialog, answers it, and then deletes itself.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    if (answer.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(answer);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the answer
    }
  });
  timer->start(10);
}

class LanternRequestsTest : public ::testing::Test {
 protected:
  // Builds a fake install whose tessdata folder holds one empty eng.traineddata, and points the
  // Tesseract setting at it, so the OCR language list offers English.
  void SetUp() override {
    QSettings().clear();
    ASSERT_TRUE(QDir(install.path()).mkpath("tessdata"));
    QFile eng(install.path() + "/tessdata/eng.traineddata");
    ASSERT_TRUE(eng.open(QIODevice::WriteOnly));
    QSettings().setValue(kTesseractPathKey, install.path());
    // The sink records jobs instead of running them. It captures `this`, so TearDown removes it
    // before the fixture is destroyed.
    Lantern::setJobSink([this](const QList<ConversionJob>& given) { jobs.append(given); });
  }
  void TearDown() override {
    Lantern::setJobSink(nullptr);
    QSettings().clear();
  }

  static ImageListModel* model(Lantern& w) { return qobject_cast<ImageListModel*>(w.imageView->model()); }
  static QJsonObject job(const ConversionJob& j) {
    // `constData()` is read as a zero-ended text, so the parse stops at the first zero byte.
    return QJsonDocument::fromJson(j.request.constData()).object();
  }
  static QStringList inputs(const QJsonObject& job) {
    QStringList out;
    // A job holds its pages either as one string or as an array of strings.
    const QJsonValue v = job["inputImagePath"];
    if (v.isString()) return {v.toString()};
    for (const QJsonValue& x : v.toArray()) out << x.toString();
    return out;
  }
  // The panel's option shown under a label.
  static QtVariantProperty* option(Lantern& w, const QString& label) {
    // Searches each top-level group's children for the label. It returns null when none matches,
    // and the tests use the result directly.
    for (QtBrowserItem* group : w.propertyBrowser->topLevelItems())
      for (QtBrowserItem* item : group->children())
        if (item->property()->propertyName() == label)
          return static_cast<QtVariantProperty*>(item->property());
    return nullptr;
  }

  // "Original" compression and no preprocessing: pages go into the
  // documents as they are, quickly.
  static void originalPagesOnly(Lantern& w) {
    option(w, "Compression Mode")->setValue(2);
    for (const char* label : {"Normalize Image", "Downscale Image", "Deskew Image", "Orient Image",
                              "Crop Margins", "Patch Margins"})
      option(w, label)->setValue(false);
  }

  // `install` holds the fake Tesseract data and `out` receives the documents.
  QTemporaryDir install, out;
  QList<ConversionJob> jobs;
};

TEST_F(LanternRequestsTest, MultiPageJobHoldsTheOptionsTheDocumentAndEveryPage) {
  Lantern w;
  ImageListModel* m = model(w);
  m->addImage("a", QIcon(), "/pages/a.jpg");
  m->addImage("b", QIcon(), "/pages/b.tif");
  m->addImage("c", QIcon(), "/pages/c.tif");
  m->setProcessedPath(1, "/tmp/edited/b.tif");  // edited in the page editor
  option(w, "Compression Mode")->setValue(2);   // Original
  option(w, "Enable OCR")->setValue(true);
  w.printInfo("earlier text");

  answerFileDialog(out.path() + "/doc");
  w.actionCreateM_m->trigger();

  ASSERT_EQ(jobs.size(), 1);
  // A chosen name without ".pdf" gets the suffix added, and the same path appears in the job's
  // "outputPdfaPath".
  EXPECT_EQ(jobs[0].outputPath, out.path() + "/doc.pdf");  // ".pdf" appended
  // Only the text is kept, still ended by a zero byte.
  EXPECT_EQ(jobs[0].request.size(), static_cast<int>(qstrlen(jobs[0].request.constData())));
  EXPECT_LT(jobs[0].request.size(), 1000);
  // Reads the byte just past the text; QByteArray keeps a zero there.
  EXPECT_EQ(jobs[0].request.constData()[jobs[0].request.size()], '\0');
  const QJsonObject j = job(jobs[0]);
  EXPECT_EQ(j["outputPdfaPath"].toString(), out.path() + "/doc.pdf");
  // The edited page b is sent by its processed path, and a and c by their original paths.
  EXPECT_EQ(inputs(j), (QStringList{"/pages/a.jpg", "/tmp/edited/b.tif", "/pages/c.tif"}));
  // The default "x" would come back if the key were missing, so "" shows the key is present with
  // an empty scheme in multi-page mode.
  EXPECT_EQ(j["splitOptions"].toObject()["splitScheme"].toString("x"), "");
  const QJsonObject pre = j["preprocOptions"].toObject();
  for (const char* key :
       {"normalizeImage", "downscaleImage", "deskewImage", "orientImage", "cropMargins", "patchMargins"})
    EXPECT_EQ(pre[key].toString(), "true") << key;
  EXPECT_EQ(pre["skipBlankImage"].toString(), "false");
  EXPECT_EQ(j["ocrOptions"].toObject()["ocrProxy"].toString(), "tessocr");
  EXPECT_EQ(j["ocrOptions"].toObject()["language"].toString(), "eng");
  EXPECT_EQ(j.size(), 5);  // the three option groups, the output and the pages

  // The remembered save folder is the folder of the chosen file, and the earlier log text is
  // cleared when the command starts.
  EXPECT_EQ(QSettings().value("SavePdfDir").toString(), out.path());
  EXPECT_FALSE(w.process_output_text->toPlainText().contains("earlier text"));
}

TEST_F(LanternRequestsTest, SuffixOfTheChosenName) {
  struct Case {
    const char* chosen;
    const char* written;
  } cases[] = {{"a.PDF", "a.PDF"}, {"a.pdfa", "a.pdfa.pdf"}, {"a.pdf", "a.pdf"}};
  Lantern w;
  model(w)->addImage("a", QIcon(), "/pages/a.jpg");
  for (const Case& c : cases) {
    jobs.clear();
    answerFileDialog(out.path() + "/" + c.chosen);
    w.actionCreateM_tb->trigger();
    ASSERT_EQ(jobs.size(), 1) << c.chosen;
    EXPECT_EQ(jobs[0].outputPath, out.path() + "/" + c.written);
  }
}

TEST_F(LanternRequestsTest, SinglePageJobsOnePerImageInListOrder) {
  Lantern w;
  ImageListModel* m = model(w);
  m->addImage("a", QIcon(), "/pages/a.jpg");
  m->addImage("b", QIcon(), "/pages/b.tif");
  m->addImage("a again", QIcon(), "/other/a.jpg");

  // In single-page mode the dialog chooses a folder, and each document is named after its page's
  // file name plus ".pdf".
  answerFileDialog(out.path());
  w.actionCreateS_m->trigger();

  ASSERT_EQ(jobs.size(), 3);
  // The third image's name is taken by the first one's document: its own
  // gets a number, so neither replaces the other.
  const QStringList expected{out.path() + "/a.jpg.pdf", out.path() + "/b.tif.pdf",
                             out.path() + "/a.jpg (2).pdf"};
  const QStringList pages{"/pages/a.jpg", "/pages/b.tif", "/other/a.jpg"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs[i].outputPath, expected[i]);
    EXPECT_EQ(job(jobs[i])["outputPdfaPath"].toString(), expected[i]);
    EXPECT_EQ(inputs(job(jobs[i])), QStringList{pages[i]});
    // Single-page jobs carry the split scheme "splitcolor", where the multi-page job leaves it
    // empty.
    EXPECT_EQ(job(jobs[i])["splitOptions"].toObject()["splitScheme"].toString(), "splitcolor");
  }
  EXPECT_EQ(QSettings().value("SavePdfDir").toString(), out.path());
}

TEST_F(LanternRequestsTest, SinglePageNamesTakenEarlierInTheRequestGetTheNextNumber) {
  struct Case {
    QStringList pages;
    QStringList documents;
  } cases[] = {
      {{"/1/p.tif", "/2/p.tif", "/3/p.tif"}, {"p.tif.pdf", "p.tif (2).pdf", "p.tif (3).pdf"}},
      // A name that an earlier image got by numbering is taken too.
      {{"/1/p.tif", "/2/p.tif", "/3/p.tif (2)"}, {"p.tif.pdf", "p.tif (2).pdf", "p.tif (2) (2).pdf"}},
      // Placeholders in a file name stay as they are.
      {{"/1/x%1%2.png", "/2/x%1%2.png"}, {"x%1%2.png.pdf", "x%1%2.png (2).pdf"}},
  };
  for (const Case& c : cases) {
    jobs.clear();
    Lantern w;
    for (const QString& page : c.pages) model(w)->addImage("page", QIcon(), page);
    answerFileDialog(out.path());
    w.actionCreateS_m->trigger();
    QStringList written;
    for (const ConversionJob& j : jobs) written << QFileInfo(j.outputPath).fileName();
    // The names are joined with " | " so a failure prints every document name of the case at once.
    EXPECT_EQ(written.join(" | ").toStdString(), c.documents.join(" | ").toStdString());
  }
}

TEST_F(LanternRequestsTest, NothingHappensWithoutImagesOrWhenTheDialogIsCancelled) {
  Lantern w;
  w.printInfo("kept");
  // With an empty list neither command opens a dialog, so the existing log survives.
  w.actionCreateM_m->trigger();  // no dialog opens, the log stays
  w.actionCreateS_m->trigger();
  EXPECT_TRUE(jobs.isEmpty());
  EXPECT_TRUE(w.process_output_text->toPlainText().contains("kept"));

  model(w)->addImage("a", QIcon(), "/pages/a.jpg");
  for (QAction* action : {w.actionCreateM_m, w.actionCreateS_m}) {
    answerFileDialog(QString());
    action->trigger();
  }
  EXPECT_TRUE(jobs.isEmpty());
  // The log is cleared before the dialog is cancelled, and cancelling stores no save folder.
  EXPECT_TRUE(w.process_output_text->toPlainText().isEmpty());
  EXPECT_FALSE(QSettings().contains("SavePdfDir"));
}

TEST_F(LanternRequestsTest, PageListTooLongForTheJobIsReportedNotCut) {
  Lantern w;
  ImageListModel* m = model(w);
  // Eleven pages of 100 KiB paths make more than the 1 MiB of a job text.
  const QString longName = QString(100 * 1024, 'p');
  // Bare rows from insertRows are given only an original path, which is enough for a job.
  ASSERT_TRUE(m->insertRows(0, 11));
  for (int row = 0; row < 11; ++row)
    m->setData(m->index(row, 0), QString("/%1/%2.tif").arg(longName).arg(row),
               ImageListModel::OriginalPathRole);

  answerFileDialog(out.path() + "/long.pdf");
  w.actionCreateM_m->trigger();
  EXPECT_TRUE(jobs.isEmpty());
  const QString log = w.process_output_text->toPlainText();
  EXPECT_TRUE(log.contains("is not created")) << log.toStdString();
  // Instead of a cut page list, the log says the document is not created and gives the page count.
  EXPECT_TRUE(log.contains("11 pages")) << log.toStdString();
}

TEST_F(LanternRequestsTest, RestoreDefaultSettingsResetsEveryOption) {
  Lantern w;
  option(w, "Compression Mode")->setValue(1);
  option(w, "Skip Blank")->setValue(true);
  option(w, "Normalize Image")->setValue(false);
  option(w, "Enable OCR")->setValue(true);
  // The reset turns compression back to 0, turns normalising on and turns Skip Blank and OCR off.
  // The single eng file leaves English as the only language.
  w.actionSetDefSettings->trigger();
  EXPECT_EQ(option(w, "Compression Mode")->value().toInt(), 0);
  EXPECT_TRUE(option(w, "Normalize Image")->value().toBool());
  EXPECT_FALSE(option(w, "Skip Blank")->value().toBool());
  EXPECT_FALSE(option(w, "Enable OCR")->value().toBool());
  EXPECT_EQ(option(w, "OCR Language")->attributeValue("enumNames").toStringList(), QStringList{"English"});
  EXPECT_EQ(option(w, "OCR Language")->value().toInt(), 0);
}

TEST_F(LanternRequestsTest, OptionsSurviveARestart) {
  {
    Lantern w;
    option(w, "Compression Mode")->setValue(1);
    option(w, "Orient Image")->setValue(false);
    option(w, "Enable OCR")->setValue(true);
  }
  EXPECT_EQ(QSettings().value("DesktopOptions/CompressionOptions/Compression Mode").toInt(), 1);
  Lantern w;
  EXPECT_EQ(option(w, "Compression Mode")->value().toInt(), 1);
  EXPECT_FALSE(option(w, "Orient Image")->value().toBool());
  // Deskew was never changed, so it keeps its default of true.
  EXPECT_TRUE(option(w, "Deskew Image")->value().toBool());
  EXPECT_TRUE(option(w, "Enable OCR")->value().toBool());
}

TEST_F(LanternRequestsTest, OcrWithoutLanguagesIsLeftOutWithAWarning) {
  QSettings().setValue("DesktopOptions/OcrOptions/Enable OCR", true);
  // OCR is switched on in the settings, but with no language file left the OCR group (top-level
  // item 1) is shown disabled.
  QFile::remove(install.path() + "/tessdata/eng.traineddata");
  Lantern w;
  EXPECT_FALSE(w.propertyBrowser->topLevelItems()[1]->property()->isEnabled());
  model(w)->addImage("a", QIcon(), "/pages/a.jpg");
  model(w)->addImage("b", QIcon(), "/pages/b.jpg");
  answerFileDialog(out.path());
  w.actionCreateS_m->trigger();
  ASSERT_EQ(jobs.size(), 2);
  for (const ConversionJob& j : jobs) {
    // The default "x" is not returned, so both OCR keys are present but empty, and the jobs go
    // through without OCR.
    EXPECT_EQ(job(j)["ocrOptions"].toObject()["ocrProxy"].toString("x"), "");
    EXPECT_EQ(job(j)["ocrOptions"].toObject()["language"].toString("x"), "");
  }
  const QString log = w.process_output_text->toPlainText();
  // The warning is logged once for the command, not once per job.
  EXPECT_EQ(log.count("no OCR language is installed"), 1) << log.toStdString();
}

}  // namespace

namespace {

// Without a recorder the jobs run in the conversion library one after the
// other, and the log tells each outcome with the library's own messages.
TEST_F(LanternRequestsTest, JobsRunInTheLibraryAndTheLogTellsTheOutcome) {
  // With no sink, the jobs run in the conversion library instead of being recorded.
  Lantern::setJobSink(nullptr);
  Lantern w;
  originalPagesOnly(w);
  model(w)->addImage("fax", QIcon(), LANTERN_TESTDATA "/edge/1pagefax.tif");
  model(w)->addImage("missing", QIcon(), out.path() + "/missing.tif");

  answerFileDialog(out.path());
  w.actionCreateS_m->trigger();
  // The jobs run on the worker's thread; the dialog goes when it has finished.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChildren<ProcessDialog*>().isEmpty(); }, 60000));
  const QString log = w.process_output_text->toPlainText();
  EXPECT_FALSE(log.contains("missing.tif.pdf")) << "a failed job adds no success line: " << log.toStdString();
  EXPECT_TRUE(log.contains("missing.tif")) << "the library says why: " << log.toStdString();
  const QString written = out.path() + "/1pagefax.tif.pdf";
  EXPECT_TRUE(
      log.contains(QRegularExpression("The document 1pagefax\\.tif\\.pdf \\(\\d+\\.\\d{3} Mb\\) was "
                                      "successfully created \\(open containing folder\\)")))
      << log.toStdString();
  ASSERT_TRUE(QFile::exists(written));
  const QString check = QString(LANTERN_TOOLS "/pdfa-check \"%1\" > /dev/null").arg(written);
  // `std::system` returns 0 only when the check tool exits with status 0 for the written file.
  EXPECT_EQ(std::system(check.toLocal8Bit().constData()), 0);
}

// Ten scanned pages that all carry the same file name, each in a folder of
// its own, become ten documents in single-page mode: none replaces another.
TEST_F(LanternRequestsTest, SinglePageImagesOfOneNameKeepEveryDocument) {
  // Without pdfimages the widths cannot be read back, so the test is skipped.
  if (!lanterntest::HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  Lantern::setJobSink(nullptr);
  Lantern w;
  originalPagesOnly(w);
  QTemporaryDir scans;
  const int kPages = 10;
  for (int i = 0; i < kPages; ++i) {
    // Each page has a width of its own, so each document shows whose it is.
    QImage page(100 + 10 * i, 80, QImage::Format_Grayscale8);
    page.fill(255);
    page.setDotsPerMeterX(11811);  // 300 dpi
    page.setDotsPerMeterY(11811);
    const QString folder = scans.filePath(QString::number(i));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(page.save(folder + "/page.png"));
    model(w)->addImage("page", QIcon(), folder + "/page.png");
  }

  answerFileDialog(out.path());
  w.actionCreateS_m->trigger();
  // Ten documents are written by the library, so the wait allows twice the usual time.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChildren<ProcessDialog*>().isEmpty(); }, 120000));
  const QString log = w.process_output_text->toPlainText();
  EXPECT_EQ(log.count("was successfully created"), kPages) << log.toStdString();
  for (int i = 0; i < kPages; ++i) {
    // The first document takes the plain name and the i-th later one gets " (i+1)", from "page.png
    // (2).pdf" to "page.png (10).pdf".
    const QString name = i == 0 ? QString("page.png.pdf") : QString("page.png (%1).pdf").arg(i + 1);
    const std::string pdf = out.filePath(name).toStdString();
    ASSERT_TRUE(QFile::exists(out.filePath(name))) << name.toStdString() << "\n" << log.toStdString();
    // The one image of the document is the page of the same place in the list.
    const std::string listed =
        lanterntest::RunCommand("pdfimages -list " + lanterntest::Quote(pdf) + " | tail -n +3").out;
    EXPECT_EQ(QString::fromStdString(listed).split(' ', Qt::SkipEmptyParts).value(3).toInt(), 100 + 10 * i)
        << name.toStdString() << "\n"
        << listed;
  }
}

}  // namespace
