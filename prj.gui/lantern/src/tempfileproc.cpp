#include "tempfileproc.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QTemporaryDir>
#include <memory>

namespace {

// The temporary folder is shared by every user of the machine, so a fixed
// folder name there could be made, or linked elsewhere, by someone else. The
// root carries the user id, must be a real folder (not a link) owned by us,
// and is private (0700). When that name is taken by something we cannot
// trust, a fresh private folder with a random name is made instead.
bool isPrivateFolder(const QByteArray& path) {
  struct stat st;
  if (::lstat(path.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace

QString TempFileProc::privateRoot(const QString& tempDir) {
  const QString base = QDir(tempDir).absoluteFilePath(QString("HV_Desktop-%1").arg(::getuid()));
  const QByteArray path = QFile::encodeName(base);
  if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) {
    if (isPrivateFolder(path)) return base;
  }
  QByteArray pattern = QFile::encodeName(base + "-XXXXXX");
  if (::mkdtemp(pattern.data())) return QFile::decodeName(pattern);
  return QString();
}

TempFileProc::TempFileProc()
    : rootDir(privateRoot(QDir::tempPath())),
      outputDir(rootDir),
      pattern("img####"),
      counter(0),
      increment(1),
      digits(pattern.count('#')) {}

TempFileProc::~TempFileProc() = default;

TempFileProc* TempFileProc::instance() {
  static std::unique_ptr<TempFileProc> theInstance(new TempFileProc);
  return theInstance.get();
}

QString TempFileProc::createUniqueFile(const QString& name) {
  if (rootDir.isEmpty()) return QString();
  QTemporaryDir dir(QDir(rootDir).absoluteFilePath("XXXXXX"));
  if (!dir.isValid()) return QString();
  dir.setAutoRemove(false);
  const QString path = QDir(dir.path()).absoluteFilePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.close();
  files.append(path);
  return path;
}

QString TempFileProc::nextFileName() {
  QString name = pattern;
  name.replace(QRegExp("#+", Qt::CaseSensitive), "%1.tif");
  name = name.arg(counter, digits, 10, QChar('0'));
  const QString path = createUniqueFile(name);
  if (path.isEmpty()) return QString();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.close();
  counter += increment;
  return path;
}

void TempFileProc::setNameScheme(const QString& p, int inc, int cnt, int dig) {
  pattern = p;
  increment = inc;
  counter = cnt;
  digits = dig;
}

void TempFileProc::nameScheme(QString& p, int& inc, int& cnt, int& dig) const {
  p = pattern;
  inc = increment;
  cnt = counter;
  dig = digits;
}

void TempFileProc::setOutputDir(const QString& dir) { outputDir = dir; }

bool TempFileProc::cleanup() {
  QDir root(rootDir);
  for (const QString& path : files) {
    const QString folder = QFileInfo(path).dir().dirName();
    QFile::remove(path);
    if (!rootDir.isEmpty()) root.rmdir(folder);
  }
  return true;
}
