/*
 * Wraps the conversion library's option calls so the editor can build a job text in a fixed 1 MiB
 * QByteArray: each call passes the whole buffer and its size, and the library writes into it in
 * place. writeRequestOptions walks the option list twice, first to find whether OCR has a
 * language, then to write every key.
 */
#include "conversionrequest.h"

#include "desktopoption.h"
#include "optionpanel.h"
#include "quire.h"

QByteArray emptyRequest() { return QByteArray(kRequestSize, '\0'); }

void trimRequest(QByteArray& request) {
  // qstrnlen stops at the first zero byte or at the buffer size, so a job that fills the buffer to
  // its end keeps all its bytes.
  request.truncate(static_cast<int>(qstrnlen(request.constData(), request.size())));
}

int setRequestOption(QByteArray& request, const QString& key, const QString& value) {
  return QuireSetOption(key.toUtf8().constData(), value.toUtf8().constData(), request.data(), request.size());
}

int appendRequestListItem(QByteArray& request, const QString& key, const QString& value) {
  return QuireAppendOptionListItem(key.toUtf8().constData(), value.toUtf8().constData(), request.data(),
                                   request.size());
}

int writeRequestOptions(QByteArray& request, const QList<DesktopOption*>& options, bool* ocrLeftOut) {
  // An OCR language choice without languages holds no code, only "-1".
  bool noLanguage = false;
  for (const DesktopOption* option : options)
    if (option->key() == kOcrLanguageKey && option->valueString() == "-1") noLanguage = true;

  bool leftOut = false;
  int result = 0;
  for (const DesktopOption* option : options) {
    QString value = option->valueString();
    if (noLanguage && (option->key() == kOcrProxyKey || option->key() == kOcrLanguageKey)) {
      leftOut = leftOut || (option->key() == kOcrProxyKey && !value.isEmpty());
      value.clear();
    }
    const int code = setRequestOption(request, option->key(), value);
    // Later options are still written after a failure; only the first non-zero code is kept as the
    // result.
    if (code != 0 && result == 0) result = code;
  }
  if (ocrLeftOut) *ocrLeftOut = leftOut;
  return result;
}
