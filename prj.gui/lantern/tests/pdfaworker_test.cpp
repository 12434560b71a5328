/*
 * Tests PdfaWorker with its conversion function replaced by scriptedRun, which drives the worker's
 * callback the way the library would, and reads the worker's progress, label, success and finished
 * signals through QSignalSpy. Each fixture test starts from a fresh global script and call
 * counter, and SetUp installs the scripted function. TearDown installs nullptr again, which the
 * real-job test also uses to reach the library itself. Jobs are added with addJob; process() then
 * runs them on the calling thread, or start() runs them on a thread of their own. Further tests
 * cover successLine's HTML, remainingTime, cancelling through ProcessDialog and the dialog's own
 * behaviour.
 */
#include "pdfaworker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "lantern.h"
#include "processdialog.h"
#include "quire.h"
#include "recording_shell.h"
#include "shell.h"

namespace {

// A scripted stand-in for the conversion library: every job reports the
// given percentages, each call from a thread of its own (one at a time, as
// the library's lock keeps them), stops when the cancel byte is 1, and ends
// with `result`, writing `bytes` bytes to the job's output on success. The
// job text here is just the output path.
struct Script {
  // Each value is reported as a type-3 callback after the type-0 start message, and each one is a
  // point where a cancel takes effect.
  std::vector<int> percents;
  // Zero writes the output file and returns 0. Any other value sends a type-2 message at 100
  // percent, writes nothing and is returned as it is.
  int result = 0;
  // Size of the output written on success, which the success line reports in Mb.
  int bytes = 0;
  // The loop reports 10 percent every 2 ms, so only the cancel byte ends such a job.
  bool untilCancelled = false;  // keeps reporting until cancelled
};
// Shared by scriptedRun and the tests. SetUp resets it so no case leaks into the next.
Script script;
// Counts callbacks that have returned. It is atomic because the helper threads bump it while a
// test reads it from the main thread.
std::atomic<int> calls{0};

// Returns -1 as soon as a callback sets the cancel byte, and script.result otherwise. With
// percents {50, 100} and result 0 it makes three callbacks, (0, 0), (3, 50) and (3, 100), then
// writes the output file named by job.
int scriptedRun(const char* job, void (*callback)(int, int, const char*, void*, unsigned char*), void* user) {
  std::mutex lock;
  // One cancel byte serves the whole job, so a cancel set in any callback is seen right after that
  // callback and stops the job.
  unsigned char cancel = 0;
  // Runs the callback on a new thread and joins it before reading the cancel byte. The callbacks
  // therefore never overlap, and the by-reference captures stay valid.
  auto call = [&](int type, int percent, const char* text) {
    std::thread t([&] {
      std::lock_guard<std::mutex> hold(lock);
      callback(type, percent, text, user, &cancel);
      ++calls;
    });
    t.join();
    return cancel == 1;
  };
  // The start message is the first checkpoint. A cancel that was already requested ends the job
  // here after a single callback, which the cancel-before-start test counts.
  if (call(0, 0, "Starting the job")) return -1;
  for (int p : script.percents) {
    if (call(3, p, nullptr)) return -1;
  }
  // Read again after each report, so it must be set before the job starts. Nothing here clears it.
  while (script.untilCancelled) {
    if (call(3, 10, nullptr)) return -1;
    QThread::msleep(2);
  }
  // The job text is taken as the output path, which the fixture's job() and the tests' addJob
  // calls supply.
  if (script.result == 0) {
    QFile out(QString::fromUtf8(job));
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray(script.bytes, 'x'));
  } else {
    // The cancel result of the failure message is ignored, since the job ends either way.
    call(2, 100, "The job failed");
  }
  return script.result;
}

class PdfaWorkerTest : public ::testing::Test {
 protected:
  // The scripted function is installed for every test. The real-job test replaces it with nullptr
  // itself.
  void SetUp() override {
    script = Script();
    calls = 0;
    PdfaWorker::setProcessFunction(scriptedRun);
  }
  void TearDown() override { PdfaWorker::setProcessFunction(nullptr); }
  // Created fresh for each test and removed with the fixture, so output files do not carry over
  // from one test to the next.
  QTemporaryDir dir;
  // The job text is the UTF-8 path inside the temporary folder, which scriptedRun writes to.
  QByteArray job(const QString& name) const { return dir.filePath(name).toUtf8(); }
};

// The expected values fit a share of 100 / jobs per job in integer steps. With three jobs each job
// gets 33, so the third job at 100 percent shows 2 * 33 + 33 = 99, not 100. Each job also reports
// its start at the bottom of its share.
TEST_F(PdfaWorkerTest, ProgressSharesTheBarAmongTheJobs) {
  struct Case {
    int jobs;
    std::vector<int> percents;
    QList<int> expected;  // progress of every callback, job after job
  } cases[] = {
      {1, {50, 100}, {0, 50, 100}},
      {2, {50}, {0, 25, 50, 75}},
      {2, {100}, {0, 50, 50, 100}},
      {3, {100}, {0, 33, 33, 66, 66, 99}},
  };
  for (const Case& c : cases) {
    script.percents = c.percents;
    // No window and no dialog are given, so only the signals carry the results. The worker is
    // deleted at the end of each case.
    PdfaWorker* worker = new PdfaWorker(nullptr, nullptr);
    // The scripted job writes to the path in its job text. The second argument names x.pdf for
    // every job.
    for (int i = 0; i < c.jobs; ++i) worker->addJob(job(QString("%1.pdf").arg(i)), dir.filePath("x.pdf"));
    // Spies are attached before process(), since process() emits synchronously.
    QSignalSpy progress(worker, &Processor::progressChanged);
    QSignalSpy finished(worker, &Processor::finished);
    worker->process();  // on this thread, as the scanning dialog's loader runs
    QList<int> seen;
    // The first argument of each progressChanged emission is the bar value.
    for (const QList<QVariant>& args : progress) seen << args.at(0).toInt();
    EXPECT_EQ(seen, c.expected) << c.jobs << " jobs";
    // finished comes once for the whole batch, not once per job.
    EXPECT_EQ(finished.count(), 1);
    delete worker;
  }
}

// Up to 5 percent no estimate is made. From 6 percent on, the text is a clock of hours, minutes
// and seconds.
TEST_F(PdfaWorkerTest, RemainingTimeIsEstimatedAfterFivePercent) {
  EXPECT_EQ(PdfaWorker::remainingTime(0), "Estimating...");
  EXPECT_EQ(PdfaWorker::remainingTime(5), "Estimating...");
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(PdfaWorker::remainingTime(6)).hasMatch());

  // Three callbacks (start, 5 and 6) give three labels. The one for 5 percent still estimates, and
  // the one for 6 percent gives a time under a minute, since the scripted job takes only moments.
  script.percents = {5, 6};
  PdfaWorker worker(nullptr, nullptr);
  worker.addJob(job("a.pdf"), dir.filePath("a.pdf"));
  QSignalSpy labels(&worker, &Processor::labelChanged);
  worker.process();
  ASSERT_EQ(labels.count(), 3);
  EXPECT_EQ(labels.at(1).at(0).toString(), "Time Remaining: Estimating...");
  EXPECT_TRUE(labels.at(2).at(0).toString().startsWith("Time Remaining: 00:00:"))
      << labels.at(2).at(0).toString().toStdString();
}

// The size is bytes / 1024 / 1024 to three decimals: 1572864 bytes is 1.500 Mb and 10 bytes rounds
// to 0.000. The third name holds HTML characters, URL delimiters and a %1, all of which must come
// through unchanged in the text and in the link targets.
TEST_F(PdfaWorkerTest, SuccessLineShowsNameAndSizeAndLinksToThePath) {
  struct Case {
    QString name;
    int bytes;
    QString size;
  } cases[] = {
      {"plain.pdf", 1572864, "(1.500 Mb)"},
      {"empty.pdf", 0, "(0.000 Mb)"},
      {"a b #1 ?x 'q' %1 <b>.pdf", 10, "(0.000 Mb)"},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(c.bytes, 'x'));
    f.close();
    QTextDocument doc;
    doc.setHtml(PdfaWorker::successLine(path));
    EXPECT_EQ(
        doc.toPlainText(),
        QString("The document %1 %2 was successfully created (open containing folder)").arg(c.name, c.size))
        << c.name.toStdString();
    QStringList targets;
    // Collects anchor targets fragment by fragment and decodes each href, so the path can be
    // compared with the file's path as written.
    for (QTextBlock b = doc.begin(); b != doc.end(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QString href = it.fragment().charFormat().anchorHref();
        if (!href.isEmpty() && !targets.contains(href)) targets << QUrl(href).path(QUrl::FullyDecoded);
      }
    }
    // The name links to 'open' plus the path and the folder text to 'explore' plus the path, in
    // that order.
    EXPECT_EQ(targets, QStringList({"open " + path, "explore " + path})) << c.name.toStdString();
  }
}

// Contrast of a text colour against white, as the accessibility guidelines
// define it: (1.05) / (relative luminance + 0.05), channels linearised.
double contrastOnWhite(const QColor& colour) {
  // Converts an 8-bit sRGB channel to linear light, with a straight segment below 0.04045.
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // For (140, 110, 0) the channels give about 0.262 and 0.175, so the luminance is about 0.181 and
  // the contrast is 1.05 / 0.231, about 4.55.
  const double luminance =
      0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
  return 1.05 / (luminance + 0.05);
}

// The text and colour of the line the log shows for a worker's success
// message.
QPair<QString, QColor> shownLine(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  // Takes the colour of the first fragment of the first block, so the whole line is judged by the
  // colour of its first characters.
  return {doc.toPlainText(), doc.begin().begin().fragment().charFormat().foreground().color()};
}

// A line with fewer pages held than given adds the count and turns to the warning colour. Equal
// counts, including 0 of 0, keep the plain text in green.
TEST_F(PdfaWorkerTest, SuccessLineSaysHowManyPagesTheDocumentHoldsWhenPagesWereLeftOut) {
  const QString path = dir.filePath("a.pdf");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString plain = "The document a.pdf (0.000 Mb) was successfully created (open containing folder)";
  struct Case {
    int held, given;
    QString text;
    QColor colour;
  } cases[] = {
      {6, 6, plain, QColor(0x39, 0xA6, 0x00)},
      {0, 0, plain, QColor(0x39, 0xA6, 0x00)},  // a job that named no pages in its messages
      {2, 6, plain + " but holds only 2 of 6 pages", QColor(140, 110, 0)},
      {0, 1, plain + " but holds only 0 of 1 pages", QColor(140, 110, 0)},
  };
  for (const Case& c : cases) {
    const auto line = shownLine(PdfaWorker::successLine(path, c.held, c.given));
    EXPECT_EQ(line.first, c.text) << c.held << " of " << c.given;
    EXPECT_EQ(line.second, c.colour) << c.held << " of " << c.given;
  }

  // The warning colour, in the success line and in the log's warning lines,
  // is readable on the log's white ground.
  Lantern w;
  // printWarning writes into the log view. Its first block is this warning, because the window is
  // new.
  w.printWarning("Cannot load image b.tif");
  const QTextBlock warning = w.process_output_text->document()->begin();
  const QColor warningColour = warning.begin().fragment().charFormat().foreground().color();
  EXPECT_EQ(warningColour, QColor(140, 110, 0));
  // (140, 110, 0) reaches about 4.55, just over the 4.5 threshold, while the faint (180, 180, 30)
  // reaches only about 2.2.
  EXPECT_GE(contrastOnWhite(warningColour), 4.5);
  EXPECT_LT(contrastOnWhite(QColor(180, 180, 30)), 4.5) << "the formula tells a faint colour";
}

// The library's own messages tell the worker how many pages a job was given
// and how many the document holds: a file it cannot read and a file that is
// missing are pages left out.
TEST_F(PdfaWorkerTest, RealJobWithUnreadableInputsEndsInAWarningColouredSuccessLine) {
  // Undoes SetUp so the worker calls the conversion library instead of scriptedRun.
  PdfaWorker::setProcessFunction(nullptr);
  Lantern w;  // initialises the conversion library
  struct Case {
    QStringList inputs;
    QString pages;  // what the success line adds
    QColor colour;
  } cases[] = {
      {{"edge/ccittg4multi.tif", "edge/feyn-truncated.tif", "no-such-page.tif"},
       " but holds only 3 of 5 pages",
       QColor(140, 110, 0)},
      {{"edge/ccittg4multi.tif", "edge/1pagefax.tif"}, "", QColor(0x39, 0xA6, 0x00)},
      {{"edge/1pagefax.tif", "fifo"}, " but holds only 1 of 2 pages", QColor(140, 110, 0)},
  };
  // A FIFO given as an image is left out before any page is loaded.
  const QString fifo = dir.filePath("fifo");
  // Created once and reused by every case; mode 0600 lets only this user read or write it.
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  for (const Case& c : cases) {
    const QString pdf = dir.filePath("pages.pdf");
    // A zeroed 1 MiB buffer that the library's option calls fill in place. Each call returns 0 on
    // success.
    QByteArray request(1 << 20, '\0');
    auto set = [&](const char* key, const QString& value) {
      ASSERT_EQ(QuireSetOption(key, value.toUtf8().constData(), request.data(), request.size()), 0);
    };
    // Preprocessing is turned off so the output depends on the inputs alone.
    for (const char* key : {"normalizeImage", "downscaleImage", "deskewImage", "orientImage", "cropMargins",
                            "patchMargins", "skipBlankImage"})
      set(QString("preprocOptions/%1").arg(key).toUtf8().constData(), "false");
    set("outputPdfaPath", pdf);
    // The name 'fifo' stands for the FIFO made above. Every other input is taken relative to the
    // test data folder.
    for (const QString& input : c.inputs)
      ASSERT_EQ(QuireAppendOptionListItem("inputImagePath",
                                          (input == "fifo" ? fifo : QString(LANTERN_TESTDATA "/") + input)
                                              .toUtf8()
                                              .constData(),
                                          request.data(), request.size()),
                0);
    PdfaWorker worker(nullptr, nullptr);
    // The filled request is the job text, and the PDF path is the output.
    worker.addJob(request, pdf);
    QSignalSpy successes(&worker, &Processor::success);
    worker.process();
    ASSERT_EQ(successes.count(), 1) << c.inputs.join(", ").toStdString();
    const auto line = shownLine(successes.at(0).at(0).toString());
    // The expected size is read back from the written file and formatted to three decimals, as
    // successLine does.
    EXPECT_EQ(line.first,
              QString("The document pages.pdf (%1 Mb) was successfully created (open containing folder)%2")
                  .arg(QFileInfo(pdf).size() / 1024.0 / 1024.0, 0, 'f', 3)
                  .arg(c.pages));
    EXPECT_EQ(line.second, c.colour);
  }
}

// start() runs the job on a thread of its own. The test only waits for the dialog and the worker
// to be deleted, then checks what reached the log and the shell.
TEST_F(PdfaWorkerTest, ConversionOnTheWorkerThreadReachesLogDialogAndLinks) {
  RecordingShell shell;
  // Link clicks go to the recorder instead of the desktop. It is unset only after the window in
  // the inner scope is destroyed.
  shell::setRecorder(&shell);
  {
    Lantern w;
    w.show();
    const QString path = dir.filePath("my doc #1.pdf");
    script.percents = {50, 100};
    script.bytes = 2048;
    // Owned by the window. The QPointer turns null when the dialog is deleted at the end of the
    // job.
    auto* dialog = new ProcessDialog("Creation PDF/A Document...", &w);
    QPointer<ProcessDialog> watch(dialog);
    dialog->show();
    auto* worker = new PdfaWorker(&w, dialog);
    QPointer<PdfaWorker> watchWorker(worker);
    worker->addJob(path.toUtf8(), path);
    worker->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 20000)) << "the dialog is deleted";
    EXPECT_TRUE(QTest::qWaitFor([&] { return watchWorker.isNull(); }, 20000))
        << "the thread ends with the work and takes the worker with it";
    // At least the start message and the two percentages.
    EXPECT_GE(calls.load(), 3);
    const QString log = w.process_output_text->toPlainText();
    // 2048 bytes is 2048 / 1048576 = 0.00195 Mb, shown as 0.002. The '#' in the name must survive
    // into the log.
    EXPECT_TRUE(log.contains("The document my doc #1.pdf (0.002 Mb) was successfully created"))
        << log.toStdString();

    // A click on each link reaches the shell with exactly the path.
    QTextBrowser* view = w.process_output_text;
    // The name link reaches openDocument, and the folder link, an 'explore' target in successLine,
    // reaches showInFolder.
    for (const char* text : {"my doc #1.pdf", "open containing folder"}) {
      const QTextCursor found = view->document()->find(text);
      ASSERT_FALSE(found.isNull()) << text;
      QTextCursor at(view->document());
      // Two characters in, so the click lands inside the anchor rather than on its edge.
      at.setPosition(found.selectionStart() + 2);
      const QPoint point = view->cursorRect(at).center();
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }
    EXPECT_EQ(shell.calls, QStringList({"open " + path, "show " + path}));
  }
  shell::setRecorder(nullptr);
}

// The dialog is rejected before the thread starts, so the worker sees the cancel at the first
// callback. The result is one call, no output file, no success and a single finished for both
// jobs.
TEST_F(PdfaWorkerTest, CancelBeforeTheFirstCheckpointStopsTheJob) {
  Lantern w;
  script.percents = {10, 20, 30};
  auto* dialog = new ProcessDialog("Creation PDF/A Document...", &w);
  QPointer<ProcessDialog> watch(dialog);
  auto* worker = new PdfaWorker(&w, dialog);
  const QString path = dir.filePath("never.pdf");
  worker->addJob(path.toUtf8(), path);
  worker->addJob(path.toUtf8(), path);
  QSignalSpy finished(worker, &Processor::finished);
  QSignalSpy successes(worker, &Processor::success);
  dialog->reject();  // Cancel before the worker runs
  EXPECT_EQ(dialog->label->text(), "Wait for cancellation...");
  EXPECT_FALSE(dialog->cancel->isEnabled());
  worker->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 20000)) << "the dialog is deleted";
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(successes.count(), 0);
  EXPECT_EQ(calls.load(), 1) << "the first checkpoint ends the first job, and no second job runs";
  EXPECT_FALSE(QFile::exists(path));
}

// untilCancelled keeps the job running until the cancel byte is set, so only the window's teardown
// can end it.
TEST_F(PdfaWorkerTest, ClosingTheWindowStopsARunningConversion) {
  script.untilCancelled = true;
  QPointer<PdfaWorker> watch;
  {
    Lantern w;
    auto* worker = new PdfaWorker(&w, nullptr);
    watch = worker;
    worker->addJob(job("long.pdf"), dir.filePath("long.pdf"));
    worker->start();
    // More than three callbacks show the job has entered its endless loop before the window goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 3; }, 20000));
  }  // the window waits for the thread instead of destroying it while it runs
  // Processes the deferred deletions still queued once the thread has ended.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The cancelled job never reached its writing step.
  EXPECT_FALSE(QFile::exists(dir.filePath("long.pdf")));
}

// Once the dialog is rejected, neither a label queued before the press nor later labels from the
// job may replace the waiting text.
TEST_F(PdfaWorkerTest, CancellationLabelStaysWhileTheJobWindsDown) {
  Lantern w;
  script.untilCancelled = true;
  auto* dialog = new ProcessDialog("Creation PDF/A Document...", &w);
  QPointer<ProcessDialog> watch(dialog);
  auto* worker = new PdfaWorker(&w, dialog);
  worker->addJob(job("long.pdf"), dir.filePath("long.pdf"));
  worker->start();
  // Waits until the job has set the label at least once, so the worker is known to be running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->label->text().startsWith("Time Remaining: "); }, 20000));
  dialog->reject();
  // A remaining time queued before the press, and one more from the job.
  dialog->updateLabel("Time Remaining: 00:00:07");
  QStringList seen;
  // Samples the label every millisecond until the dialog is deleted at the end of the job.
  while (!watch.isNull()) {
    seen << dialog->label->text();
    QTest::qWait(1);
  }
  ASSERT_FALSE(seen.isEmpty());
  for (const QString& text : seen) EXPECT_EQ(text, "Wait for cancellation...");
}

// Tests ProcessDialog alone: it is fixed at 327 by 130, window-modal without a close button, and
// shows an animated banner. Its cancel emits rejected but keeps the dialog open.
TEST(ProcessDialogTest, CancelKeepsTheDialogAndAsksToStop) {
  RecordingShell shell;
  shell::setRecorder(&shell);
  ProcessDialog dialog("Load Images...");
  EXPECT_EQ(dialog.windowTitle(), "Load Images...");
  EXPECT_EQ(dialog.size(), QSize(327, 130));
  EXPECT_EQ(dialog.minimumSize(), QSize(327, 130));
  EXPECT_EQ(dialog.maximumSize(), QSize(327, 130));
  EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
  EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  ASSERT_NE(dialog.animationLabel->movie(), nullptr);
  EXPECT_TRUE(dialog.animationLabel->movie()->isValid());
  EXPECT_GT(dialog.animationLabel->movie()->frameCount(), 1);
  EXPECT_FALSE(dialog.progress->isTextVisible());

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QSignalSpy rejected(&dialog, &QDialog::rejected);
  QTest::mouseClick(dialog.cancel, Qt::LeftButton);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.cancel->isEnabled());
  EXPECT_EQ(dialog.label->text(), "Wait for cancellation...");
  // Escape rejects again even with the cancel button disabled, and the dialog still stays open.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(rejected.count(), 2);
  EXPECT_TRUE(dialog.isVisible());

  // A click on the banner asks the shell to open ProcessDialog::makerPage().
  QTest::mouseClick(dialog.animationLabel, Qt::LeftButton);
  EXPECT_EQ(shell.calls, QStringList{"url " + ProcessDialog::makerPage().toString()});
  EXPECT_TRUE(dialog.isVisible()) << "the banner never closes the dialog";

  dialog.updateLabel("Loading image a.tif...");
  dialog.updateProgress(40);
  // Constructing a worker with the dialog clears the label and progress left by earlier use.
  PdfaWorker worker(nullptr, &dialog);
  EXPECT_TRUE(dialog.label->text().isEmpty());
  EXPECT_EQ(dialog.progress->value(), 0);
  shell::setRecorder(nullptr);
}

}  // namespace
