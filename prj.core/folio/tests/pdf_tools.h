// Helpers of the writer's tests: running the outside PDF tools and making
// scratch folders.
#ifndef FOLIO_TESTS_PDF_TOOLS_H
#define FOLIO_TESTS_PDF_TOOLS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace foliotest {

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a shell command and collects its standard output.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1").status == 0;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

// A fresh folder under the test temporary folder, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = testing::TempDir() + "foliotest.XXXXXX";
    if (mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) RunCommand("rm -rf " + Quote(path_));
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Checks a written PDF with qpdf and the PDF/A subset checker.
inline void ExpectValidPdfA(const std::string& pdf) {
  if (HaveTool("qpdf")) {
    const CommandResult q = RunCommand("qpdf --check " + Quote(pdf) + " 2>&1");
    EXPECT_EQ(q.status, 0) << q.out;
  }
  const CommandResult a = RunCommand(std::string(LANTERN_TOOLS) + "/pdfa-check " + Quote(pdf) + " 2>&1");
  EXPECT_EQ(a.status, 0) << a.out;
}

// A Python snippet run with pikepdf opened on the file as "pdf".
inline CommandResult Pike(const std::string& pdf, const std::string& code) {
  return RunCommand("/usr/bin/python3 -c \"import pikepdf,sys\npdf=pikepdf.open(sys.argv[1])\n" + code +
                    "\" " + Quote(pdf) + " 2>&1");
}

// Switches LC_ALL to a locale with a decimal comma for the scope, building
// one with localedef when the system has none; empty name when impossible.
class CommaLocale {
 public:
  explicit CommaLocale(const ScratchDir& dir) {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") &&
        RunCommand("localedef -i de_DE -f UTF-8 " + Quote(dir.file("de_DE.UTF-8")) + " >/dev/null 2>&1")
                .status == 0) {
      setenv("LOCPATH", dir.path().c_str(), 1);
      std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    const char* current = std::setlocale(LC_ALL, nullptr);
    name_ = current && std::string(current) != "C" ? current : "";
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace foliotest

#endif
