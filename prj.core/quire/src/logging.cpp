// Logging set-up of the conversion library and the trace records.
#include "logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>
#include <sys/stat.h>

#include <mutex>

#include "utilities.h"

namespace {

// log4cplus must be initialised before its first use; the library may be
// loaded into a program that never does so itself. A guarded static rather
// than std::call_once, whose state lives in thread-local variables of the C++
// library: in a program that loads this library with dlopen, the loader
// makes room for those on their first use in each thread and ends the
// process when it cannot. An initialisation that throws is tried again by
// the next call.
void InitializeLoggingOnce() {
  static const bool initialized = [] {
    log4cplus::initialize();
    return true;
  }();
  (void)initialized;
}

bool HasAppender(log4cplus::Logger logger) { return !logger.getAllAppenders().empty(); }

}  // namespace

void ConfigureLogger(log4cplus::Logger& handle, const char* name) {
  InitializeLoggingOnce();
  // The ancestors are made first ("quire" before "quire.api"). A logger made
  // before its parent is tied to the root through a placeholder that
  // log4cplus allocates after it has already listed the logger: when that
  // allocation fails, the logger stays listed without a parent, with no
  // level and no appenders, for the rest of the process.
  const std::string full = name;
  for (size_t dot = full.find('.'); dot != std::string::npos; dot = full.find('.', dot + 1))
    log4cplus::Logger::getInstance(full.substr(0, dot));
  handle = log4cplus::Logger::getInstance(full);
  if (HasAppender(handle) || HasAppender(log4cplus::Logger::getRoot())) return;

  // Several job threads may come here at once; configure only once.
  static std::mutex configuring;
  std::lock_guard<std::mutex> lock(configuring);
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  if (HasAppender(handle) || HasAppender(root)) return;
  std::string properties = GetConfigDirectory() + "quire.logger.properties";
  struct stat info;
  if (stat(properties.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    log4cplus::PropertyConfigurator::doConfigure(properties);
  }
  // The appender is made once and kept: an appender is destroyed when the
  // root cannot take it for want of memory, and its destructor allocates
  // (it logs that it is destroyed), which ends the process when memory has
  // just run out. The next configuration hands the same one over.
  static log4cplus::SharedAppenderPtr* const nullAppender =
      new log4cplus::SharedAppenderPtr(new log4cplus::NullAppender());
  root.addAppender(*nullAppender);
}

QuireTraceLogger::QuireTraceLogger(const log4cplus::Logger& logger, const char* function, const char* file)
    : function(function), file(file), logger(logger) {
  if (this->logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL)) {
    this->logger.forcedLog(log4cplus::TRACE_LOG_LEVEL, "ENTER: " + this->function, this->file.c_str(), -1);
  }
}

QuireTraceLogger::~QuireTraceLogger() {
  // A destructor must not throw: a record that cannot be made for want of
  // memory is left out of the log.
  try {
    if (logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL)) {
      logger.forcedLog(log4cplus::TRACE_LOG_LEVEL, "EXIT: " + function, file.c_str(), -1);
    }
  } catch (...) {
  }
}

void MakeThreadLoggingState() noexcept {
  // The stream of the logging macros is the first thing of the thread's
  // state that a log record uses.
  try {
    log4cplus::detail::get_macro_body_oss();
  } catch (...) {
    // Memory ran out for the state itself (not for the loader's part of it):
    // the first record makes it again, or does without.
  }
}
