// The five interface functions: codes, log lines and the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "folio.h"
#include "interface_state.h"
#include "log_capture.h"
#include "quire.h"
#include "sunder.h"

namespace {

using log4cplus::DEBUG_LOG_LEVEL;
using log4cplus::ERROR_LOG_LEVEL;
using log4cplus::FATAL_LOG_LEVEL;
using log4cplus::TRACE_LOG_LEVEL;
using Lines = std::vector<LogLine>;

// Drops every message; it serves where a job needs a callback but the test checks only the code
// and the log lines.
void Ignore(int, int, const char*, void*, unsigned char*) {}

// Each test starts and ends with every library uninitialised.
class Interface : public ::testing::Test {
 protected:
  // Folio and Sunder are stopped as well, since a test may start one of them itself without Quire
  // (FailingWriterStart starts Folio), and a splitter or writer left started would make the next
  // test's start fail.
  void TearDown() override {
    QuireTerminate();
    FolioTerminate();
    SunderTerminate();
  }
  // The capture is a fixture member, so each test's lines() starts with the records of that test
  // alone.
  LogCapture log{"quire.api"};
};

TEST_F(Interface, InitialiseAndTerminate) {
  EXPECT_EQ(0, QuireInitialize(nullptr));
  EXPECT_EQ(0, QuireInitialize("{\"numThreads\":\"3\"}"));  // already done: params unread
  EXPECT_EQ(0, QuireTerminate());
  // A second stop logs that the library is already terminated and still returns 0.
  EXPECT_EQ(0, QuireTerminate());
  EXPECT_EQ((Lines{{TRACE_LOG_LEVEL, "ENTER: QuireInitialize"},
                   {DEBUG_LOG_LEVEL, "Folio initialization result: 0"},
                   {DEBUG_LOG_LEVEL, "Sunder initialization result: 0"},
                   {DEBUG_LOG_LEVEL, "The library has been successfully initialized"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireInitialize"},
                   {TRACE_LOG_LEVEL, "ENTER: QuireInitialize"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireInitialize"},
                   {TRACE_LOG_LEVEL, "ENTER: QuireTerminate"},
                   {DEBUG_LOG_LEVEL, "Folio termination result: 0"},
                   {DEBUG_LOG_LEVEL, "Sunder termination result: 0"},
                   {DEBUG_LOG_LEVEL, "The library has been successfully terminated"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireTerminate"},
                   {TRACE_LOG_LEVEL, "ENTER: QuireTerminate"},
                   {DEBUG_LOG_LEVEL, "The library is already terminated"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireTerminate"}}),
            log.lines());
  // The trace records carry the interface's source file and no line.
  const Lines lines = log.lines();
  // places() holds one (file, line) pair per record, in the order of lines(), so index i pairs the
  // two.
  const auto places = log.raw().places();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].first != TRACE_LOG_LEVEL) continue;
    EXPECT_EQ("quire.cpp", places[i].first);
    EXPECT_EQ(-1, places[i].second);
  }
  // Everything is started again after a termination.
  EXPECT_EQ(0, QuireInitialize(nullptr));
  // -7 is the splitter's answer to a second start, so it shows that QuireInitialize started the
  // splitter again.
  EXPECT_EQ(-7, SunderInitialize());
}

TEST_F(Interface, FailingWriterStart) {
  ASSERT_EQ(0, FolioInitialize(nullptr, 0));  // the writer then refuses a second start
  // The writer answers -7 while the splitter starts with 0; one failed child is enough for -2.
  EXPECT_EQ(-2, QuireInitialize("{\"multithread\":\"false\",\"numThreads\":\"2\"}"));
  // -3 is the code for a library that is not initialised.
  EXPECT_EQ(-3, QuireProcessCallback("{}", Ignore, nullptr));
  // The thread defaults were taken all the same.
  bool multithread = true;
  int threads = 0;
  // The params are read before the children are started, so a failed start still sets the
  // defaults.
  GetDefaultThreadSettings(&multithread, &threads);
  EXPECT_FALSE(multithread);
  EXPECT_EQ(2, threads);
  // The splitter stayed initialised and answers the next start with -7.
  EXPECT_EQ(-2, QuireInitialize(nullptr));
  EXPECT_EQ((Lines{{TRACE_LOG_LEVEL, "ENTER: QuireInitialize"},
                   {DEBUG_LOG_LEVEL, "Folio initialization result: -7"},
                   {DEBUG_LOG_LEVEL, "Sunder initialization result: 0"},
                   {FATAL_LOG_LEVEL, "The library cannot initialize children modules"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireInitialize"},
                   {TRACE_LOG_LEVEL, "ENTER: QuireProcessCallback"},
                   {FATAL_LOG_LEVEL, "The library 'Quire' is not initialized"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireProcessCallback"},
                   {TRACE_LOG_LEVEL, "ENTER: QuireInitialize"},
                   {DEBUG_LOG_LEVEL, "Folio initialization result: -7"},
                   {DEBUG_LOG_LEVEL, "Sunder initialization result: -7"},
                   {FATAL_LOG_LEVEL, "The library cannot initialize children modules"},
                   {TRACE_LOG_LEVEL, "EXIT: QuireInitialize"}}),
            log.lines());
  // Once the writer is free again the library starts.
  ASSERT_EQ(0, FolioTerminate());
  EXPECT_EQ(0, QuireInitialize(nullptr));
}

// Each case is checked against the reset defaults true and 0: "not json" keeps both, a boolean
// true is taken like the text "true", and a value of the wrong kind keeps its default while the
// other key is still read.
TEST_F(Interface, ThreadDefaultsFromParams) {
  struct Case {
    const char* params;
    bool multithread;
    int threads;
  };
  const Case cases[] = {
      {"{\"multithread\":\"false\",\"numThreads\":\"2\"}", false, 2},
      {"{\"multithread\":true}", true, 0},
      {"{\"numThreads\":\"4\"}", true, 4},
      {"not json", true, 0},
      // A list cannot be read as text: that setting keeps its default.
      {"{\"multithread\":[\"0\"],\"numThreads\":\"5\"}", true, 5},
      {"{\"multithread\":\"0\",\"numThreads\":{\"a\":\"1\"}}", false, 0},
  };
  for (const Case& c : cases) {
    // Reset the defaults, then start with the params.
    ASSERT_EQ(0, QuireInitialize("{\"multithread\":\"true\",\"numThreads\":\"0\"}"));
    ASSERT_EQ(0, QuireTerminate());
    ASSERT_EQ(0, QuireInitialize(c.params)) << c.params;
    // Both outputs start at values the case never expects, so a call that writes nothing fails
    // both checks.
    bool multithread = !c.multithread;
    int threads = -1;
    GetDefaultThreadSettings(&multithread, &threads);
    EXPECT_EQ(c.multithread, multithread) << c.params;
    EXPECT_EQ(c.threads, threads) << c.params;
    ASSERT_EQ(0, QuireTerminate());
  }
  // Defaults survive termination and a second start without params.
  ASSERT_EQ(0, QuireInitialize("{\"numThreads\":\"6\"}"));
  ASSERT_EQ(0, QuireTerminate());
  ASSERT_EQ(0, QuireInitialize(nullptr));
  bool multithread = false;
  int threads = 0;
  GetDefaultThreadSettings(&multithread, &threads);
  EXPECT_EQ(6, threads);
}

// The fatal lines show that null arguments are checked and logged before the initialised check,
// job before callback, one line for each. The first call logs job, callback and then "not
// initialized", yet returns -3; after the start, a missing argument gives -5.
TEST_F(Interface, ProcessCallbackArguments) {
  EXPECT_EQ(-3, QuireProcessCallback(nullptr, nullptr, nullptr));
  ASSERT_EQ(0, QuireInitialize(nullptr));
  EXPECT_EQ(-5, QuireProcessCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(-5, QuireProcessCallback("{}", nullptr, nullptr));
  EXPECT_EQ(-5, QuireProcessCallback(nullptr, Ignore, nullptr));
  Lines lines = log.lines();
  Lines fatal;
  for (const LogLine& line : lines)
    if (line.first == FATAL_LOG_LEVEL) fatal.push_back(line);
  EXPECT_EQ((Lines{{FATAL_LOG_LEVEL, "Parameter 'job' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'callback' is null"},
                   {FATAL_LOG_LEVEL, "The library 'Quire' is not initialized"},
                   {FATAL_LOG_LEVEL, "Parameter 'job' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'callback' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'callback' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'job' is null"}}),
            fatal);
}

// Stops the job at the first message it receives and notes who was called.
void CancelAtOnce(int, int, const char*, void* user, unsigned char* cancel) {
  *static_cast<int*>(user) += 1;
  *cancel = 1;
}

TEST_F(Interface, CancellingCallbackEndsTheJobWithMinusOne) {
  ASSERT_EQ(0, QuireInitialize(nullptr));
  int calls = 0;
  // A callback that sets the cancel byte ends the job with -1, even for a job text that would
  // otherwise fail.
  EXPECT_EQ(-1, QuireProcessCallback("{}", CancelAtOnce, &calls));
  EXPECT_GE(calls, 1);
}

TEST_F(Interface, SetOptionWritesTheExactText) {
  char buffer[96];
  std::memset(buffer, 'Z', sizeof buffer);
  buffer[0] = '\0';
  EXPECT_EQ(0, QuireSetOption("preprocOptions/deskewImage", "false", buffer, sizeof buffer));
  const std::string expected = "{\"preprocOptions\":{\"deskewImage\":\"false\"}}\n";
  EXPECT_EQ(expected, std::string(buffer));
  for (size_t i = expected.size(); i < sizeof buffer; ++i) ASSERT_EQ('\0', buffer[i]) << i;
  // UTF-8 stays raw, and the text builds up call by call.
  EXPECT_EQ(0, QuireSetOption("pdfaOptions/title",
                              "S\xC3\xA9"
                              "ance",
                              buffer, sizeof buffer));
  // Keys are written in sorted order, pdfaOptions before preprocOptions, whatever the order of the
  // calls.
  EXPECT_EQ(std::string("{\"pdfaOptions\":{\"title\":\"S\xC3\xA9"
                        "ance\"},") +
                "\"preprocOptions\":{\"deskewImage\":\"false\"}}\n",
            std::string(buffer));
}

TEST_F(Interface, AppendOptionListItemBuildsTheInputList) {
  char buffer[128] = {};
  EXPECT_EQ(0, QuireAppendOptionListItem("inputImagePath", "a.tif", buffer, sizeof buffer));
  EXPECT_EQ(0, QuireAppendOptionListItem("inputImagePath", "b.tif", buffer, sizeof buffer));
  EXPECT_EQ(0, QuireSetOption("outputPdfaPath", "out.pdf", buffer, sizeof buffer));
  // Both appended items stay in order in one list.
  EXPECT_EQ("{\"inputImagePath\":[\"a.tif\",\"b.tif\"],\"outputPdfaPath\":\"out.pdf\"}\n",
            std::string(buffer));
}

// The text of L characters needs L+1 bytes for its NUL. Size L gives -6 and the "too small" line;
// sizes -1 and 0 give -6 without that line, so the count at the end is 1.
TEST_F(Interface, BufferSizeLimits) {
  const std::string expected = "{\"preprocOptions\":{\"deskewImage\":\"false\"}}\n";
  const int length = static_cast<int>(expected.size());
  struct Case {
    int size;
    int result;
  };
  const Case cases[] = {{length, -6}, {-1, -6}, {0, -6}, {length + 1, 0}};
  for (const Case& c : cases) {
    // The eight spare bytes show whether anything is written past the given size.
    std::vector<char> buffer(static_cast<size_t>(length + 8), '\0');
    std::vector<char> before = buffer;
    EXPECT_EQ(c.result, QuireSetOption("preprocOptions/deskewImage", "false", buffer.data(), c.size))
        << c.size;
    // A refused size leaves every byte of the buffer as it was.
    if (c.result != 0) {
      EXPECT_EQ(before, buffer) << c.size;
    } else {
      EXPECT_EQ(expected, std::string(buffer.data()));
    }
  }
  const Lines lines = log.lines();
  int tooSmall = 0;
  for (const LogLine& line : lines)
    if (line == LogLine(ERROR_LOG_LEVEL, "The buffer is too small (" + std::to_string(length) +
                                             " instead of " + std::to_string(length) + ")"))
      ++tooSmall;
  EXPECT_EQ(1, tooSmall);
}

TEST_F(Interface, SetOptionNullArguments) {
  char buffer[32] = "{\"a\":\"1\"}\n";
  const std::string before(buffer, sizeof buffer);
  // The buffer's text is valid, so only the null argument causes the -5.
  EXPECT_EQ(-5, QuireSetOption(nullptr, "v", buffer, sizeof buffer));
  EXPECT_EQ(-5, QuireAppendOptionListItem("k", nullptr, buffer, sizeof buffer));
  EXPECT_EQ(before, std::string(buffer, sizeof buffer));
  // With every argument null, key, value and options are each logged in that order, so the check
  // does not stop at the first null.
  EXPECT_EQ(-5, QuireSetOption(nullptr, nullptr, nullptr, 0));
  Lines fatal;
  for (const LogLine& line : log.lines())
    if (line.first == FATAL_LOG_LEVEL) fatal.push_back(line);
  EXPECT_EQ((Lines{{FATAL_LOG_LEVEL, "Parameter 'key' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'value' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'key' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'value' is null"},
                   {FATAL_LOG_LEVEL, "Parameter 'options' is null"}}),
            fatal);
}

TEST_F(Interface, UnterminatedBufferIsReadOnlyWithinItsSize) {
  // The caller's text has no NUL inside the size it gave: nothing beyond is read.
  // Blanks read as an empty job text.
  std::vector<char> buffer(16, ' ');
  // Size 4 holds only blanks and no NUL. The result "{\"k\":\"v\"}\n" needs 10 characters plus a
  // NUL, 11 bytes, so it gives -6 and writes nothing.
  EXPECT_EQ(-6, QuireSetOption("k", "v", buffer.data(), static_cast<int>(buffer.size() - 12)));
  EXPECT_EQ(std::vector<char>(16, ' '), buffer);
  // With all 16 bytes the blanks read as an empty text, and the 11 bytes fit.
  EXPECT_EQ(0, QuireSetOption("k", "v", buffer.data(), static_cast<int>(buffer.size())));
  EXPECT_EQ("{\"k\":\"v\"}\n", std::string(buffer.data()));
}

}  // namespace
