// Logging set-up of the conversion library and the trace records that bracket
// every interface call.
#ifndef QUIRE_LOGGING_H
#define QUIRE_LOGGING_H

#include <log4cplus/logger.h>

#include <string>

// Points handle at the named logger. The first time a library logger is used
// while neither it nor the root logger has an appender, logging is configured
// from "quire.logger.properties" in the configuration folder (when the file
// is there) and a null appender is attached to the root logger, so that this
// happens once per process.
void ConfigureLogger(log4cplus::Logger& handle, const char* name);

// Makes the calling thread's state of the logging library now, if it is not
// made yet. In a program that loads this library with dlopen, the loader
// allocates the logging library's thread-local data on its first use in each
// thread and ends the process when it cannot; that first use is otherwise
// often the report that memory ran out. So it is made at the start of every
// interface call and by each job thread before its first page, while memory
// is there. Never throws.
void MakeThreadLoggingState() noexcept;

// Writes "ENTER: <function>" when made and "EXIT: <function>" when destroyed,
// at TRACE, with the source file name and line -1.
class QuireTraceLogger {
 public:
  QuireTraceLogger(const log4cplus::Logger& logger, const char* function, const char* file);
  virtual ~QuireTraceLogger();
  QuireTraceLogger(const QuireTraceLogger&) = delete;
  QuireTraceLogger& operator=(const QuireTraceLogger&) = delete;

 private:
  std::string function;
  std::string file;
  log4cplus::Logger logger;
};

#endif  // QUIRE_LOGGING_H
