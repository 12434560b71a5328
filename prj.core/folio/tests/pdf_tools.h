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

using lanterntest::CommaLocale;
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

}  // namespace foliotest

#endif
