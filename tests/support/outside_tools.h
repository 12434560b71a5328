// Helpers shared by the test programs of every library: running outside
// tools through the shell, scratch folders, and the checks of a written PDF.
#ifndef LANTERN_TESTS_SUPPORT_OUTSIDE_TOOLS_H
#define LANTERN_TESTS_SUPPORT_OUTSIDE_TOOLS_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lanterntest {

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

// A fresh folder under the test temporary folder, removed with everything in
// it by the destructor.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "lantern") {
    std::string pattern = testing::TempDir() + prefix + ".XXXXXX";
    if (mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) RunCommand("rm -rf " + Quote(path_));
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Names of the files in the folder, hidden ones too, sorted.
  std::string list() const { return RunCommand("ls -A " + Quote(path_)).out; }

 private:
  std::string path_;
};

// What qpdf (where installed) and the PDF/A subset checker find wrong with a
// written PDF, each tool's output after its name; empty text when both pass.
// pdfaOptions go to the checker before the file name.
inline std::string QpdfAndPdfaCheckFailures(const std::string& pdf, const std::string& pdfaOptions = "") {
  std::string failures;
  if (HaveTool("qpdf")) {
    const CommandResult check = RunCommand("qpdf --check " + Quote(pdf) + " 2>&1");
    if (check.status != 0) failures += "qpdf --check:\n" + check.out;
  }
  const std::string options = pdfaOptions.empty() ? "" : pdfaOptions + " ";
  const CommandResult pdfa =
      RunCommand(std::string(LANTERN_TOOLS) + "/pdfa-check " + options + Quote(pdf) + " 2>&1");
  if (pdfa.status != 0) failures += "pdfa-check:\n" + pdfa.out;
  return failures;
}

// Checks a written PDF with qpdf (where installed) and the PDF/A subset
// checker; pdfaOptions go to the checker before the file name.
inline void ExpectQpdfAndPdfaCheck(const std::string& pdf, const std::string& pdfaOptions = "") {
  EXPECT_EQ("", QpdfAndPdfaCheckFailures(pdf, pdfaOptions));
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

}  // namespace lanterntest

#endif
