// Code pages, module folder, file names and temporary names.
#include "utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Converting in either direction leaves UTF-8 bytes unchanged, empty text stays empty, and an
// embedded NUL ends the text, so the five bytes "ab\0cd" come back as "ab".
TEST(Utilities, CodePageConversionsKeepUtf8) {
  const std::string path =
      "/scans/S\xC3\xA9"
      "ance \xE2\x82\xAC.tif";
  EXPECT_EQ(path, Utf8ToAnsi(path));
  EXPECT_EQ(path, AnsiToUtf8(path));
  EXPECT_EQ("", Utf8ToAnsi(""));
  EXPECT_EQ("ab", Utf8ToAnsi(std::string("ab\0cd", 5)));
}

TEST(Utilities, FileNamesAndSlashes) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name is whatever follows the last slash of either kind: "/data/a\\b.tif" gives "b.tif",
  // and a trailing slash gives "".
  const Case cases[] = {{"C:\\scans\\page 1.tif", "page 1.tif"},
                        {"page.tif", "page.tif"},
                        {"/data/", ""},
                        {"/data/a\\b.tif", "b.tif"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(c.name, GetFileName(c.path)) << c.path;
  EXPECT_EQ("C:/a/b/c", ToForwardSlashes("C:\\a/b\\c"));
}

TEST(Utilities, ModuleAndConfigFolders) {
  std::string module = GetModuleDirectory();
  ASSERT_FALSE(module.empty());
  // The folder is absolute and ends in a slash, so file names can be appended to it directly.
  EXPECT_EQ('/', module.front());
  EXPECT_EQ('/', module.back());
  struct stat info;
  ASSERT_EQ(0, stat(module.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The test program holds the library's code, so its folder is the module's.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string exe = self;
  EXPECT_EQ(exe.substr(0, exe.find_last_of('/') + 1), module);
  // The config folder is the module folder with "./../config/" appended as text, not resolved.
  EXPECT_EQ(module + "./../config/", GetConfigDirectory());
}

TEST(Utilities, TemporaryNamesAreUniqueAndReserved) {
  std::string name = MakeTempFileName("");
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(std::string::npos, name.find('\\'));
  std::string file = name.substr(name.find_last_of('/') + 1);
  // The file itself already exists with owner-only read and write access, so the returned name is
  // taken before the caller uses it.
  EXPECT_EQ(0u, file.find("quire"));
  struct stat info;
  ASSERT_EQ(0, stat(name.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
  std::remove(name.c_str());

  // A folder that does not exist falls back to the temporary folder.
  std::string fallback = MakeTempFileName("/no/such/folder");
  ASSERT_FALSE(fallback.empty());
  EXPECT_EQ(std::string::npos, fallback.find("/no/such/folder"));
  std::remove(fallback.c_str());

  // Eight threads of 16 calls make 128 names, and every one must differ; each file is removed once
  // counted.
  const int threads = 8, perThread = 16;
  std::vector<std::vector<std::string>> made(threads);
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t)
    team.emplace_back([&made, t] {
      for (int i = 0; i < perThread; ++i) made[t].push_back(MakeTempFileName(""));
    });
  for (std::thread& thread : team) thread.join();
  std::set<std::string> unique;
  for (const auto& names : made)
    for (const std::string& n : names) {
      EXPECT_FALSE(n.empty());
      unique.insert(n);
      std::remove(n.c_str());
    }
  EXPECT_EQ(static_cast<size_t>(threads * perThread), unique.size());
}

TEST(Utilities, TemporaryNameInAGivenFolder) {
  char pattern[] = "/tmp/quire_folderXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string folder = pattern;
  std::string name = MakeTempFileName(folder);
  // An existing folder is used as given, and the name is that folder, a slash and "quire" plus
  // more.
  EXPECT_EQ(0u, name.find(folder + "/quire"));
  std::remove(name.c_str());
  rmdir(folder.c_str());
}

}  // namespace
