/*
 * Tests the shared TempFileProc instance: where its root folder lies and who may enter it, how
 * privateRoot deals with a link or a foreign folder at the root's name, how nextFileName builds
 * names from the name scheme, and what cleanup removes. The tests share one instance, so the
 * fixture reads the name scheme before each test and writes it back afterwards. Without that, a
 * counter advanced by one test would change the names the next test sees.
 */
#include "tempfileproc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

namespace {

class TempFileProcTest : public ::testing::Test {
 protected:
  // The fields only hold the scheme between SetUp and TearDown.
  void SetUp() override { TempFileProc::instance()->nameScheme(pattern, increment, counter, digits); }
  void TearDown() override { TempFileProc::instance()->setNameScheme(pattern, increment, counter, digits); }
  QString pattern;
  int increment = 0, counter = 0, digits = 0;
};

TEST_F(TempFileProcTest, RootIsAPrivateFolderOfTheUserInTheTemporaryFolder) {
  const QString root = TempFileProc::instance()->root();
  ASSERT_FALSE(root.isEmpty());
  EXPECT_EQ(QFileInfo(root).absolutePath(), QDir::tempPath());
  struct stat st;
  // lstat rather than stat, so a symbolic link at the root is seen as a link and fails S_ISDIR
  // instead of passing as its target.
  ASSERT_EQ(::lstat(QFile::encodeName(root).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFileProcTest, ALinkOrFileInPlaceOfTheRootIsNotFollowed) {
  QTemporaryDir temp, elsewhere;
  // The name privateRoot tries first in `temp` is "HV_Desktop-<uid>"; a link to another folder is
  // planted there.
  const QString name = temp.filePath(QString("HV_Desktop-%1").arg(::getuid()));
  ASSERT_TRUE(QFile::link(elsewhere.path(), name));
  const QString root = TempFileProc::privateRoot(temp.path());
  ASSERT_FALSE(root.isEmpty());
  // The link is not followed; privateRoot picks a new folder named after it with a "-" suffix.
  EXPECT_NE(root, name);
  EXPECT_TRUE(QFileInfo(root).isDir());
  EXPECT_FALSE(QFileInfo(root).isSymLink());
  EXPECT_TRUE(root.startsWith(name + "-"));

  // An existing folder of ours is reused and made private.
  QTemporaryDir other;
  const QString own = other.filePath(QString("HV_Desktop-%1").arg(::getuid()));
  ASSERT_TRUE(QDir().mkdir(own));
  ::chmod(QFile::encodeName(own).constData(), 0777);
  EXPECT_EQ(TempFileProc::privateRoot(other.path()), own);
  EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);
}

TEST_F(TempFileProcTest, NextFileNameFollowsTheScheme) {
  // Worked case: "scan_##" with increment 5 and counter 7 gives scan_07 then scan_12, leaving 17.
  // "img##" at 123 is written in full. "page" without # gets no extension and still counts.
  struct Case {
    QString pattern;
    int increment, counter, digits;
    QStringList names;
    int counterAfter;
  } cases[] = {
      {"img####", 1, 0, 4, {"img0000.tif", "img0001.tif", "img0002.tif"}, 3},
      {"scan_##", 5, 7, 2, {"scan_07.tif", "scan_12.tif"}, 17},
      {"img##", 1, 123, 2, {"img123.tif"}, 124},
      {"page", 1, 0, 0, {"page", "page"}, 2},
  };
  TempFileProc* proc = TempFileProc::instance();
  for (const Case& c : cases) {
    proc->setNameScheme(c.pattern, c.increment, c.counter, c.digits);
    QSet<QString> folders;
    for (const QString& expected : c.names) {
      const QString path = proc->nextFileName();
      ASSERT_FALSE(path.isEmpty());
      EXPECT_EQ(QFileInfo(path).fileName(), expected);
      EXPECT_TRUE(QFileInfo(path).isFile());
      // Each file sits in a subfolder directly under the root.
      EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(), proc->root());
      folders.insert(QFileInfo(path).absolutePath());
    }
    // Two files both named "page" can only exist at once because each has its own folder.
    EXPECT_EQ(folders.size(), c.names.size()) << "every file has a folder of its own";
    QString p;
    int inc, cnt, dig;
    proc->nameScheme(p, inc, cnt, dig);
    EXPECT_EQ(cnt, c.counterAfter);
  }
}

TEST_F(TempFileProcTest, CleanupRemovesFilesAndFoldersButKeepsTheRoot) {
  TempFileProc* proc = TempFileProc::instance();
  // The same name asked twice yields two different paths.
  const QString a = proc->createUniqueFile("page.tif");
  const QString b = proc->createUniqueFile("page.tif");
  ASSERT_FALSE(a.isEmpty());
  ASSERT_FALSE(b.isEmpty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(proc->createdFiles().contains(a));
  EXPECT_TRUE(proc->cleanup());
  for (const QString& path : {a, b}) {
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
  }
  // The root stays so later files can be created in it.
  EXPECT_TRUE(QFileInfo(proc->root()).isDir());
}

}  // namespace
