// Whole conversion jobs: N copies of a 300 dpi bi-level, grey and colour page
// converted into one PDF/A-1b document (CCITT G4 for the bi-level page, JPEG
// for the others) and, for grey and colour, one PDF/A-2b document (JPEG
// 2000), on 1, 2, 4 and 8 threads, beside a
// Ghostscript-based PDF/A conversion of the same pages (one Ghostscript
// process per page, as many at once as there are threads) and img2pdf (the
// pages split into one img2pdf process per thread). Each measurement runs in
// a child process of its own, so that its peak resident memory is its own:
// pages per second and peak RSS are reported; the summary gives the median
// of the repetitions, the speed-up over one thread and the ratio of our
// pages per second to Ghostscript's. The split cases ("splitbinar" with G4
// and JBIG2 masks, "splitcolor") run without peers. Every case of ours also
// runs with the preprocessing steps on ("quire+pre": downscale, deskew, crop
// and patch margins, normalise, blank test), so that their cost shows as a
// ratio. At 1 and 8 threads the pages are also
// converted ten times over, to show that memory does not grow with them. The
// "default/" cases give the CPU time per page of a job with the program's
// default steps (deskew and orientation on) beside the peers' (see below).
//
// The "ocr/" cases put a job with the Tesseract plug-in beside OCRmyPDF on
// eight threads (see the block at the end of the file); run them alone with
// --benchmark_filter=ocr/ --benchmark_enable_random_interleaving=true, so
// that the tools take turns and a change in the machine's load falls on all.
//
// The "ocr-split/" cases recognise one colour page with the Tesseract plug-in
// on one thread in a job without a split and in the same job with
// "splitbinar" and with "splitcolor": a split page is recognised once, from
// the whole page image, so its time and peak RSS should stay those of the
// job without a split. Each mode's time and peak RSS are reported, and the
// summary gives each split mode's over the job's without a split (block at
// the end of the file). Run them alone with --benchmark_filter=ocr-split/
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
//
// Ghostscript reads the bi-level page from a PDF that wraps its G4 data
// (made once with tiff2pdf, not timed) and the colour JPEG through its
// viewjpeg.ps; both are written with -dPDFA=1. Without gs or tiff2pdf only
// our rows are printed. The parent process never starts an OpenMP team, so
// that every child starts with a clean runtime.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quire.h"
#include "quire_keys.h"

namespace {

const char kGhostscriptLib[] = "/usr/share/ghostscript";

struct Page {
  const char* name;
  std::string path;
  int version;                   // PDF/A part: 1 JPEG, 2 JPEG 2000
  const char* splitScheme = "";  // "": pages stored whole
  const char* maskFormat = "";   // "": the default (CCITT G4)
};

const Page kPages[] = {{"bilevel", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif", 1},
                       {"grey", std::string(LANTERN_TESTDATA) + "/scans/manuscript-0074-grey.tif", 1},
                       {"colour", std::string(LANTERN_TESTDATA) + "/colour/notesA1.jpg", 1},
                       {"grey-jpx", std::string(LANTERN_TESTDATA) + "/scans/manuscript-0074-grey.tif", 2},
                       {"colour-jpx", std::string(LANTERN_TESTDATA) + "/colour/notesA1.jpg", 2},
                       {"bilevel-splitbinar-g4", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif", 1, "splitbinar"},
                       {"bilevel-splitbinar-jbig2", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif", 1,
                        "splitbinar", "jbig2"},
                       {"colour-splitcolor", std::string(LANTERN_TESTDATA) + "/colour/notesA1.jpg", 1,
                        "splitcolor"}};

struct Measure {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the child and what it waited for
  long peakKb = 0;
  int result = -1;
};

// Runs body in a child process; its result, the time it took and the
// child's peak resident memory (with any processes it waited for).
Measure RunInChild(const std::function<int()>& body) {
  Measure measure;
  int fds[2];
  if (pipe(fds) != 0) return measure;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto start = std::chrono::steady_clock::now();
    int result = body();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ssize_t written = write(fds[1], &seconds, sizeof seconds);
    written += write(fds[1], &result, sizeof result);
    _exit(written == sizeof seconds + sizeof result ? 0 : 1);
  }
  close(fds[1]);
  if (pid > 0) {
    ssize_t got = read(fds[0], &measure.seconds, sizeof measure.seconds);
    got += read(fds[0], &measure.result, sizeof measure.result);
    if (got != sizeof measure.seconds + sizeof measure.result) measure.result = -100;
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    measure.peakKb = usage.ru_maxrss;
    measure.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
                         (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e6;
  }
  close(fds[0]);
  return measure;
}

void Ignore(int, int, const char*, void*, unsigned char*) {}

std::string Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/job_bench.XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return folder;
}

// preprocess: the preprocessing steps on, else off; defaults: the job names
// no step at all, so that each runs as the program's defaults have it.
int ConvertWithQuire(const Page& page, int pages, int threads, bool preprocess, bool defaults = false) {
  const std::string& input = page.path;
  if (QuireInitialize(nullptr) != 0) return -3;
  std::string buffer(1 << 20, '\0');
  int size = static_cast<int>(buffer.size());
  auto set = [&](const std::string& key, const std::string& value) {
    QuireSetOption(key.c_str(), value.c_str(), &buffer[0], size);
  };
  for (const char* step : {QuireKeys::kDownscaleImage, QuireKeys::kDeskewImage, QuireKeys::kCropMargins,
                           QuireKeys::kPatchMargins, QuireKeys::kNormalizeImage, QuireKeys::kOrientImage,
                           QuireKeys::kSkipBlankImage}) {
    if (!defaults) set(QuireKeys::Path(QuireKeys::kPreprocOptions, step), "false");
  }
  if (preprocess && !defaults) {
    for (const char* step : {QuireKeys::kDownscaleImage, QuireKeys::kDeskewImage, QuireKeys::kCropMargins,
                             QuireKeys::kPatchMargins, QuireKeys::kNormalizeImage, QuireKeys::kSkipBlankImage})
      set(QuireKeys::Path(QuireKeys::kPreprocOptions, step), "true");
  }
  for (int i = 0; i < pages; ++i)
    QuireAppendOptionListItem(QuireKeys::kInputImagePath, input.c_str(), &buffer[0], size);
  std::string output = Folder() + "/quire.pdf";
  set(QuireKeys::kOutputPdfaPath, output);
  set(QuireKeys::kNumThreads, std::to_string(threads));
  set(QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kVersion), std::to_string(page.version));
  if (*page.splitScheme) set(QuireKeys::Path(QuireKeys::kSplitOptions, QuireKeys::kSplitScheme), page.splitScheme);
  if (*page.maskFormat) set(QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kMaskFormat), page.maskFormat);
  int result = QuireProcessCallback(buffer.c_str(), Ignore, nullptr);
  QuireTerminate();
  std::remove(output.c_str());
  return result;
}

std::string GhostscriptVersion() {
  std::FILE* pipe = popen("gs --version 2>/dev/null", "r");
  if (!pipe) return std::string();
  char line[64] = {};
  if (!std::fgets(line, sizeof line, pipe)) line[0] = '\0';
  pclose(pipe);
  std::string version = line;
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

// The shell command that converts one copy ({} in the name) of the page to
// PDF/A-1b with Ghostscript; empty when Ghostscript cannot read the page.
std::string GhostscriptCommand(const Page& page) {
  static const std::string version = GhostscriptVersion();
  if (version.empty()) return std::string();
  const std::string common =
      "gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFA=1 -dPDFACompatibilityPolicy=1 "
      "-sColorConversionStrategy=RGB -sDEVICE=pdfwrite -o " +
      Folder() + "/gs_{}.pdf ";
  std::string path = page.path;
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tif") == 0) {
    std::string wrapped = Folder() + "/bilevel-in.pdf";
    if (std::system(("tiff2pdf -o '" + wrapped + "' '" + path + "' >/dev/null 2>&1").c_str()) != 0)
      return std::string();
    return common + "'" + wrapped + "'";
  }
  std::string viewer = std::string(kGhostscriptLib) + "/" + version + "/lib/viewjpeg.ps";
  if (access(viewer.c_str(), R_OK) != 0) return std::string();
  return common + "--permit-file-read='" + path + "' " + viewer + " -c \"(" + path + ") viewJPEG\"";
}

int ConvertWithGhostscript(const std::string& command, int pages, int threads) {
  std::string all = "seq " + std::to_string(pages) + " | xargs -P " + std::to_string(threads) + " -I{} " +
                    command + " >/dev/null 2>&1";
  int status = std::system(all.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The pages split over one img2pdf process per thread, all at once.
int ConvertWithImg2pdf(const std::string& input, int pages, int threads) {
  std::string all = "(";
  for (int t = 0; t < threads; ++t) {
    const int share = pages / threads + (t < pages % threads ? 1 : 0);
    if (share == 0) continue;
    all += "img2pdf";
    for (int i = 0; i < share; ++i) all += " '" + input + "'";
    all += " -o '" + Folder() + "/img2pdf_" + std::to_string(t) + ".pdf' & ";
  }
  all += "wait) >/dev/null 2>&1";
  int status = std::system(all.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

bool HaveImg2pdf() {
  static const bool have = std::system("img2pdf --version >/dev/null 2>&1") == 0;
  return have;
}

struct Row {
  double pagesPerSecond = 0;
  long peakKb = 0;
};
// Every repetition of a case, "page/threads/pages/tool"; the summary takes
// the median.
std::map<std::string, std::vector<Row>> rows;

Row Median(std::vector<Row> runs) {
  Row row;
  if (runs.empty()) return row;
  auto middle = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  std::vector<double> speeds, peaks;
  for (const Row& r : runs) {
    speeds.push_back(r.pagesPerSecond);
    peaks.push_back(static_cast<double>(r.peakKb));
  }
  row.pagesPerSecond = middle(speeds);
  row.peakKb = static_cast<long>(middle(peaks));
  return row;
}

void Report(benchmark::State& state, const std::string& key, int pages, const Measure& m) {
  if (m.result != 0 || m.seconds <= 0) {
    state.SkipWithError("the conversion failed");
    return;
  }
  state.SetIterationTime(m.seconds);
  state.counters["pages/s"] = pages / m.seconds;
  state.counters["peakRSS_MB"] = m.peakKb / 1024.0;
  rows[key].push_back(Row{pages / m.seconds, m.peakKb});
}

void Register(const Page& page, int threads, int pages) {
  std::string base =
      std::string(page.name) + "/threads:" + std::to_string(threads) + "/pages:" + std::to_string(pages);
  for (bool preprocess : {false, true}) {
    const std::string tool = preprocess ? "/quire+pre" : "/quire";
    benchmark::RegisterBenchmark(
        (base + tool).c_str(),
        [page, threads, pages, base, tool, preprocess](benchmark::State& state) {
          for (auto _ : state) {
            Measure m = RunInChild([&] { return ConvertWithQuire(page, pages, threads, preprocess); });
            Report(state, base + tool, pages, m);
          }
        })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  // Peers convert the page whole; the split cases have none.
  if (*page.splitScheme) return;
  if (HaveImg2pdf()) {
    benchmark::RegisterBenchmark(
        (base + "/img2pdf").c_str(),
        [page, threads, pages, base](benchmark::State& state) {
          for (auto _ : state) {
            Measure m = RunInChild([&] { return ConvertWithImg2pdf(page.path, pages, threads); });
            Report(state, base + "/img2pdf", pages, m);
          }
        })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  std::string command = GhostscriptCommand(page);
  if (command.empty()) return;
  benchmark::RegisterBenchmark(
      (base + "/gs").c_str(),
      [command, threads, pages, base](benchmark::State& state) {
        for (auto _ : state) {
          Measure m = RunInChild([&] { return ConvertWithGhostscript(command, pages, threads); });
          Report(state, base + "/gs", pages, m);
        }
      })
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

// ---- CPU per page with the program's defaults ------------------------------
// A job that names no preprocessing step runs every step its default turns on
// (deskew and orientation among them). These cases measure the CPU time per
// page (user and system, of our process or of the peers' processes) and the
// peak resident memory on one and eight threads, beside img2pdf and
// Ghostscript on the same pages, five repetitions each; the summary gives the
// medians and our CPU per page over each peer's.
std::map<std::string, std::vector<double>> cpuPerPage;
std::map<std::string, std::vector<double>> cpuPeakMb;

void RegisterDefaultCpuCase(const std::string& name, int pages, const std::function<int()>& body) {
  benchmark::RegisterBenchmark(("default/" + name).c_str(),
                               [name, pages, body](benchmark::State& state) {
                                 for (auto _ : state) {
                                   Measure m = RunInChild(body);
                                   if (m.result != 0 || m.seconds <= 0) {
                                     state.SkipWithError("the conversion failed");
                                     return;
                                   }
                                   state.SetIterationTime(m.seconds);
                                   state.counters["cpu_ms/page"] = 1000.0 * m.cpuSeconds / pages;
                                   state.counters["peakRSS_MB"] = m.peakKb / 1024.0;
                                   cpuPerPage[name].push_back(m.cpuSeconds / pages);
                                   cpuPeakMb[name].push_back(m.peakKb / 1024.0);
                                 }
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
}

void RegisterDefaultCpu(const Page& page, int threads, int pages) {
  const std::string base =
      std::string(page.name) + "/threads:" + std::to_string(threads) + "/pages:" + std::to_string(pages);
  RegisterDefaultCpuCase(base + "/quire", pages,
                         [page, pages, threads] { return ConvertWithQuire(page, pages, threads, false, true); });
  if (HaveImg2pdf())
    RegisterDefaultCpuCase(base + "/img2pdf", pages,
                           [page, pages, threads] { return ConvertWithImg2pdf(page.path, pages, threads); });
  const std::string command = GhostscriptCommand(page);
  if (!command.empty())
    RegisterDefaultCpuCase(base + "/gs", pages,
                           [command, pages, threads] { return ConvertWithGhostscript(command, pages, threads); });
}

// A figure for the summaries, or "-" where there is none.
std::string Figure(double value, const char* format) {
  char text[32];
  if (value > 0)
    std::snprintf(text, sizeof text, format, value);
  else
    std::snprintf(text, sizeof text, "-");
  return std::string(text);
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintDefaultCpu() {
  if (cpuPerPage.empty()) return;
  std::printf("\n%-30s %10s %10s %10s %9s %9s %9s %8s\n", "default mode (medians)", "cpu ms/pg", "img2pdf",
              "gs", "x img2pdf", "x gs", "quire MB", "gs MB");
  for (const auto& [key, runs] : cpuPerPage) {
    const size_t at = key.rfind("/quire");
    if (at == std::string::npos || at + 6 != key.size()) continue;
    const std::string base = key.substr(0, at);
    const double ours = MedianOf(runs);
    const auto peer = [&](const char* tool) {
      auto found = cpuPerPage.find(base + tool);
      return found == cpuPerPage.end() ? 0.0 : MedianOf(found->second);
    };
    const auto peerMb = [&](const char* tool) {
      auto found = cpuPeakMb.find(base + tool);
      return found == cpuPeakMb.end() ? 0.0 : MedianOf(found->second);
    };
    const double img2pdf = peer("/img2pdf"), gs = peer("/gs");
    std::printf("%-30s %10.1f %10s %10s %9s %9s %9.0f %8s\n", base.c_str(), 1000 * ours,
                Figure(1000 * img2pdf, "%.1f").c_str(), Figure(1000 * gs, "%.1f").c_str(),
                Figure(img2pdf > 0 ? ours / img2pdf : 0, "%.2fx").c_str(),
                Figure(gs > 0 ? ours / gs : 0, "%.2fx").c_str(), MedianOf(cpuPeakMb[key]),
                Figure(peerMb("/gs"), "%.0f").c_str());
  }
  std::printf(
      "(cpu ms/pg: user + system CPU per page, of our process or of all the peer's processes; "
      "x img2pdf, x gs: ours over the peer's)\n");
}

}  // namespace

// The bi-level scan set: bytes and time per page (block at the end of the file).
namespace bilevelset {
void Register(int all);
void PrintSummary();
}  // namespace bilevelset

// OCR beside OCRmyPDF (block at the end of the file).
namespace ocrset {
void Register(int all);
void PrintSummary();
}  // namespace ocrset

// OCR of a split page beside the same page without a split (block at the
// end of the file).
namespace ocrsplit {
void Register();
void PrintSummary();
}  // namespace ocrsplit

int main(int argc, char** argv) {
  // Read without starting a team: OMP_NUM_THREADS pins "all".
  const int all = omp_get_max_threads();
  const char* count = std::getenv("JOB_BENCH_PAGES");
  const int pages = count && std::atoi(count) > 0 ? std::atoi(count) : 20;
  for (const Page& page : kPages) {
    for (int threads : {1, 2, 4, 8}) {
      if (threads > all) break;
      Register(page, threads, pages);
    }
    // Memory must not grow with the pages.
    for (int threads : {1, 8}) {
      if (threads <= all) Register(page, threads, pages * 10);
    }
  }
  bilevelset::Register(all);
  ocrset::Register(all);
  ocrsplit::Register();
  // CPU per page with the defaults: the whole-page kinds on one and eight threads.
  for (const Page& page : kPages) {
    if (*page.splitScheme || page.version != 1) continue;
    for (int threads : {1, 8})
      if (threads <= all) RegisterDefaultCpu(page, threads, pages);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-34s %9s %8s %9s %9s %9s %9s %8s\n", "case (medians)", "quire p/s", "speedup", "gs p/s",
              "img2pdf", "quire MB", "gs MB", "vs gs");
  auto median = [](const std::string& key) {
    auto found = rows.find(key);
    return found == rows.end() ? Row{} : Median(found->second);
  };
  for (const auto& [key, runs] : rows) {
    const size_t at = key.rfind("/quire");
    if (at == std::string::npos || key.compare(at, std::string::npos, "/quire") != 0) continue;
    const std::string base = key.substr(0, at);
    const Row row = Median(runs);
    // The same page and page count on one thread.
    const size_t threadsAt = base.find("/threads:");
    const size_t pagesAt = base.find("/pages:");
    const Row one = median(base.substr(0, threadsAt) + "/threads:1" + base.substr(pagesAt) + "/quire");
    const Row gs = median(base + "/gs");
    const Row img2pdf = median(base + "/img2pdf");
    std::printf("%-34s %9.2f %8s %9s %9s %9.0f %9s %8s\n", base.c_str(), row.pagesPerSecond,
                Figure(one.pagesPerSecond > 0 ? row.pagesPerSecond / one.pagesPerSecond : 0, "%.2fx").c_str(),
                Figure(gs.pagesPerSecond, "%.2f").c_str(), Figure(img2pdf.pagesPerSecond, "%.2f").c_str(),
                row.peakKb / 1024.0, Figure(gs.peakKb / 1024.0, "%.0f").c_str(),
                Figure(gs.pagesPerSecond > 0 ? row.pagesPerSecond / gs.pagesPerSecond : 0, "%.2f").c_str());
  }
  std::printf(
      "(speedup: over one thread on the same pages; vs gs: our pages per second over Ghostscript's; "
      "gs MB is the largest single gs process)\n");

  std::printf("\n%-34s %10s %10s %10s %10s %8s\n", "case (medians)", "pre p/s", "plain p/s", "pre MB",
              "plain MB", "ratio");
  for (const auto& [key, runs] : rows) {
    const size_t at = key.rfind("/quire+pre");
    if (at == std::string::npos) continue;
    const std::string base = key.substr(0, at);
    const Row pre = Median(runs);
    const Row plain = median(base + "/quire");
    if (plain.pagesPerSecond <= 0) continue;
    std::printf("%-34s %10.2f %10.2f %10.0f %10.0f %8.2f\n", base.c_str(), pre.pagesPerSecond,
                plain.pagesPerSecond, pre.peakKb / 1024.0, plain.peakKb / 1024.0,
                pre.pagesPerSecond / plain.pagesPerSecond);
  }
  std::printf("(ratio: pages per second with preprocessing over without)\n");
  bilevelset::PrintSummary();
  PrintDefaultCpu();
  ocrset::PrintSummary();
  ocrsplit::PrintSummary();
  std::system(("rm -rf '" + Folder() + "'").c_str());
  return 0;
}

// ---- The bi-level scan set -------------------------------------------------
// Every 1-bit scan of the test data's scans/ folder (10 pages) converted
// with the program's defaults (splitcolor, every preprocessing step but the
// blank test, PDF/A-1b), with the defaults and JBIG2 masks, and in
// "Original" (no split), beside img2pdf and Ghostscript on the same pages.
// Reported: bytes per page of the written document, time per page on one
// thread, the ratios to img2pdf, and for the defaults the speed-up of 8
// threads over 1 on 200 pages (the set repeated). Each document of ours is
// checked once with qpdf --check and the PDF/A checker. Ghostscript reads
// the PDF that img2pdf makes of the set (made once, not timed).
namespace bilevelset {

struct SetCase {
  const char* name;
  const char* scheme;      // "": no split ("Original")
  const char* maskFormat;  // "tiff" or "jbig2"
};

const SetCase kCases[] = {
    {"defaults", "splitcolor", "tiff"}, {"defaults-jbig2", "splitcolor", "jbig2"}, {"original", "", "tiff"}};

const char* const kFiles[] = {"feyn.tif",        "shearer.148.tif",       "pageseg-4pages-g4.tif",
                              "8071_093.3B.tif", "scots-frag-rot180.tif", "Imaging247.tif",
                              "deskew-1.png"};
constexpr int kSetPages = 10;  // the four-page file counts four times

std::vector<std::string> Inputs(int pages) {
  std::vector<std::string> files;
  for (int done = 0; done < pages;) {
    for (const char* name : kFiles) {
      if (done >= pages) break;
      files.push_back(std::string(LANTERN_TESTDATA) + "/scans/" + name);
      done += std::string(name) == "pageseg-4pages-g4.tif" ? 4 : 1;
    }
  }
  return files;
}

struct SetRow {
  double secondsPerPage = 0;
  double bytesPerPage = 0;
};
std::map<std::string, std::vector<SetRow>> setRows;  // "case/threads/pages/tool"
std::map<std::string, std::string> checks;           // case: what qpdf and the PDF/A checker said

long FileBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  std::fseek(file, 0, SEEK_END);
  const long bytes = std::ftell(file);
  std::fclose(file);
  return bytes;
}

int ConvertSet(const SetCase& c, int pages, int threads, const std::string& output) {
  if (QuireInitialize(nullptr) != 0) return -3;
  std::string buffer(1 << 20, '\0');
  const int size = static_cast<int>(buffer.size());
  auto set = [&](const std::string& key, const std::string& value) {
    QuireSetOption(key.c_str(), value.c_str(), &buffer[0], size);
  };
  for (const std::string& input : Inputs(pages))
    QuireAppendOptionListItem(QuireKeys::kInputImagePath, input.c_str(), &buffer[0], size);
  set(QuireKeys::kOutputPdfaPath, output);
  set(QuireKeys::kNumThreads, std::to_string(threads));
  set(QuireKeys::Path(QuireKeys::kSplitOptions, QuireKeys::kSplitScheme), c.scheme);
  set(QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kMaskFormat), c.maskFormat);
  const int result = QuireProcessCallback(buffer.c_str(), Ignore, nullptr);
  QuireTerminate();
  return result;
}

std::string Img2pdfCommand(int pages, const std::string& output) {
  std::string command = "img2pdf";
  for (const std::string& input : Inputs(pages)) command += " '" + input + "'";
  return command + " -o '" + output + "' >/dev/null 2>&1";
}

// Ghostscript's input: the set as img2pdf wraps it, made once.
std::string GhostscriptInput() {
  static const std::string wrapped = [] {
    std::string path = Folder() + "/bilevel-set-in.pdf";
    return std::system(Img2pdfCommand(kSetPages, path).c_str()) == 0 ? path : std::string();
  }();
  return wrapped;
}

std::string CheckOutput(const std::string& pdf) {
  const std::string qpdf =
      std::system(("qpdf --check '" + pdf + "' >/dev/null 2>&1").c_str()) == 0 ? "ok" : "FAIL";
  const std::string pdfa =
      std::system(
          (std::string(LANTERN_TOOLS) + "/pdfa-check --level 1b '" + pdf + "' >/dev/null 2>&1").c_str()) == 0
          ? "ok"
          : "FAIL";
  return "qpdf " + qpdf + ", pdfa-check " + pdfa;
}

void Run(benchmark::State& state, const std::string& key, int pages, const std::function<int()>& body,
         const std::string& output, bool check) {
  for (auto _ : state) {
    Measure m = RunInChild(body);
    const long bytes = FileBytes(output);
    if (m.result != 0 || m.seconds <= 0 || bytes <= 0) {
      state.SkipWithError("the conversion failed");
      std::remove(output.c_str());
      return;
    }
    if (check && !checks.count(key)) checks[key] = CheckOutput(output);
    std::remove(output.c_str());
    state.SetIterationTime(m.seconds);
    state.counters["ms/page"] = 1000 * m.seconds / pages;
    state.counters["KB/page"] = bytes / 1024.0 / pages;
    setRows[key].push_back(SetRow{m.seconds / pages, static_cast<double>(bytes) / pages});
  }
}

void Add(const std::string& key, int pages, const std::function<int(const std::string&)>& convert,
         bool check) {
  const std::string output = Folder() + "/" + std::to_string(setRows.size()) + "-" +
                             std::to_string(std::hash<std::string>()(key)) + ".pdf";
  setRows[key];
  benchmark::RegisterBenchmark(("bilevelset/" + key).c_str(),
                               [=](benchmark::State& state) {
                                 Run(
                                     state, key, pages, [&] { return convert(output); }, output, check);
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

std::string Key(const std::string& name, int threads, int pages, const std::string& tool) {
  return name + "/threads:" + std::to_string(threads) + "/pages:" + std::to_string(pages) + "/" + tool;
}

void Register(int all) {
  for (const SetCase& c : kCases)
    Add(
        Key(c.name, 1, kSetPages, "quire"), kSetPages,
        [c](const std::string& out) { return ConvertSet(c, kSetPages, 1, out); }, true);
  if (HaveImg2pdf()) {
    Add(
        Key("set", 1, kSetPages, "img2pdf"), kSetPages,
        [](const std::string& out) {
          return std::system(Img2pdfCommand(kSetPages, out).c_str()) == 0 ? 0 : -1;
        },
        false);
    if (!GhostscriptVersion().empty() && !GhostscriptInput().empty())
      Add(
          Key("set", 1, kSetPages, "gs"), kSetPages,
          [](const std::string& out) {
            const std::string command =
                "gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFA=1 -dPDFACompatibilityPolicy=1 "
                "-sColorConversionStrategy=RGB -sDEVICE=pdfwrite -o '" +
                out + "' '" + GhostscriptInput() + "' >/dev/null 2>&1";
            return std::system(command.c_str()) == 0 ? 0 : -1;
          },
          false);
  }
  // Scaling of the defaults over threads on 200 pages.
  for (int threads : {1, 8}) {
    if (threads > all) break;
    Add(
        Key(kCases[0].name, threads, 200, "quire"), 200,
        [threads](const std::string& out) { return ConvertSet(kCases[0], 200, threads, out); }, false);
  }
}

SetRow MedianRow(const std::string& key) {
  SetRow row;
  auto found = setRows.find(key);
  if (found == setRows.end() || found->second.empty()) return row;
  auto middle = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  std::vector<double> seconds, bytes;
  for (const SetRow& r : found->second) {
    seconds.push_back(r.secondsPerPage);
    bytes.push_back(r.bytesPerPage);
  }
  row.secondsPerPage = middle(seconds);
  row.bytesPerPage = middle(bytes);
  return row;
}

void PrintSummary() {
  const SetRow img2pdf = MedianRow(Key("set", 1, kSetPages, "img2pdf"));
  const SetRow gs = MedianRow(Key("set", 1, kSetPages, "gs"));
  auto ratio = [](double a, double b) {
    char text[32];
    if (a > 0 && b > 0)
      std::snprintf(text, sizeof text, "%.2fx", a / b);
    else
      std::snprintf(text, sizeof text, "-");
    return std::string(text);
  };
  std::printf("\nbi-level set, %d pages, 1 thread (medians)\n", kSetPages);
  std::printf("%-16s %10s %10s %10s %10s %10s %10s  %s\n", "case", "KB/page", "vs img2pdf", "vs gs",
              "ms/page", "vs img2pdf", "vs gs", "output checks");
  for (const SetCase& c : kCases) {
    const std::string key = Key(c.name, 1, kSetPages, "quire");
    const SetRow row = MedianRow(key);
    if (row.bytesPerPage <= 0) continue;
    std::printf("%-16s %10.1f %10s %10s %10.0f %10s %10s  %s\n", c.name, row.bytesPerPage / 1024,
                ratio(row.bytesPerPage, img2pdf.bytesPerPage).c_str(),
                ratio(row.bytesPerPage, gs.bytesPerPage).c_str(), 1000 * row.secondsPerPage,
                ratio(row.secondsPerPage, img2pdf.secondsPerPage).c_str(),
                ratio(row.secondsPerPage, gs.secondsPerPage).c_str(), checks[key].c_str());
  }
  for (const auto& [name, peer] : {std::make_pair("img2pdf", img2pdf), std::make_pair("gs", gs)})
    if (peer.bytesPerPage > 0)
      std::printf("%-16s %10.1f %10s %10s %10.0f\n", name, peer.bytesPerPage / 1024, "", "",
                  1000 * peer.secondsPerPage);
  const SetRow one = MedianRow(Key(kCases[0].name, 1, 200, "quire"));
  const SetRow eight = MedianRow(Key(kCases[0].name, 8, 200, "quire"));
  if (one.secondsPerPage > 0)
    std::printf("defaults, 200 pages: 1 thread %.0f ms/page, 8 threads %.0f ms/page, speed-up %s\n",
                1000 * one.secondsPerPage, 1000 * eight.secondsPerPage,
                ratio(one.secondsPerPage, eight.secondsPerPage).c_str());
  std::printf("(vs: our figure over the peer's; below 1 is smaller or faster)\n");
}

}  // namespace bilevelset

// ---- OCR beside OCRmyPDF ---------------------------------------------------
// Eight 300 dpi bi-level pages (four single scans and the four-page file),
// twice over, recognised on eight threads: our job with the Tesseract
// plug-in ("ocrOptions/ocrProxy" "tessocr", language "eng", every other
// option at its default, so deskew and orientation run and the document is
// PDF/A-1b with G4 page images) beside `ocrmypdf --jobs 8 --output-type pdfa
// -l eng` on a PDF that img2pdf makes of the same files (made once, not
// timed; OCRmyPDF reads PDF), and beside the same command with
// --rotate-pages --deskew, OCRmyPDF's counterparts of our two default page
// steps. Both run Tesseract with its LSTM engine and automatic page
// segmentation. Reported (medians of five repetitions): wall time and CPU
// time (user + system of every process) per page, the number of words the
// text layer holds (pdftotext), and our wall time over each peer's.
namespace ocrset {

const char* const kFiles[] = {"feyn.tif", "shearer.148.tif", "scots-frag-rot180.tif", "8071_093.3B.tif",
                              "pageseg-4pages-g4.tif"};
constexpr int kSetPages = 8;  // the four-page file counts four times
constexpr int kCopies = 2;
constexpr int kThreads = 8;

std::vector<std::string> Inputs() {
  std::vector<std::string> files;
  for (int copy = 0; copy < kCopies; ++copy)
    for (const char* name : kFiles) files.push_back(std::string(LANTERN_TESTDATA) + "/scans/" + name);
  return files;
}

int ConvertWithQuireOcr(const std::string& output) {
  if (QuireInitialize(nullptr) != 0) return -3;
  std::string buffer(1 << 20, '\0');
  const int size = static_cast<int>(buffer.size());
  for (const std::string& input : Inputs())
    QuireAppendOptionListItem(QuireKeys::kInputImagePath, input.c_str(), &buffer[0], size);
  QuireSetOption(QuireKeys::kOutputPdfaPath, output.c_str(), &buffer[0], size);
  QuireSetOption(QuireKeys::kNumThreads, std::to_string(kThreads).c_str(), &buffer[0], size);
  QuireSetOption(QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kOcrProxy).c_str(), "tessocr", &buffer[0],
                 size);
  const int result = QuireProcessCallback(buffer.c_str(), Ignore, nullptr);
  QuireTerminate();
  return result;
}

bool HaveOcrmypdf() {
  static const bool have = std::system("ocrmypdf --version >/dev/null 2>&1") == 0;
  return have;
}

// OCRmyPDF's input: the pages as img2pdf wraps them, made once.
std::string OcrmypdfInput() {
  static const std::string wrapped = [] {
    std::string path = Folder() + "/ocr-in.pdf";
    std::string command = "img2pdf";
    for (const std::string& input : Inputs()) command += " '" + input + "'";
    command += " -o '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }();
  return wrapped;
}

int ConvertWithOcrmypdf(const std::string& extra, const std::string& output) {
  const std::string command = "ocrmypdf --jobs " + std::to_string(kThreads) + " --output-type pdfa -l eng " +
                              extra + " '" + OcrmypdfInput() + "' '" + output + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? 0 : -1;
}

int WordCount(const std::string& pdf) {
  std::FILE* pipe = popen(("pdftotext '" + pdf + "' - 2>/dev/null | wc -w").c_str(), "r");
  if (!pipe) return -1;
  int words = -1;
  if (std::fscanf(pipe, "%d", &words) != 1) words = -1;
  pclose(pipe);
  return words;
}

const int kOcrPages = kSetPages * kCopies;
std::map<std::string, std::vector<double>> wallPerPage, cpuPerPage;
std::map<std::string, int> words;
std::vector<std::string> tools;  // in the order registered

void Add(const std::string& tool, const std::function<int(const std::string&)>& convert) {
  const std::string output = Folder() + "/ocr-" + tool + ".pdf";
  tools.push_back(tool);
  benchmark::RegisterBenchmark(
      ("ocr/threads:" + std::to_string(kThreads) + "/pages:" + std::to_string(kOcrPages) + "/" + tool).c_str(),
      [tool, output, convert](benchmark::State& state) {
        for (auto _ : state) {
          Measure m = RunInChild([&] { return convert(output); });
          if (m.result != 0 || m.seconds <= 0) {
            state.SkipWithError("the conversion failed");
            std::remove(output.c_str());
            return;
          }
          if (!words.count(tool)) words[tool] = WordCount(output);
          std::remove(output.c_str());
          state.SetIterationTime(m.seconds);
          state.counters["ms/page"] = 1000 * m.seconds / kOcrPages;
          state.counters["cpu_ms/page"] = 1000 * m.cpuSeconds / kOcrPages;
          wallPerPage[tool].push_back(m.seconds / kOcrPages);
          cpuPerPage[tool].push_back(m.cpuSeconds / kOcrPages);
        }
      })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
}

void Register(int all) {
  if (all < kThreads) return;
  Add("quire", ConvertWithQuireOcr);
  if (!HaveOcrmypdf() || !HaveImg2pdf() || OcrmypdfInput().empty()) return;
  Add("ocrmypdf", [](const std::string& out) { return ConvertWithOcrmypdf("", out); });
  Add("ocrmypdf-upright",
      [](const std::string& out) { return ConvertWithOcrmypdf("--rotate-pages --deskew", out); });
}

void PrintSummary() {
  if (wallPerPage.empty()) return;
  const double ours = MedianOf(wallPerPage["quire"]);
  std::printf("\nOCR, %d bi-level pages, %d threads (medians)\n", kOcrPages, kThreads);
  std::printf("%-18s %10s %12s %8s %10s\n", "tool", "ms/page", "cpu ms/page", "words", "quire/it");
  for (const std::string& tool : tools) {
    const double wall = MedianOf(wallPerPage[tool]);
    if (wall <= 0) continue;
    std::printf("%-18s %10.0f %12.0f %8d %10s\n", tool.c_str(), 1000 * wall,
                1000 * MedianOf(cpuPerPage[tool]), words[tool],
                Figure(ours > 0 ? ours / wall : 0, "%.2fx").c_str());
  }
  std::printf("(ms/page: wall time per page; quire/it: our wall time over the tool's, below 1 is faster)\n");
}

}  // namespace ocrset

// ---- OCR of a split page ---------------------------------------------------
// One colour page recognised by the Tesseract plug-in ("ocrOptions/ocrProxy"
// "tessocr", language "eng", every other option at its default as in the
// "ocr/" cases) in a job without a split and in the same job with
// "splitOptions/splitScheme" "splitbinar" and "splitcolor". A split page is
// recognised from the page image the splitter was given, once, as a page
// without a split is, so neither the split's masks nor their number add
// recognitions. One job on one thread: "multithread" false, "numThreads" 1,
// and the child's OpenMP team size set to one (the runtime read
// OMP_NUM_THREADS when the program started, so the child sets it itself),
// which keeps the page steps and Tesseract's loops on the job's thread.
// Reported per mode: wall and CPU time, peak RSS and the words of the text
// layer (pdftotext); the summary gives, for each split mode, the median over
// the repetitions of its time and peak RSS over those of the job without a
// split in the same repetition.
namespace ocrsplit {

struct Mode {
  const char* name;
  const char* scheme;  // "": no split
};

const Mode kModes[] = {{"none", ""}, {"splitbinar", "splitbinar"}, {"splitcolor", "splitcolor"}};

const std::string kPage = std::string(LANTERN_TESTDATA) + "/colour/deskew-6.png";

int Convert(const Mode& mode, const std::string& output) {
  omp_set_num_threads(1);
  if (QuireInitialize(nullptr) != 0) return -3;
  std::string buffer(1 << 20, '\0');
  const int size = static_cast<int>(buffer.size());
  auto set = [&](const std::string& key, const std::string& value) {
    QuireSetOption(key.c_str(), value.c_str(), &buffer[0], size);
  };
  QuireAppendOptionListItem(QuireKeys::kInputImagePath, kPage.c_str(), &buffer[0], size);
  set(QuireKeys::kOutputPdfaPath, output);
  set(QuireKeys::kMultithread, "false");
  set(QuireKeys::kNumThreads, "1");
  set(QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kOcrProxy), "tessocr");
  if (*mode.scheme) set(QuireKeys::Path(QuireKeys::kSplitOptions, QuireKeys::kSplitScheme), mode.scheme);
  const int result = QuireProcessCallback(buffer.c_str(), Ignore, nullptr);
  QuireTerminate();
  return result;
}

// Every repetition of a mode, in the order run.
std::map<std::string, std::vector<Measure>> runs;
std::map<std::string, int> words;

void Register() {
  for (const Mode& mode : kModes) {
    const std::string output = Folder() + "/ocr-split-" + mode.name + ".pdf";
    benchmark::RegisterBenchmark((std::string("ocr-split/") + mode.name).c_str(),
                                 [mode, output](benchmark::State& state) {
                                   for (auto _ : state) {
                                     Measure m = RunInChild([&] { return Convert(mode, output); });
                                     if (m.result != 0 || m.seconds <= 0) {
                                       state.SkipWithError("the conversion failed");
                                       std::remove(output.c_str());
                                       return;
                                     }
                                     if (!words.count(mode.name))
                                       words[mode.name] = ocrset::WordCount(output);
                                     std::remove(output.c_str());
                                     state.SetIterationTime(m.seconds);
                                     state.counters["cpu_ms"] = 1000 * m.cpuSeconds;
                                     state.counters["peakRSS_MB"] = m.peakKb / 1024.0;
                                     runs[mode.name].push_back(m);
                                   }
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

void PrintSummary() {
  const std::vector<Measure>& none = runs["none"];
  if (none.empty()) return;
  std::printf("\nOCR of one page (colour/deskew-6.png), 1 thread, %zu repetitions (medians)\n", none.size());
  std::printf("%-12s %10s %10s %10s %7s %10s %10s\n", "mode", "ms", "cpu ms", "peak MB", "words", "time/none",
              "MB/none");
  for (const Mode& mode : kModes) {
    const std::vector<Measure>& own = runs[mode.name];
    if (own.empty()) continue;
    std::vector<double> seconds, cpu, peaks, timeRatios, memoryRatios;
    for (size_t i = 0; i < own.size(); ++i) {
      seconds.push_back(own[i].seconds);
      cpu.push_back(own[i].cpuSeconds);
      peaks.push_back(own[i].peakKb / 1024.0);
      // Repetition i of the mode beside repetition i of the job without a split.
      if (i < none.size() && none[i].seconds > 0 && none[i].peakKb > 0) {
        timeRatios.push_back(own[i].seconds / none[i].seconds);
        memoryRatios.push_back(static_cast<double>(own[i].peakKb) / static_cast<double>(none[i].peakKb));
      }
    }
    std::printf("%-12s %10.0f %10.0f %10.1f %7d %10s %10s\n", mode.name, 1000 * MedianOf(seconds),
                1000 * MedianOf(cpu), MedianOf(peaks), words[mode.name],
                Figure(MedianOf(timeRatios), "%.3fx").c_str(),
                Figure(MedianOf(memoryRatios), "%.3fx").c_str());
  }
  std::printf(
      "(time/none, MB/none: median over the repetitions of the mode's wall time and peak RSS over the job's "
      "without a split in the same repetition; 1 is the same)\n");
}

}  // namespace ocrsplit
