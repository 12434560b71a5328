// Helpers of the writer's tests: running the outside PDF tools and making
// scratch folders.
#ifndef FOLIO_TESTS_PDF_TOOLS_H
#define FOLIO_TESTS_PDF_TOOLS_H

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "outside_tools.h"

namespace foliotest {

using lanterntest::CommandResult;
using lanterntest::HaveTool;
using lanterntest::Quote;
using lanterntest::RunCommand;
using lanterntest::ScratchDir;

// Checks a written PDF with qpdf and the PDF/A subset checker.
inline void ExpectValidPdfA(const std::string& pdf) { lanterntest::ExpectQpdfAndPdfaCheck(pdf); }

// A Python snippet run with pikepdf opened on the file as "pdf".
inline CommandResult Pike(const std::string& pdf, const std::string& code) {
  return RunCommand("/usr/bin/python3 -c \"import pikepdf,sys\npdf=pikepdf.open(sys.argv[1])\n" + code +
                    "\" " + Quote(pdf) + " 2>&1");
}

// The content stream of the first page, its parts joined.
inline std::string FirstPageContent(const std::string& pdf) {
  return Pike(pdf,
              "c=pdf.pages[0].Contents\n"
              "d=c.read_bytes() if isinstance(c,pikepdf.Stream) else b''.join(s.read_bytes() for s in c)\n"
              "sys.stdout.write(d.decode('latin-1'))")
      .out;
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
