// Messages, progress and cancellation through the caller's callback.
#include "messenger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace {

struct Received {
  int type;
  int percent;
  bool hasText;
  std::string text;
};

struct Caller {
  std::vector<Received> received;
  unsigned char answer = 0;  // stored into the cancel byte by every call
  int calls = 0;
};

void Record(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  auto* caller = static_cast<Caller*>(user);
  caller->received.push_back({type, percent, text != nullptr, text ? text : ""});
  ++caller->calls;
  if (caller->answer != 0) *cancel = caller->answer;
}

TEST(Messenger, ProgressPercentages) {
  Caller caller;
  Quire::CallbackMessenger messenger(Record, &caller);
  messenger.info("before total");
  messenger.advance(1);  // total 0: still 0 percent
  messenger.setTotal(3);
  for (int i = 0; i < 3; ++i) messenger.advance(1);
  messenger.warning("done %d", 3);
  ASSERT_EQ(6u, caller.received.size());
  EXPECT_EQ(0, caller.received[0].percent);
  EXPECT_EQ(0, caller.received[1].percent);
  const int expected[] = {33, 66, 100};
  for (int i = 0; i < 3; ++i) {
    const Received& r = caller.received[2 + i];
    EXPECT_EQ(3, r.type);
    EXPECT_FALSE(r.hasText);
    EXPECT_EQ(expected[i], r.percent);
  }
  EXPECT_EQ(1, caller.received[5].type);
  EXPECT_EQ("done 3", caller.received[5].text);
  EXPECT_EQ(100, caller.received[5].percent);
}

TEST(Messenger, TypesTextsAndTheLogCopy) {
  LogCapture log("quire.messenger");
  Caller caller;
  Quire::CallbackMessenger messenger(Record, &caller);
  messenger.info("Loading the image %s...", "a.tif");
  messenger.warning("w");
  messenger.error("e%c", '!');
  messenger.info("%s", "");  // reaches the caller, not the log
  messenger.setTotal(2);
  messenger.advance(1);  // progress is never logged
  ASSERT_EQ(5u, caller.received.size());
  EXPECT_EQ(0, caller.received[0].type);
  EXPECT_EQ("Loading the image a.tif...", caller.received[0].text);
  EXPECT_EQ(1, caller.received[1].type);
  EXPECT_EQ(2, caller.received[2].type);
  EXPECT_EQ("e!", caller.received[2].text);
  EXPECT_TRUE(caller.received[3].hasText);
  EXPECT_EQ("", caller.received[3].text);
  EXPECT_EQ(50, caller.received[4].percent);
  EXPECT_EQ((std::vector<LogLine>{{log4cplus::INFO_LOG_LEVEL, "Loading the image a.tif..."},
                                  {log4cplus::WARN_LOG_LEVEL, "w"},
                                  {log4cplus::ERROR_LOG_LEVEL, "e!"}}),
            log.lines());
}

// A long path leaves the file's name and the reason at the end of the
// text: it goes out whole, to the caller and to the log, with broken UTF-8
// replaced as in a short one.
TEST(Messenger, LongTextsGoOutWhole) {
  LogCapture log("quire.messenger");
  Caller caller;
  Quire::CallbackMessenger messenger(Record, &caller);
  const std::string folder = "/" + std::string(300, 'x');
  messenger.warning("Cannot load image %s/cut.png: %s", folder.c_str(), "the file is damaged or cut short");
  messenger.info("%s\xC3\xA9tail\xFF", std::string(254, 'y').c_str());
  ASSERT_EQ(2u, caller.received.size());
  const std::string whole = "Cannot load image " + folder + "/cut.png: the file is damaged or cut short";
  EXPECT_EQ(whole, caller.received[0].text);
  EXPECT_EQ(std::string(254, 'y') + "\xC3\xA9tail\xEF\xBF\xBD", caller.received[1].text);
  ASSERT_EQ(2u, log.lines().size());
  EXPECT_EQ(whole, log.lines()[0].second);
}

TEST(Messenger, CancelByteOneStopsAfterThatMessageAndEveryLaterOne) {
  Caller caller;
  Quire::CallbackMessenger messenger(Record, &caller);
  messenger.info("first");
  caller.answer = 1;
  EXPECT_THROW(messenger.info("second"), QuireErrorCode);
  EXPECT_EQ(2, caller.calls);
  caller.answer = 0;
  // The byte stays 1: the closing message still reaches the caller, then stops.
  try {
    messenger.error("The process was interrupted by user");
    FAIL() << "no cancellation";
  } catch (QuireErrorCode code) {
    EXPECT_EQ(QuireErrorCode::Cancelled, code);
  }
  EXPECT_EQ(3, caller.calls);
  EXPECT_EQ("The process was interrupted by user", caller.received.back().text);
}

TEST(Messenger, OtherCancelValuesLetTheJobGoOn) {
  Caller caller;
  caller.answer = 2;
  Quire::CallbackMessenger messenger(Record, &caller);
  messenger.setTotal(1);
  EXPECT_NO_THROW(messenger.info("a"));
  EXPECT_NO_THROW(messenger.advance(1));
  EXPECT_EQ(2, caller.calls);
}

TEST(Messenger, WithoutCallbackOnlyLogs) {
  LogCapture log("quire.messenger");
  Quire::CallbackMessenger messenger(nullptr, nullptr);
  messenger.setTotal(1);
  EXPECT_NO_THROW(messenger.warning("only logged"));
  EXPECT_NO_THROW(messenger.advance(1));
  EXPECT_EQ((std::vector<LogLine>{{log4cplus::WARN_LOG_LEVEL, "only logged"}}), log.lines());
}

TEST(Messenger, ManyThreadsSeeConsistentCounts) {
  Caller caller;
  Quire::CallbackMessenger messenger(Record, &caller);
  const int steps = 200;
  messenger.setTotal(steps);
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < steps; ++i) messenger.advance(1);
  ASSERT_EQ(static_cast<size_t>(steps), caller.received.size());
  // Each step is counted and reported in one section: the callback is never
  // entered twice at once, and the n-th report gives n steps' percentage, so
  // none is skipped or repeated.
  for (int i = 0; i < steps; ++i) EXPECT_EQ((i + 1) * 100 / steps, caller.received[i].percent) << i;
}

}  // namespace
