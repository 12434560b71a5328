// The worker that adds image files to the thumbnail list: for each path it
// checks the file, makes its thumbnail card and appends a row with name,
// size and resolution. The main window runs it on a thread of its own with
// a progress dialog; the scanning dialog calls `process` directly on the
// GUI thread, once per scanned page.
#pragma once

#include <QString>
#include <QStringList>

#include "processor.h"

class ImageListModel;
class QImage;

class ImageLoader : public Processor {
  Q_OBJECT

 public:
  ImageLoader(QObject* window, ProcessDialog* dialog);

  // The list that receives the images; it must be set before process runs.
  void setModel(ImageListModel* model);
  void setFiles(const QStringList& files);

  // The name as the list shows it: whole while it measures at most
  // width + 30 pixels in the default font, else cut in the middle with "..".
  static QString elidedFileName(const QString& text, int width);

 public slots:
  void process() override;

 private:
  // Appends one row to the model on the model's thread and waits for it;
  // the icon is made there too, since pixmaps belong to the GUI thread.
  bool addToModel(const QString& shown, const QImage& card, const QString& path);

  QStringList files;
  ImageListModel* model;
};
