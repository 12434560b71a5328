// Records what the library writes to one logger, for tests.
#ifndef QUIRE_TESTS_LOG_CAPTURE_H
#define QUIRE_TESTS_LOG_CAPTURE_H

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging.h"

using LogLine = std::pair<log4cplus::LogLevel, std::string>;

// Keeps each logged event's level and message, and the source file and line it came from, in two
// lists of equal length; the mutex guards both lists against the appends that fill them.
class CapturingAppender : public log4cplus::Appender {
 public:
  // log4cplus asks every appender subclass to call destructorImpl from its own destructor, so the
  // appender is closed while this object is still whole.
  ~CapturingAppender() override { destructorImpl(); }
  void close() override {}
  // Returns a copy, so the caller reads it without holding the lock while logging goes on.
  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
  }
  // The i-th place is where the i-th line of lines() was logged.
  std::vector<std::pair<std::string, int>> places() {
    std::lock_guard<std::mutex> lock(mutex);
    return where;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex);
    captured.emplace_back(event.getLogLevel(), event.getMessage());
    where.emplace_back(event.getFile(), event.getLine());
  }

 private:
  std::mutex mutex;
  std::vector<LogLine> captured;
  std::vector<std::pair<std::string, int>> where;
};

// Attaches a capturing appender to the named logger at TRACE for its lifetime.
class LogCapture {
 public:
  // TRACE is set after ConfigureLogger, so whatever level that call leaves is replaced and every
  // message reaches the appender.
  explicit LogCapture(const char* name) : appender(new CapturingAppender) {
    ConfigureLogger(logger, name);
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    // SharedObjectPtr counts references inside the object itself, so this pointer and the member
    // share one count and neither frees the appender early.
    logger.addAppender(log4cplus::SharedAppenderPtr(appender.get()));
  }
  // The appender is looked up by its address, which is why the same object is wrapped again.
  ~LogCapture() { logger.removeAppender(log4cplus::SharedAppenderPtr(appender.get())); }
  std::vector<LogLine> lines() { return appender->lines(); }
  CapturingAppender& raw() { return *appender; }

 private:
  log4cplus::Logger logger;
  log4cplus::helpers::SharedObjectPtr<CapturingAppender> appender;
};

#endif  // QUIRE_TESTS_LOG_CAPTURE_H
