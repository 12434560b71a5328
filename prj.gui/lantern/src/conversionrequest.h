// Job texts for the conversion library, built in a buffer of fixed size with
// the library's own option calls.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class DesktopOption;

// The job buffer's size: 1 MiB. A QByteArray keeps a zero byte behind its
// last byte, so the text stays terminated even when it fills the buffer.
inline constexpr int kRequestSize = 1048576;

// A zero-filled buffer: the empty job.
QByteArray emptyRequest();

// The finished job text alone, without the unused rest of the buffer: jobs
// waiting for their turn hold only their text, not 1 MiB each.
void trimRequest(QByteArray& request);

// Sets a text value at a "/"-separated key path, or appends it to the list
// at the key; both strings go to the library as UTF-8. Return the library's
// result: 0, or -6 when the job text would no longer fit (the buffer is then
// left as it was).
int setRequestOption(QByteArray& request, const QString& key, const QString& value);
int appendRequestListItem(QByteArray& request, const QString& key, const QString& value);

// Writes the job value of every option, in list order. A job asking for OCR
// while no OCR language is installed would ask the engine for language "-1";
// such a job is written without OCR instead, and `ocrLeftOut` (if given)
// tells so. Returns 0 or the first failing call's result.
int writeRequestOptions(QByteArray& request, const QList<DesktopOption*>& options,
                        bool* ocrLeftOut = nullptr);

// One conversion: the job text and the document it writes.
struct ConversionJob {
  QByteArray request;
  QString outputPath;
};
