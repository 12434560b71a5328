// The program's main window: the thumbnail list of the gathered page images,
// the option panel and the log in docks, a tool bar, menus and a status bar
// with the image count and a zoom slider for the thumbnails.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QModelIndexList>
#include <QUrl>
#include <functional>

#include "ui_lantern.h"

struct ConversionJob;
class DesktopOption;
class ImageListModel;
class QSlider;

class Lantern : public QMainWindow, public Ui::Lantern {
  Q_OBJECT

 public:
  explicit Lantern(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~Lantern() override;

  // The address of the update feed for an application name.
  static QString updateFeedUrl(const QString& applicationName);

  // The help document's path, next to the program's folder.
  static QString helpDocumentPath();

  // Where the create commands hand their jobs. Empty (the default): they
  // run in the conversion library. Tests put a recorder here.
  using JobSink = std::function<void(const QList<ConversionJob>&)>;
  static void setJobSink(JobSink sink);

 public slots:
  void printSuccess(const QString& msg);
  void printInfo(const QString& msg);
  void printWarning(const QString& msg);
  void printError(const QString& msg);

 private slots:
  void addImage();
  void removeImage();
  void removeAllImages();
  void createToMultiPage();
  void createToSinglePage();
  void helpProgram();
  void aboutProgram();
  void editImage();
  void updateProgram();
  void linkClicked(QUrl link);
  void itemClicked(QModelIndex item);
  void setDefValuePropertyBrowser();
  void scan();
  void showContextMenu(const QPoint& pos);
  void updateLabelAboutImageCount();
  void moveIndexes(QModelIndexList list);
  void resizeIcons(int zoomVal);
  void setupMenu();
  void setupConnection();
  void setupFormComponents();
  void setupUpdater();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Appends one paragraph in the colour; `html` only for the worker's own
  // success lines, every other message is shown as plain text.
  void appendMessage(const QString& msg, const QColor& color, bool html);
  // Replaces the log view by a fresh, empty one.
  void recreateLogView();
  // A job buffer with every option of the panel set.
  QByteArray createRequest();
  void startConversion(const QList<ConversionJob>& jobs);

  ImageListModel* imageModel;
  QList<DesktopOption*> compressionOptionList;
  QList<DesktopOption*> ocrOptionList;
  QSlider* zoomSlider;
  // Set by createRequest when an option did not fit into the job text.
  bool requestFailed = false;
  // The warning about OCR without languages is shown once per command.
  bool ocrWarned = false;
};
