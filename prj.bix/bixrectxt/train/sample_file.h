// The sample file that the orientation sample generator writes and the
// trainer reads: a fixed header, then one fixed-size record per component.
// Records hold the recogniser's own input vector (the GV grid flattened as the
// detector flattens it), so training sees exactly what the detector sees.
#ifndef BIXRECTXT_TRAIN_SAMPLE_FILE_H
#define BIXRECTXT_TRAIN_SAMPLE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orienttrain {

constexpr int kFeatureCount = 143;  // 11 x 13 grid, one channel
constexpr char kMagic[8] = {'O', 'R', 'S', 'A', 'M', 'P', '0', '1'};

// How the page a component came from was turned before its features were
// taken: upright, a quarter clockwise, a half turn, three quarters, or a page
// without text.
enum Turn : int8_t {
  kTurnUpright = 0,
  kTurnQuarter = 1,
  kTurnHalf = 2,
  kTurnThreeQuarters = 3,
  kTurnJunk = 9
};

struct SampleRecord {
  int32_t page;  // index into the page list of the file
  int8_t label;  // 0 neither, 1 upright, 2 upside down
  int8_t turn;   // Turn
  int16_t dpi;   // resolution the page was rendered at
  float v[kFeatureCount];
};
static_assert(sizeof(SampleRecord) == 8 + 4 * kFeatureCount, "records are packed by hand");

// Reads every record of path into *out (appending). False with a message on
// stderr when the file cannot be read or is not a sample file.
inline bool ReadSamples(const std::string& path, std::vector<SampleRecord>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  char magic[8];
  bool ok = std::fread(magic, 1, 8, f) == 8 && std::string(magic, 8) == std::string(kMagic, 8);
  if (!ok) std::fprintf(stderr, "%s is not a sample file\n", path.c_str());
  SampleRecord r;
  while (ok && std::fread(&r, sizeof r, 1, f) == 1) out->push_back(r);
  if (ok && std::ferror(f)) {
    std::fprintf(stderr, "read error in %s\n", path.c_str());
    ok = false;
  }
  std::fclose(f);
  return ok;
}

}  // namespace orienttrain

#endif  // BIXRECTXT_TRAIN_SAMPLE_FILE_H
