// Renders pages of prose with Ghostscript, degrades them like scans, and writes
// the recogniser's input vector for every character-sized component, labelled
// upright (1), upside down (2) or neither (0). The features come from the
// detector's own functions (threshold, component boxes, recogniser input, the
// grey-value session and the vectorisation), so training sees the numbers the
// detector computes at run time.
//
//   orient_sample_gen --split train|val|test --out FILE [--pages-per-font N]
//                     [--threads N] [--seed S] [--dump DIR] TEXT...
//
// Every page has its own seed, derived from --seed and the page's index, so
// the output does not depend on the thread count. --dump writes each text
// page (upright, degraded as trained) as PGM with a list pages.tsv, for the
// comparison with other orientation detectors.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bix_arith.h"
#include "bix_image.h"
#include "feature_engine.h"
#include "fragment_recognizer.h"
#include "orientation.h"
#include "recognizer.pb.h"
#include "sample_file.h"

namespace {

using orienttrain::SampleRecord;

// Font styles by split. Whole families are held out: validation and test
// never see a face of a family that training saw.
struct FontSet {
  // Matched exactly against the --split argument in main.
  const char* split;
  std::vector<const char*> fonts;
};

// Searched in order by main; the index of the matching entry is mixed into the plan seed, so
// reordering the entries changes the pages of every split even with the same --seed.
const FontSet kFontSets[] = {
    {"train",
     {"NimbusRoman-Regular",
      "NimbusRoman-Bold",
      "NimbusRoman-Italic",
      "NimbusRoman-BoldItalic",
      "NimbusSans-Regular",
      "NimbusSans-Bold",
      "NimbusSans-Italic",
      "NimbusSans-BoldItalic",
      "NimbusSansNarrow-Regular",
      "NimbusSansNarrow-Bold",
      "NimbusSansNarrow-Oblique",
      "NimbusMonoPS-Regular",
      "NimbusMonoPS-Bold",
      "NimbusMonoPS-Italic",
      "C059-Roman",
      "C059-Bold",
      "C059-Italic",
      "C059-BdIta",
      "URWGothic-Book",
      "URWGothic-Demi",
      "URWGothic-BookOblique",
      "Z003-MediumItalic",
      "DejaVuSans",
      "DejaVuSans-Bold",
      "DejaVuSans-Oblique",
      "DejaVuSansCondensed",
      "DejaVuSansMono",
      "LiberationSerif",
      "LiberationSerif-Bold",
      "LiberationSerif-Italic",
      "LiberationSansNarrow",
      "LiberationMono",
      "NotoMono",
      "NotoSansMono-Bold"}},
    {"val", {"URWBookman-Light", "URWBookman-Demi", "URWBookman-LightItalic", "URWBookman-DemiItalic"}},
    {"test",
     {"P052-Roman", "P052-Bold", "P052-Italic", "P052-BoldItalic", "DejaVuSerif", "DejaVuSerif-Bold",
      "DejaVuSerif-Italic", "DejaVuSerifCondensed", "LiberationSans", "LiberationSans-Bold",
      "LiberationSans-Italic"}},
};

// Cycled by each font's page index k % 4 in main, so every four consecutive pages of a font cover
// all four resolutions; junk pages cycle through the same list.
const int kDpis[] = {150, 200, 240, 300};
constexpr double kPageWidthPt = 360;  // 5 x 7 in: enough lines per page, quick to render
// Both sizes go to Ghostscript as a fixed page and bound the text layout in TextPage; JunkPage's
// placement ranges fall inside the same page.
constexpr double kPageHeightPt = 504;
constexpr double kAmbiguity = 0.15;     // relative distance below which a turned glyph passes for upright
constexpr double kQuarterShare = 0.12;  // share of quarter-turned components kept as "neither"

// One planned page, built in main and only read by MakePage, so pages can be made on any thread;
// id indexes the plan and names the dump file, and seed drives every random choice made for the
// page.
struct PageSpec {
  int id = 0;
  std::string font;
  bool junk = false;
  double pointSize = 10;
  int dpi = 300;
  bool degraded = false;
  uint64_t seed = 0;
};

// Rows follow each other directly, so pixel (x, y) sits at y * width + x; Render fills it, Degrade
// changes it in place and Turned makes rotated copies.
struct Grey {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows without gaps
};

// Puts a backslash before the characters that would end or escape a PostScript string literal,
// e.g. a(b) becomes a\(b\).
std::string EscapePs(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The words of the text files, printable ASCII only.
std::vector<std::string> ReadWords(const std::vector<std::string>& paths) {
  std::vector<std::string> words;
  for (const std::string& p : paths) {
    std::ifstream in(p);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", p.c_str());
      continue;
    }
    std::string w;
    while (in >> w) {
      std::string clean;
      for (char c : w)
        if (c > 32 && c < 127) clean += c;
      // Words that lose every character, and words of 30 or more characters, are dropped; main
      // rejects the result if fewer than 100 words remain.
      if (!clean.empty() && clean.size() < 30) words.push_back(clean);
    }
  }
  return words;
}

// A PostScript page of wrapped prose in one font, with now and then an
// all-caps heading and a line of figures, slightly skewed on degraded pages.
std::string TextPage(const PageSpec& s, const std::vector<std::string>& words, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  // Leading is 1.15 to 1.4 times the point size, e.g. 10 pt with u = 0.4 gives 12.5 pt.
  const double margin = 24, lead = s.pointSize * (1.15 + 0.25 * u(rng));
  std::ostringstream ps;
  // The classic locale keeps '.' as the decimal point whatever the global locale is, which
  // PostScript number syntax needs.
  ps.imbue(std::locale::classic());
  // nl moves one lead down to the left margin and sets done once below the bottom margin; w breaks
  // the line when the word's width plus the current x passes the right margin, and discards every
  // word once done is set.
  ps << "%!PS\n/lm " << margin << " def /rm " << kPageWidthPt - margin << " def /bm " << margin
     << " def /lead " << lead << " def /done false def\n"
     << "/F1 /" << s.font << " findfont " << s.pointSize << " scalefont def\n"
     << "/F2 /" << s.font << " findfont " << s.pointSize * 1.3 << " scalefont def\n"
     << "/nl { currentpoint exch pop lead sub dup bm lt { /done true def } if lm exch moveto } def\n"
     << "/w { done { pop } { dup stringwidth pop currentpoint pop add rm gt { nl } if "
        "done { pop } { show ( ) show } ifelse } ifelse } def\n";
  // A rotation of -0.5 to +0.5 degrees about the page origin, issued before the first moveto, so
  // all text on a degraded page is skewed alike.
  if (s.degraded) ps << (u(rng) - 0.5) << " rotate\n";
  // The first baseline is one point size below the top margin.
  ps << "F1 setfont lm " << kPageHeightPt - margin - s.pointSize << " moveto\n";
  // Estimates characters per page from an average glyph width of 0.45 em: 10 pt with 12.5 pt lead
  // gives 80 x 40.32, about 3226 characters, so count is 3226 / 5 + 50 = 695 words; words past the
  // bottom are discarded by w.
  const double charsPerPage = (kPageWidthPt / (0.45 * s.pointSize)) * (kPageHeightPt / lead);
  const size_t count = static_cast<size_t>(charsPerPage / 5.0) + 50;
  // A random start in the word list; at wraps through the list with the modulo below.
  size_t at = static_cast<size_t>(u(rng) * words.size());
  for (size_t i = 0; i < count; ++i) {
    const double r = u(rng);
    // At each word a 0.6% chance of a heading and another 0.6% of a figure line; the regular word
    // is written after either.
    if (r < 0.006) {  // heading in capitals
      ps << "nl F2 setfont\n";
      // The heading reuses the next four words without advancing at, upper-cased and set 1.3 times
      // larger on a line of its own.
      for (int k = 0; k < 4; ++k) {
        std::string h = words[(at + k) % words.size()];
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ps << "(" << EscapePs(h) << ") w\n";
      }
      ps << "nl F1 setfont\n";
    } else if (r < 0.012) {  // a line of figures, as in tables
      ps << "nl\n";
      for (int k = 0; k < 6; ++k) {
        char figure[32];
        // Alternates whole numbers and numbers with two decimals, of magnitude u times 10 to u
        // times 100000; figures hold no parentheses, so they need no escaping.
        std::snprintf(figure, sizeof figure, k % 2 ? "%.2f" : "%.0f",
                      u(rng) * std::pow(10.0, 1 + 4 * u(rng)));
        ps << "(" << figure << ") w\n";
      }
      ps << "nl\n";
    }
    ps << "(" << EscapePs(words[at % words.size()]) << ") w\n";
    ++at;
  }
  ps << "showpage\n";
  return ps.str();
}

// A page without text: dingbats, rules and table grids, dots and a halftone
// patch, all of which the recogniser should call "neither".
std::string JunkPage(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::ostringstream ps;
  ps.imbue(std::locale::classic());
  ps << "%!PS\n";
  // Forty strings of eight random character codes in a symbol font, 6 to 18 pt, each at a random
  // point of the page.
  for (int i = 0; i < 40; ++i) {
    ps << "/D050000L findfont " << 6 + 12 * u(rng) << " scalefont setfont " << 20 + 300 * u(rng) << " "
       << 20 + 460 * u(rng) << " moveto (";
    // Codes are written as octal escapes, so none needs escaping; std::dec must follow, otherwise
    // every later number on this stream would print in octal.
    for (int k = 0; k < 8; ++k) ps << "\\" << std::oct << (041 + static_cast<int>(u(rng) * 90)) << std::dec;
    ps << ") show\n";
  }
  for (int i = 0; i < 60; ++i) {  // rules, boxes and dots
    ps << 0.3 + 2.5 * u(rng) << " setlinewidth ";
    const double x = 10 + 330 * u(rng), y = 10 + 480 * u(rng);
    const double kind = u(rng);
    // Kinds by share: 40% strokes whose dx and dy are each either 0 or up to 40, giving
    // horizontal, vertical or slanted rules; 30% rectangles of 2 to 16 pt; 30% filled dots of
    // radius 0.5 to 4.5.
    if (kind < 0.4)
      ps << x << " " << y << " moveto " << (u(rng) < 0.5 ? 40 * u(rng) : 0) << " "
         << (u(rng) < 0.5 ? 40 * u(rng) : 0) << " rlineto stroke\n";
    else if (kind < 0.7)
      ps << x << " " << y << " " << 2 + 14 * u(rng) << " " << 2 + 14 * u(rng) << " rectstroke\n";
    else
      ps << x << " " << y << " " << 0.5 + 4 * u(rng) << " 0 360 arc fill\n";
  }
  const int hw = 48, hh = 36;  // halftone-like patch: random greys, magnified
  // A 48 x 36 grid of 8-bit samples scaled to 150 x 110 pt; the matrix puts the first row at the
  // top, and the procedure returns the same hex string each time the image operator asks for data.
  ps << "gsave " << 40 + 150 * u(rng) << " " << 40 + 300 * u(rng) << " translate 150 110 scale " << hw << " "
     << hh << " 8 [" << hw << " 0 0 -" << hh << " 0 " << hh << "] {<";
  for (int i = 0; i < hw * hh; ++i) {
    char hex[4];
    // %02x always writes two digits, as the hex string needs.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<int>(u(rng) * 255));
    ps << hex;
  }
  ps << ">} image grestore\nshowpage\n";
  return ps.str();
}

// Runs Ghostscript on the PostScript text and reads the grey page it writes.
bool Render(const std::string& ps, int dpi, Grey* out) {
  // The temporary PostScript file is unlinked at the end on every path that follows a successful
  // mkstemp.
  char path[] = "/tmp/orient_sample_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  // A short write skips rendering and leaves ok false.
  const bool written = write(fd, ps.data(), ps.size()) == static_cast<ssize_t>(ps.size());
  close(fd);
  bool ok = false;
  if (written) {
    char cmd[512];
    // The raw PGM device writes one 8-bit grey page to stdout; the alpha bits smooth text and line
    // edges, and FIXEDMEDIA holds the page at 5 x 7 in, e.g. 1500 x 2100 pixels at 300 dpi.
    std::snprintf(
        cmd, sizeof cmd,
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r%d -dTextAlphaBits=4 -dGraphicsAlphaBits=4 "
        "-dDEVICEWIDTHPOINTS=%g -dDEVICEHEIGHTPOINTS=%g -dFIXEDMEDIA -sOutputFile=- %s 2>/dev/null",
        dpi, kPageWidthPt, kPageHeightPt, path);
    std::FILE* pipe = popen(cmd, "r");
    if (pipe) {
      // P5, comments, width, height, maxval, one whitespace, the samples.
      auto token = [&]() {
        std::string t;
        int c;
        while ((c = std::fgetc(pipe)) != EOF) {
          if (c == '#') {
            while ((c = std::fgetc(pipe)) != EOF && c != '\n') {
            }
          } else if (!std::isspace(c)) {
            t += static_cast<char>(c);
          } else if (!t.empty()) {
            break;
          }
        }
        return t;
      };
      if (token() == "P5") {
        out->width = std::atoi(token().c_str());
        out->height = std::atoi(token().c_str());
        const int maxval = std::atoi(token().c_str());
        // Only 8-bit pages (maxval 255) with a positive size are read; anything else leaves ok
        // false.
        if (out->width > 0 && out->height > 0 && maxval == 255) {
          out->pixels.resize(static_cast<size_t>(out->width) * out->height);
          ok = std::fread(out->pixels.data(), 1, out->pixels.size(), pipe) == out->pixels.size();
        }
      }
      // A failing Ghostscript exit status fails the page even when every sample was read.
      ok = (pclose(pipe) == 0) && ok;
    }
  }
  unlink(path);
  return ok;
}

// Separable Gaussian pass with radius ceil(3 sigma) and weights normalised to sum 1, e.g. sigma
// 0.4 gives radius 2 and five taps, sigma 1.1 radius 4; out-of-range neighbours repeat the edge
// pixel.
void BlurRows(std::vector<float>* img, int w, int h, double sigma, bool vertical) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> k(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += k[i + radius] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  for (float& v : k) v /= sum;
  // The pass reads from a copy, so pixels already blurred in this pass never feed their
  // neighbours.
  std::vector<float> src = *img;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int xx = vertical ? x : std::clamp(x + i, 0, w - 1);
        const int yy = vertical ? std::clamp(y + i, 0, h - 1) : y;
        acc += k[i + radius] * src[static_cast<size_t>(yy) * w + xx];
      }
      (*img)[static_cast<size_t>(y) * w + x] = acc;
    }
}

// Scan-like damage: blur, sometimes a thinner or bolder stroke, a grey shift
// and noise.
void Degrade(Grey* g, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> noise(0, 12);
  const int w = g->width, h = g->height;
  std::vector<float> f(g->pixels.begin(), g->pixels.end());
  // sigma 0.4 to 1.1, applied first along rows, then along columns.
  const double sigma = 0.4 + 0.7 * u(rng);
  BlurRows(&f, w, h, sigma, false);
  BlurRows(&f, w, h, sigma, true);
  const double morph = u(rng);
  // 15% of pages get a 3 x 3 minimum, which spreads dark ink, 15% a maximum, which thins it, and
  // the rest neither.
  if (morph < 0.3) {  // 3 x 3 minimum (bolder ink) or maximum (thinner ink)
    const bool bolder = morph < 0.15;
    std::vector<float> src = f;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float m = src[static_cast<size_t>(y) * w + x];
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const float v =
                src[static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
            m = bolder ? std::min(m, v) : std::max(m, v);
          }
        f[static_cast<size_t>(y) * w + x] = m;
      }
  }
  // Every pixel gets the same brightness shift of -40 to +40 plus its own Gaussian noise of
  // standard deviation 12, rounded and clamped to 0..255.
  const double shift = 80 * u(rng) - 40;
  for (size_t i = 0; i < f.size(); ++i)
    g->pixels[i] = static_cast<uint8_t>(std::clamp(std::lround(f[i] + shift + noise(rng)), 0L, 255L));
}

// With quarters 2 the gapless buffer is simply reversed, which is a half turn; any other value
// swaps width and height, 1 turning clockwise and every other value counter-clockwise.
Grey Turned(const Grey& g, int quarters) {
  Grey t;
  const int w = g.width, h = g.height;
  t.pixels.resize(g.pixels.size());
  if (quarters == 2) {
    t.width = w;
    t.height = h;
    std::reverse_copy(g.pixels.begin(), g.pixels.end(), t.pixels.begin());
    return t;
  }
  t.width = h;
  t.height = w;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      // clockwise: destination (x, y) comes from source (y, h - 1 - x);
      // counter-clockwise: from (w - 1 - y, x).
      const int sx = quarters == 1 ? y : w - 1 - y;
      const int sy = quarters == 1 ? h - 1 - x : x;
      // E.g. for a 3 x 2 source turned clockwise, destination (0, 0) takes source (0, 1), so the
      // bottom-left corner becomes the top-left.
      t.pixels[static_cast<size_t>(y) * t.width + x] = g.pixels[static_cast<size_t>(sy) * w + sx];
    }
  return t;
}

int SizeLimit(double numerator, double dpi, int cap) {
  return std::min(static_cast<int>(std::floor(numerator / dpi + 0.5)), cap);
}

// Box i's vector starts at features[i * kFeatureCount], in the order of boxes.
struct Extracted {
  std::vector<ComponentBox> boxes;
  std::vector<float> features;  // kFeatureCount per box
};

// The detector's path from a grey page to the recogniser's input vectors:
// threshold at 128, the character-sized components at dpi, the recogniser
// input, the grey-value session and the vectorisation.
int Extract(const Grey& g, double dpi, const FeatureComputingEngineInterface& engine, Extracted* out) {
  BixImg grey{};
  int res = ImgWrap(&grey, const_cast<uint8_t*>(g.pixels.data()), g.width, g.height, 1, TYP_UINT8);
  if (res < 0) return res;
  BixImg bilevel{};
  BixImgGuard bilevelGuard(&bilevel);
  if ((res = ImgCloneLayout(&bilevel, &grey, 1)) < 0) return res;
  // A fixed threshold for every page, whatever its grey shift.
  const uint8_t threshold = 128;
  if ((res = ImgThreshold(&bilevel, &grey, &threshold, false)) < 0) return res;
  const int minSize[2] = {SizeLimit(3300, dpi, 11), SizeLimit(3900, dpi, 13)};
  const int maxSize[2] = {SizeLimit(15000, dpi, 50), SizeLimit(15000, dpi, 50)};
  if ((res = FindComponentBoxes(&out->boxes, &bilevel, minSize, maxSize)) < 0) return res;
  // Label order depends on the union-find's random choices; sort for a
  // reproducible file.
  std::sort(out->boxes.begin(), out->boxes.end(), [](const ComponentBox& a, const ComponentBox& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  BixImg input{};
  BixImgGuard inputGuard(&input);
  if ((res = ImgCloneLayoutWithType(&input, &bilevel, TYP_REAL32, 1)) < 0) return res;
  if ((res = ToRecognizerInput(&input, &bilevel)) < 0) return res;
  // One session per call: MakePage runs on several threads sharing one engine, and each Extract
  // prepares its own session once per page, then computes per box.
  std::unique_ptr<FeatureComputingSessionInterface> session(engine.CreateSession());
  if (!session) return IMG_E_FAILURE;
  if ((res = session->Prepare(&input)) < 0) return res;
  BixImg layout{};
  engine.GetOutputLayout(&layout);
  BixImg grid{};
  BixImgGuard gridGuard(&grid);
  if ((res = ImgCloneLayout(&grid, &layout, 1)) < 0) return res;
  std::vector<float> vec;
  out->features.reserve(out->boxes.size() * orienttrain::kFeatureCount);
  for (const ComponentBox& b : out->boxes) {
    const FeatureRect rect{b.x, b.y, b.width, b.height};
    if ((res = session->Compute(&rect, &grid)) < 0) return res;
    if ((res = VectorizeFeatures(&grid, &vec, 0)) < 0) return res;
    // The record layout holds exactly kFeatureCount floats, so a grid of another size fails the
    // page instead of writing misaligned records.
    if (vec.size() != static_cast<size_t>(orienttrain::kFeatureCount)) return IMG_E_FAILURE;
    out->features.insert(out->features.end(), vec.begin(), vec.end());
  }
  return IMG_OK;
}

// Narrows label, turn and dpi to the record's field widths; the values used here (0..9 and at most
// 300 dpi) fit.
void Append(std::vector<SampleRecord>* out, const PageSpec& s, const float* v, int label, int turn) {
  SampleRecord r{};
  r.page = s.id;
  r.label = static_cast<int8_t>(label);
  r.turn = static_cast<int8_t>(turn);
  r.dpi = static_cast<int16_t>(s.dpi);
  std::copy(v, v + orienttrain::kFeatureCount, r.v);
  out->push_back(r);
}

// Components whose half-turned grid comes close to the upright grid of a
// component of about the same size on the page: 'o', 'l', 'u'/'n', 'd'/'p'.
// Such a glyph says nothing about the page's orientation.
std::vector<bool> Ambiguous(const Extracted& up, const Extracted& turned, const Grey& g,
                            std::vector<int>* partnerOfTurned) {
  const int n = static_cast<int>(up.boxes.size());
  // Upright boxes by position and size, to find the upright twin of each half-turned box.
  std::map<std::tuple<int, int, int, int>, int> index;
  for (int i = 0; i < n; ++i) {
    const ComponentBox& b = up.boxes[i];
    index[{b.x, b.y, b.width, b.height}] = i;
  }
  // Upright boxes bucketed by width and height, at most 80 per size, which bounds the comparisons
  // per turned box.
  std::map<std::pair<int, int>, std::vector<int>> bySize;
  for (int i = 0; i < n; ++i) {
    std::vector<int>& bucket = bySize[{up.boxes[i].width, up.boxes[i].height}];
    if (bucket.size() < 80) bucket.push_back(i);
  }
  std::vector<bool> amb(n, false);
  // Entries stay -1 for turned boxes with no upright twin.
  partnerOfTurned->assign(turned.boxes.size(), -1);
  const int f = orienttrain::kFeatureCount;
  for (size_t t = 0; t < turned.boxes.size(); ++t) {
    const ComponentBox& b = turned.boxes[t];
    // A half turn maps a box at x with width w on a page of width W to W - x - w, e.g. 1500 - 100
    // - 20 = 1380, and likewise for y; only boxes found identically in both images are paired.
    auto it = index.find({g.width - b.x - b.width, g.height - b.y - b.height, b.width, b.height});
    if (it == index.end()) continue;
    (*partnerOfTurned)[t] = it->second;
    const float* tv = &turned.features[t * f];
    // Energy is the grid's summed squared deviation from its mean; it sets the scale for the
    // distance test.
    double mean = 0, energy = 0;
    for (int k = 0; k < f; ++k) mean += tv[k];
    mean /= f;
    for (int k = 0; k < f; ++k) energy += (tv[k] - mean) * (tv[k] - mean);
    // A flat grid carries no shape, so its upright twin is marked ambiguous outright.
    if (energy <= 0) {
      amb[it->second] = true;
      continue;
    }
    bool close = false;
    // Compares with upright components whose width and height each differ by at most one pixel.
    for (int dw = -1; dw <= 1 && !close; ++dw)
      for (int dh = -1; dh <= 1 && !close; ++dh) {
        auto bucket = bySize.find({b.width + dw, b.height + dh});
        if (bucket == bySize.end()) continue;
        for (int j : bucket->second) {
          const float* uv = &up.features[static_cast<size_t>(j) * f];
          double d = 0;
          // Stops summing once the distance reaches the threshold; e.g. energy 40 gives threshold
          // 0.15 x 40 = 6.
          for (int k = 0; k < f && d < kAmbiguity * energy; ++k) d += (tv[k] - uv[k]) * (tv[k] - uv[k]);
          if (d < kAmbiguity * energy) {
            close = true;
            break;
          }
        }
      }
    // The flag goes on the upright twin; MakePage reads it for both the upright and the
    // half-turned record of the pair.
    if (close) amb[it->second] = true;
  }
  return amb;
}

bool WritePgm(const std::string& path, const Grey& g) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The header ends in a single newline, so the samples start right after it.
  bool ok = std::fprintf(f, "P5\n%d %d\n255\n", g.width, g.height) > 0 &&
            std::fwrite(g.pixels.data(), 1, g.pixels.size(), f) == g.pixels.size();
  // fclose is checked because buffered write errors may only show there.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// counts is indexed by label: neither, upright, upside down.
struct PageResult {
  std::vector<SampleRecord> records;
  bool ok = false;
  int counts[3] = {0, 0, 0};
};

PageResult MakePage(const PageSpec& s, const std::vector<std::string>& words,
                    const FeatureComputingEngineInterface& engine, const std::string& dumpDir) {
  PageResult r;
  // All random draws of the page (layout, damage, quarter-turn sampling) come from this one
  // generator in a fixed order, so the page's records do not depend on which thread makes it.
  std::mt19937_64 rng(s.seed);
  std::uniform_real_distribution<double> u(0, 1);
  const std::string ps = s.junk ? JunkPage(rng) : TextPage(s, words, rng);
  Grey page;
  if (!Render(ps, s.dpi, &page)) {
    std::fprintf(stderr, "page %d (%s): Ghostscript failed\n", s.id, s.font.c_str());
    return r;
  }
  if (s.degraded) Degrade(&page, rng);
  Extracted up, half;
  // The half turn must be Turned(page, 2) for Ambiguous's box pairing to hold.
  const Grey turned = Turned(page, 2);
  if (Extract(page, s.dpi, engine, &up) < 0 || Extract(turned, s.dpi, engine, &half) < 0) {
    std::fprintf(stderr, "page %d: feature extraction failed\n", s.id);
    return r;
  }
  const int f = orienttrain::kFeatureCount;
  // Junk components of both orientations are all labelled neither, with turn kTurnJunk.
  if (s.junk) {
    for (size_t i = 0; i < up.boxes.size(); ++i)
      Append(&r.records, s, &up.features[i * f], 0, orienttrain::kTurnJunk);
    for (size_t i = 0; i < half.boxes.size(); ++i)
      Append(&r.records, s, &half.features[i * f], 0, orienttrain::kTurnJunk);
  } else {
    std::vector<int> partner;
    const std::vector<bool> amb = Ambiguous(up, half, page, &partner);
    for (size_t i = 0; i < up.boxes.size(); ++i)
      Append(&r.records, s, &up.features[i * f], amb[i] ? 0 : 1, orienttrain::kTurnUpright);
    for (size_t t = 0; t < half.boxes.size(); ++t) {
      // A half-turned component with no upright twin is labelled neither as well, like an
      // ambiguous one.
      const bool a = partner[t] < 0 || amb[partner[t]];
      Append(&r.records, s, &half.features[t * f], a ? 0 : 2, orienttrain::kTurnHalf);
    }
    // Glyphs turned a quarter: what the recogniser sees when the text
    // direction was misjudged. It should abstain.
    for (int q : {1, 3}) {
      Extracted side;
      // A failure here returns with ok still false, and main counts the page as failed.
      if (Extract(Turned(page, q), s.dpi, engine, &side) < 0) return r;
      for (size_t i = 0; i < side.boxes.size(); ++i)
        if (u(rng) < kQuarterShare) Append(&r.records, s, &side.features[i * f], 0, q);
    }
    // Only text pages are dumped, upright and after the damage, as they were extracted.
    if (!dumpDir.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "/page%04d.pgm", s.id);
      if (!WritePgm(dumpDir + name, page)) {
        std::fprintf(stderr, "cannot write %s%s\n", dumpDir.c_str(), name);
        return r;
      }
    }
  }
  for (const SampleRecord& rec : r.records) ++r.counts[rec.label];
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string split, outPath, dumpDir;
  int pagesPerFont = 24, threads = 4;
  uint64_t seed = 31;
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns an empty string when the option is the last argument, which then fails the usage
    // checks below.
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--split")
      split = next();
    else if (a == "--out")
      outPath = next();
    else if (a == "--pages-per-font")
      pagesPerFont = std::atoi(next().c_str());
    else if (a == "--threads")
      threads = std::atoi(next().c_str());
    else if (a == "--seed")
      seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--dump")
      dumpDir = next();
    else
      texts.push_back(a);
  }
  const FontSet* set = nullptr;
  uint64_t splitIndex = 0;
  for (const FontSet& fs : kFontSets)
    if (split == fs.split) {
      set = &fs;
      // Index of the matching entry, mixed into the plan seed.
      splitIndex = static_cast<uint64_t>(&fs - kFontSets);
    }
  if (!set || outPath.empty() || texts.empty() || pagesPerFont < 1 || threads < 1) {
    std::fprintf(stderr,
                 "usage: orient_sample_gen --split train|val|test --out FILE [--pages-per-font N] "
                 "[--threads N] [--seed S] [--dump DIR] TEXT...\n");
    return 2;
  }
  const std::vector<std::string> words = ReadWords(texts);
  if (words.size() < 100) {
    std::fprintf(stderr, "too few words in the text files\n");
    return 2;
  }

  // The page plan: every font at every resolution, a third of the pages clean,
  // sizes spread over 7-16 pt; about one junk page in sixteen.
  std::mt19937_64 planRng(seed * 1000003 + splitIndex);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<PageSpec> plan;
  for (const char* font : set->fonts)
    for (int k = 0; k < pagesPerFont; ++k) {
      PageSpec s;
      s.id = static_cast<int>(plan.size());
      s.font = font;
      s.dpi = kDpis[k % 4];
      // Pages k = 0-3, 12-15, ... stay clean: with the default 24 pages per font, 8 of them.
      s.degraded = (k / 4) % 3 != 0;
      // Rounded to half points in 7 to 16 pt, e.g. u = 0.3 gives 9.7, then 19.4 rounds to 19, so
      // 9.5 pt.
      s.pointSize = std::round((7 + 9 * u(planRng)) * 2) / 2;
      // Drawn after the point size; changing the order of draws changes every page.
      s.seed = planRng();
      plan.push_back(s);
    }
  const size_t textPages = plan.size();
  // textPages / 16 + 1 junk pages, e.g. 816 text pages give 52; they alternate clean and degraded
  // and cycle through the resolutions.
  for (size_t k = 0; k < textPages / 16 + 1; ++k) {
    PageSpec s;
    s.id = static_cast<int>(plan.size());
    s.font = "junk";
    s.junk = true;
    s.dpi = kDpis[k % 4];
    s.degraded = k % 2 == 1;
    s.seed = planRng();
    plan.push_back(s);
  }

  // An 11 x 13 grey-value grid gives the 143 values of kFeatureCount, which Extract checks for
  // every box.
  pb::Recognizer_FeatureExtractor extractor;
  extractor.set_type(pb::Recognizer_FeatureExtractor::FEATURE_GV);
  extractor.set_grid_size_x(11);
  extractor.set_grid_size_y(13);
  extractor.set_presmoothing_sigma_x(1.0f);
  extractor.set_presmoothing_sigma_y(1.0f);
  std::unique_ptr<FeatureComputingEngineInterface> engine(CreateFeatureComputingEngine(extractor));
  if (!engine) {
    std::fprintf(stderr, "the grey-value engine cannot be built\n");
    return 1;
  }

  std::vector<PageResult> results(plan.size());
#pragma omp parallel for schedule(dynamic) num_threads(threads)
  for (int i = 0; i < static_cast<int>(plan.size()); ++i)
    results[i] = MakePage(plan[i], words, *engine, dumpDir);

  std::FILE* out = std::fopen(outPath.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", outPath.c_str());
    return 1;
  }
  // The magic comes first because ReadSamples rejects files without it; records follow as raw
  // structs, the layout ReadSamples reads back.
  bool ok = std::fwrite(orienttrain::kMagic, 1, 8, out) == 8;
  long counts[3] = {0, 0, 0};
  int failed = 0;
  for (const PageResult& r : results) {
    if (!r.ok) ++failed;
    for (int c = 0; c < 3; ++c) counts[c] += r.counts[c];
    if (!r.records.empty())
      ok = ok &&
           std::fwrite(r.records.data(), sizeof(SampleRecord), r.records.size(), out) == r.records.size();
  }
  ok = std::fclose(out) == 0 && ok;
  // pages.tsv lists only text pages, as junk pages are never dumped: file name, font, point size,
  // dpi and a degraded flag.
  if (!dumpDir.empty()) {
    std::FILE* list = std::fopen((dumpDir + "/pages.tsv").c_str(), "w");
    ok = ok && list;
    if (list) {
      for (const PageSpec& s : plan)
        if (!s.junk)
          std::fprintf(list, "page%04d.pgm\t%s\t%.1f\t%d\t%d\n", s.id, s.font.c_str(), s.pointSize, s.dpi,
                       s.degraded ? 1 : 0);
      ok = std::fclose(list) == 0 && ok;
    }
  }
  std::printf("%s: %zu pages (%d failed), samples: neither %ld, upright %ld, upside down %ld\n",
              split.c_str(), plan.size(), failed, counts[0], counts[1], counts[2]);
  if (!ok) std::fprintf(stderr, "writing %s failed\n", outPath.c_str());
  // The exit status is 1 when any page failed or any write failed, though the file holds whatever
  // was written.
  return ok && failed == 0 ? 0 : 1;
}
