// What the evaluation commands (*_eval) share: their CSV quoting.
#ifndef LANTERN_BENCH_EVAL_CSV_H
#define LANTERN_BENCH_EVAL_CSV_H

#include <string>

namespace evalcsv {

// A file name as one CSV field: quoted when it holds a comma, quote or line
// break, inner quotes doubled.
inline std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace evalcsv

#endif  // LANTERN_BENCH_EVAL_CSV_H
