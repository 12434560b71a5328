// Generated page images for the deskew and orientation checks: printed text
// rendered with FreeType from the Liberation fonts, and the pages that carry
// no text (a blank sheet with dust, specks, a photo-like picture, a music
// staff page, a blank sheet with a dark scanner strip). Grey, 8-bit, black on
// white; every page is reproducible from its seed.
#ifndef LANTERN_TESTS_SUPPORT_GENERATED_PAGES_H
#define LANTERN_TESTS_SUPPORT_GENERATED_PAGES_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lanterntest {

struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // packed rows
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

inline GreyPage WhitePage(int width, int height, uint8_t value = 255) {
  GreyPage page;
  page.width = width;
  page.height = height;
  page.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), value);
  return page;
}

// A small deterministic generator, so that pages are the same on every run.
struct PageRandom {
  uint64_t state;
  explicit PageRandom(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  double unit() { return next() / 2147483648.0; }
};

inline std::string LiberationFont(const char* file) {
  return std::string("/usr/share/fonts/truetype/liberation/") + file;
}

// A font at a size, loaded for drawing; face is null when the font could
// not be loaded.
struct FontFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FontFace(const std::string& file, double points, int dpi) {
    if (FT_Init_FreeType(&library) != 0) return;
    if (FT_New_Face(library, file.c_str(), 0, &face) != 0) {
      face = nullptr;
      return;
    }
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points * 64), dpi, dpi);
  }
  ~FontFace() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
};

// Darkens the page under a rendered glyph whose pen stands at (penX,
// baseline); returns the glyph's advance in pixels.
inline int DrawGlyph(GreyPage* page, const FT_GlyphSlot g, int penX, int baseline) {
  for (unsigned row = 0; row < g->bitmap.rows; ++row)
    for (unsigned col = 0; col < g->bitmap.width; ++col) {
      const int x = penX + g->bitmap_left + static_cast<int>(col);
      const int y = baseline - g->bitmap_top + static_cast<int>(row);
      if (x < 0 || y < 0 || x >= page->width || y >= page->height) continue;
      const int cover = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
      page->at(x, y) = static_cast<uint8_t>(std::min<int>(page->at(x, y), 255 - cover));
    }
  return static_cast<int>(g->advance.x >> 6);
}

// Lines of prose in `fontFile` at `points` and `dpi`, set left-aligned inside
// margins of a tenth of the page, each line as wide as the words that fit.
// Returns an empty page when the font cannot be loaded.
inline GreyPage RenderTextPage(const std::string& fontFile, double points, int dpi, int width, int height,
                               uint64_t seed, double leading = 1.25) {
  static const char* const kWords[] = {
      "the",     "quiet",   "river",  "carried", "small",  "boats",    "past",    "old",     "mills",
      "and",     "across",  "fields", "where",   "farmers", "gathered", "wheat",   "before",  "winter",
      "letters", "arrived", "from",   "distant", "towns",  "with",     "news",    "of",      "markets",
      "prices",  "bridges", "roads",  "being",   "built",  "during",   "summer",  "months",  "while",
      "children", "learned", "to",    "read",    "write",  "simple",   "words",   "in",      "school"};
  GreyPage page = WhitePage(width, height);
  const FontFace font(fontFile, points, dpi);
  if (font.face == nullptr) return GreyPage();
  const FT_Face face = font.face;
  PageRandom random(seed);
  const int left = width / 10, right = width - width / 10;
  const int pitch = static_cast<int>(points * dpi / 72.0 * leading + 0.5);
  for (int baseline = height / 10 + pitch; baseline < height - height / 10; baseline += pitch) {
    int penX = left;
    while (true) {
      std::string word = kWords[random.below(static_cast<int>(sizeof(kWords) / sizeof(kWords[0])))];
      // The width of the word first: a line ends before a word that does not fit.
      int advance = 0;
      for (char c : word) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_DEFAULT) == 0)
          advance += static_cast<int>(face->glyph->advance.x >> 6);
      }
      if (penX + advance > right) break;
      for (char c : word) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0) continue;
        penX += DrawGlyph(&page, face->glyph, penX, baseline);
      }
      if (FT_Load_Char(face, ' ', FT_LOAD_DEFAULT) == 0) penX += static_cast<int>(face->glyph->advance.x >> 6);
    }
  }
  return page;
}

// The given lines of UTF-8 text in `fontFile` at `points` and `dpi`, one
// under the other from the top left corner of a white page just large
// enough for them (a margin of half an inch around). Returns an empty page
// when the font cannot be loaded.
inline GreyPage RenderLines(const std::string& fontFile, double points, int dpi,
                            const std::vector<std::string>& lines) {
  const FontFace font(fontFile, points, dpi);
  if (font.face == nullptr) return GreyPage();
  const FT_Face face = font.face;
  // The code points of a line (well-formed UTF-8 is assumed).
  auto codes = [](const std::string& line) {
    std::vector<FT_ULong> out;
    for (size_t i = 0; i < line.size();) {
      const unsigned char lead = static_cast<unsigned char>(line[i]);
      const int size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      FT_ULong code = size == 1 ? lead : lead & (0xFF >> (size + 1));
      for (int k = 1; k < size && i + static_cast<size_t>(k) < line.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(line[i + static_cast<size_t>(k)]) & 0x3F);
      out.push_back(code);
      i += static_cast<size_t>(size);
    }
    return out;
  };
  const int margin = dpi / 2;
  const int pitch = static_cast<int>(points * dpi / 72.0 * 1.6 + 0.5);
  int widest = 0;
  for (const std::string& line : lines) {
    int advance = 0;
    for (FT_ULong code : codes(line))
      if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) == 0)
        advance += static_cast<int>(face->glyph->advance.x >> 6);
    widest = std::max(widest, advance);
  }
  GreyPage page = WhitePage(widest + 2 * margin, static_cast<int>(lines.size()) * pitch + 2 * margin);
  int baseline = margin + pitch * 3 / 4;
  for (const std::string& line : lines) {
    int penX = margin;
    for (FT_ULong code : codes(line)) {
      if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) continue;
      penX += DrawGlyph(&page, face->glyph, penX, baseline);
    }
    baseline += pitch;
  }
  return page;
}

// The page content turned counter-clockwise by `degrees` about the centre
// (text lines then rise to the right), bilinear, the uncovered corners white.
inline GreyPage RotatePage(const GreyPage& src, double degrees) {
  GreyPage out = WhitePage(src.width, src.height);
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double cx = src.width / 2.0, cy = src.height / 2.0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      // Counter-clockwise on screen (y down): the source point is found by
      // turning back clockwise.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = dx * c - dy * s + cx - 0.5, v = dx * s + dy * c + cy - 0.5;
      const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
      const double fu = u - u0, fv = v - v0;
      auto sample = [&](int px, int py) -> double {
        return (px < 0 || py < 0 || px >= src.width || py >= src.height) ? 255.0 : src.at(px, py);
      };
      const double value = (1 - fv) * ((1 - fu) * sample(u0, v0) + fu * sample(u0 + 1, v0)) +
                           fv * ((1 - fu) * sample(u0, v0 + 1) + fu * sample(u0 + 1, v0 + 1));
      out.at(x, y) = static_cast<uint8_t>(std::lround(value));
    }
  return out;
}

// The page turned counter-clockwise by `quarters` quarter turns: it then needs
// that many clockwise quarter turns to stand upright.
inline GreyPage TurnPageCounterClockwise(const GreyPage& src, int quarters) {
  GreyPage page = src;
  for (int q = 0; q < (quarters & 3); ++q) {
    GreyPage turned = WhitePage(page.height, page.width);
    // Counter-clockwise: source (x, y) lands at (y, w - 1 - x).
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) turned.at(y, page.width - 1 - x) = page.at(x, y);
    page = std::move(turned);
  }
  return page;
}

// A dark blot of radius r (pixels) centred at (cx, cy).
inline void Blot(GreyPage* page, double cx, double cy, double r, uint8_t value) {
  for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y)
    for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x)
      if (x >= 0 && y >= 0 && x < page->width && y < page->height &&
          (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        page->at(x, y) = std::min(page->at(x, y), value);
}

// Off-white paper with faint noise and a few dust specks of one to two pixels.
inline GreyPage BlankWithDust(int width, int height, uint64_t seed) {
  PageRandom random(seed);
  GreyPage page = WhitePage(width, height);
  for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(236 + random.below(8));
  for (int i = 0; i < 25; ++i)
    Blot(&page, random.below(width), random.below(height), 0.6 + random.unit() * 1.2,
         static_cast<uint8_t>(40 + random.below(120)));
  return page;
}

// White paper strewn with several hundred specks of one to four pixels.
inline GreyPage SpeckPage(int width, int height, uint64_t seed) {
  PageRandom random(seed);
  GreyPage page = WhitePage(width, height);
  for (int i = 0; i < width * height / 2500; ++i)
    Blot(&page, random.below(width), random.below(height), 0.7 + random.unit() * 1.6,
         static_cast<uint8_t>(random.below(90)));
  return page;
}

// A photo-like picture over the whole sheet: smooth dark and light gradients,
// a few soft discs and grain.
inline GreyPage PhotoLikePage(int width, int height, uint64_t seed) {
  PageRandom random(seed);
  GreyPage page = WhitePage(width, height);
  const double fx = 1.5 + random.unit() * 2, fy = 1 + random.unit() * 2, phase = random.unit() * 6;
  struct Disc {
    double x, y, r, depth;
  };
  std::vector<Disc> discs;
  for (int i = 0; i < 6; ++i)
    discs.push_back({random.unit() * width, random.unit() * height, (0.05 + random.unit() * 0.2) * width,
                     40 + random.unit() * 80});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double v = 128 + 60 * std::sin(fx * x / width * 3.14159 + phase) * std::cos(fy * y / height * 3.14159) +
                 40.0 * y / height;
      for (const Disc& d : discs) {
        const double r2 = ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y)) / (d.r * d.r);
        v -= d.depth * std::exp(-r2);
      }
      v += random.below(41) - 20;
      page.at(x, y) = static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
    }
  return page;
}

// A music page: staves of five lines across the page with note heads, stems
// and bar lines, at `dpi`.
inline GreyPage StaffPage(int width, int height, int dpi, uint64_t seed) {
  PageRandom random(seed);
  GreyPage page = WhitePage(width, height);
  const int gap = std::max(4, dpi / 20);  // between staff lines
  const int thick = std::max(1, dpi / 150);
  const int left = width / 12, right = width - width / 12;
  for (int top = height / 10; top + 4 * gap < height - height / 10; top += 10 * gap) {
    for (int line = 0; line < 5; ++line)
      for (int t = 0; t < thick; ++t)
        for (int x = left; x < right; ++x) page.at(x, top + line * gap + t) = 0;
    for (int x = left + 3 * gap; x < right - gap; x += 2 * gap + random.below(2 * gap)) {
      if (random.below(6) == 0) {  // a bar line
        for (int y = top; y <= top + 4 * gap; ++y)
          for (int t = 0; t < thick; ++t) page.at(x + t, y) = 0;
        continue;
      }
      const double cy = top + random.below(9) * gap / 2.0;
      const double rx = gap * 0.65, ry = gap * 0.45;
      for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry); ++y)
        for (int xx = static_cast<int>(x - rx); xx <= static_cast<int>(x + rx); ++xx)
          if ((xx - x) * (xx - x) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1) page.at(xx, y) = 0;
      const int stemX = static_cast<int>(x + rx) - thick;
      for (int y = static_cast<int>(cy - 3.5 * gap); y <= static_cast<int>(cy); ++y)
        for (int t = 0; t < thick; ++t)
          if (y >= 0) page.at(stemX + t, y) = 0;
    }
  }
  return page;
}

// A blank sheet with a dark scanner strip `strip` pixels wide along its left
// edge.
inline GreyPage BlankWithShadowStrip(int width, int height, int strip, uint64_t seed) {
  GreyPage page = BlankWithDust(width, height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < strip && x < width; ++x) page.at(x, y) = static_cast<uint8_t>(10 + (x * 7 + y) % 9);
  return page;
}

}  // namespace lanterntest

#endif
