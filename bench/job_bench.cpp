// Whole conversion jobs: N copies of a 300 dpi bi-level page and of a 300 dpi
// colour page converted into one PDF/A-1b document, stored whole and split
// ("splitbinar" with G4 and JBIG2 masks, "splitcolor"), on one thread and on
// all threads, beside a Ghostscript-based PDF/A conversion of the same pages
// (one Ghostscript process per page, as many at once as there are threads).
// Our conversion runs twice: with every preprocessing step off ("quire") and
// with the built steps on ("quire+pre": downscale, crop and patch margins,
// normalise, blank test), so that the cost of preprocessing shows as a ratio.
// Each measurement runs in a child process of its own, so that its peak
// resident memory is its own: pages per second and peak RSS are reported,
// and at the end the ratio of our pages per second to Ghostscript's.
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
  const char* splitScheme = "";  // "": pages stored whole
  const char* maskFormat = "";   // "": the default (CCITT G4)
};

// The split cases encode the masks and layer images inside the page section,
// one page at a time, as the unsplit ones encode their page images.
const Page kPages[] = {
    {"bilevel", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif"},
    {"colour", std::string(LANTERN_TESTDATA) + "/colour/notesA1.jpg"},
    {"bilevel-splitbinar-g4", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif", "splitbinar"},
    {"bilevel-splitbinar-jbig2", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif", "splitbinar", "jbig2"},
    {"colour-splitcolor", std::string(LANTERN_TESTDATA) + "/colour/notesA1.jpg", "splitcolor"}};

struct Measure {
  double seconds = 0;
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

int ConvertWithQuire(const Page& page, int pages, int threads, bool preprocess) {
  const std::string& input = page.path;
  if (QuireInitialize(nullptr) != 0) return -3;
  std::string buffer(1 << 20, '\0');
  int size = static_cast<int>(buffer.size());
  auto set = [&](const std::string& key, const std::string& value) {
    QuireSetOption(key.c_str(), value.c_str(), &buffer[0], size);
  };
  for (const char* step : {QuireKeys::kDownscaleImage, QuireKeys::kDeskewImage, QuireKeys::kCropMargins,
                           QuireKeys::kPatchMargins, QuireKeys::kNormalizeImage, QuireKeys::kOrientImage,
                           QuireKeys::kSkipBlankImage})
    set(QuireKeys::Path(QuireKeys::kPreprocOptions, step), "false");
  if (preprocess) {
    for (const char* step : {QuireKeys::kDownscaleImage, QuireKeys::kDeskewImage, QuireKeys::kCropMargins,
                             QuireKeys::kPatchMargins, QuireKeys::kNormalizeImage, QuireKeys::kSkipBlankImage})
      set(QuireKeys::Path(QuireKeys::kPreprocOptions, step), "true");
  }
  for (int i = 0; i < pages; ++i)
    QuireAppendOptionListItem(QuireKeys::kInputImagePath, input.c_str(), &buffer[0], size);
  std::string output = Folder() + "/quire.pdf";
  set(QuireKeys::kOutputPdfaPath, output);
  set(QuireKeys::kNumThreads, std::to_string(threads));
  if (*page.splitScheme) set("splitOptions/splitScheme", page.splitScheme);
  if (*page.maskFormat) set("pdfaOptions/maskFormat", page.maskFormat);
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

struct Row {
  double pagesPerSecond = 0;
  long peakKb = 0;
};
std::map<std::string, Row> rows;  // "page/threads/pages/tool"

void Report(benchmark::State& state, const std::string& key, int pages, const Measure& m) {
  if (m.result != 0 || m.seconds <= 0) {
    state.SkipWithError("the conversion failed");
    return;
  }
  state.SetIterationTime(m.seconds);
  state.counters["pages/s"] = pages / m.seconds;
  state.counters["peakRSS_MB"] = m.peakKb / 1024.0;
  rows[key] = Row{pages / m.seconds, m.peakKb};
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

}  // namespace

int main(int argc, char** argv) {
  // Read without starting a team: OMP_NUM_THREADS pins "all".
  const int all = omp_get_max_threads();
  const char* count = std::getenv("JOB_BENCH_PAGES");
  const int pages = count && std::atoi(count) > 0 ? std::atoi(count) : 16;
  for (const Page& page : kPages) {
    for (int threads : {1, all}) {
      Register(page, threads, pages);
      if (threads == all) Register(page, threads, pages * 4);  // memory must not grow with the pages
      if (all == 1) break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-32s %10s %10s %10s %10s %8s\n", "case", "quire p/s", "gs p/s", "quire MB", "gs MB",
              "ratio");
  for (const auto& [key, row] : rows) {
    const size_t at = key.rfind("/quire");
    if (at == std::string::npos || key.compare(at, std::string::npos, "/quire") != 0) continue;
    const std::string base = key.substr(0, at);
    auto peer = rows.find(base + "/gs");
    if (peer == rows.end()) {
      std::printf("%-32s %10.1f %10s %10.0f %10s %8s\n", base.c_str(), row.pagesPerSecond, "-",
                  row.peakKb / 1024.0, "-", "-");
    } else {
      std::printf("%-32s %10.1f %10.1f %10.0f %10.0f %8.2f\n", base.c_str(), row.pagesPerSecond,
                  peer->second.pagesPerSecond, row.peakKb / 1024.0, peer->second.peakKb / 1024.0,
                  row.pagesPerSecond / peer->second.pagesPerSecond);
    }
  }
  std::printf("(ratio: our pages per second over Ghostscript's; gs MB is the largest single gs process)\n");

  std::printf("\n%-32s %10s %10s %10s %10s %8s\n", "case", "pre p/s", "plain p/s", "pre MB", "plain MB",
              "ratio");
  for (const auto& [key, row] : rows) {
    const size_t at = key.rfind("/quire+pre");
    if (at == std::string::npos) continue;
    const std::string base = key.substr(0, at);
    auto plain = rows.find(base + "/quire");
    if (plain == rows.end()) continue;
    std::printf("%-32s %10.1f %10.1f %10.0f %10.0f %8.2f\n", base.c_str(), row.pagesPerSecond,
                plain->second.pagesPerSecond, row.peakKb / 1024.0, plain->second.peakKb / 1024.0,
                row.pagesPerSecond / plain->second.pagesPerSecond);
  }
  std::printf("(ratio: pages per second with preprocessing over without)\n");
  std::system(("rm -rf '" + Folder() + "'").c_str());
  return 0;
}
