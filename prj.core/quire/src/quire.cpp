// The C interface of the conversion library.
#include "quire.h"

#include <log4cplus/loggingmacros.h>

#include <cstring>
#include <exception>
#include <string>

#include "folio.h"
#include "image_registry.h"
#include "interface_state.h"
#include "logging.h"
#include "messenger.h"
#include "options.h"
#include "processor.h"
#include "sunder.h"
#include "thread_state.h"

namespace {

// Process-wide state of the interface. QuireInitialize and QuireTerminate run
// while no other call is in progress, so these need no lock.
bool initialized = false;
bool defaultMultithread = true;
int defaultThreadCount = 0;

constexpr const char* kSourceFile = "quire.cpp";

int Code(QuireErrorCode code) { return static_cast<int>(code); }

// Makes the calling thread's exception state of the C++ runtime and its state
// of the logging library, first thing in every call: the caller's thread may
// be one that never used the library, where each is otherwise made on its
// first use, a throw or a log record, which may be the report that memory
// ran out. The exception state comes first: the logging state's set-up
// throws and catches when memory runs out.
void MakeThreadStates() noexcept {
  MakeThreadExceptionState();
  MakeThreadLoggingState();
}

// Logs a null required argument; true when it was null.
bool IsNullArgument(const log4cplus::Logger& logger, const void* argument, const char* name) {
  if (argument != nullptr) return false;
  LOG4CPLUS_FATAL(logger, "Parameter '" << name << "' is null");
  return true;
}

// Reads the thread settings of tree over the given fallbacks. A value that
// cannot be read as text (a list or an object) leaves its fallback in place;
// memory that runs out is not a fault of the value, and is thrown on.
void ReadThreadSettings(const log4cplus::Logger& logger, const Json::Value& tree, bool& multithread,
                        int& threadCount) {
  try {
    multithread = GetOptionValue(tree, QuireKeys::kMultithread, multithread);
  } catch (const std::exception& e) {
    if (IsOutOfMemory(e)) throw std::bad_alloc();
    LOG4CPLUS_ERROR(logger, "Cannot read '" << QuireKeys::kMultithread << "': " << e.what());
  }
  try {
    threadCount = GetOptionValue(tree, QuireKeys::kNumThreads, threadCount);
  } catch (const std::exception& e) {
    if (IsOutOfMemory(e)) throw std::bad_alloc();
    LOG4CPLUS_ERROR(logger, "Cannot read '" << QuireKeys::kNumThreads << "': " << e.what());
  }
}

// Tells the caller that its job stopped for want of memory before the job
// could say so itself. The text is a constant and the log is left out, so
// that nothing is allocated on the way.
void ReportJobOutOfMemory(QuireCallback callback, void* user) {
  if (callback == nullptr) return;
  unsigned char cancel = 0;
  callback(static_cast<int>(QuireMessageType::Error), 0, "Cannot run the job: memory ran out", user, &cancel);
}

enum class OptionEdit { Set, Append };

// The caller's buffer changes only at the end, once the whole new text is
// made: any failure before leaves it as it was.
int EditOption(const char* function, OptionEdit edit, const char* key, const char* value, char* options,
               int optionsSize) {
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.api");
  QuireTraceLogger trace(logger, function, kSourceFile);
  int result = 0;
  if (IsNullArgument(logger, key, "key")) result = Code(QuireErrorCode::BadInput);
  if (IsNullArgument(logger, value, "value")) result = Code(QuireErrorCode::BadInput);
  if (IsNullArgument(logger, options, "options")) result = Code(QuireErrorCode::BadInput);
  if (result != 0) return result;
  // A key nested deeper than the job text reader reads back would leave a
  // text that every later change, and the job itself, refuse.
  if (!KeyPathFitsJobText(key, edit == OptionEdit::Append)) {
    LOG4CPLUS_ERROR(logger, "The key path is nested too deeply: a job text holds at most "
                                << JobTextNestingLimit() << " levels; the buffer is left unchanged");
    return Code(QuireErrorCode::BadInput);
  }
  // The text ends at its NUL, but never beyond the buffer the caller sized.
  size_t readable = optionsSize > 0 ? strnlen(options, static_cast<size_t>(optionsSize)) : 0;
  // A buffer that does not hold a job text is left as it is: replacing it
  // by a fresh object would silently drop whatever the caller had there.
  Json::Value tree;
  std::string reason;
  if (!ParseOptionsChecked(std::string(options, readable), tree, reason)) {
    LOG4CPLUS_ERROR(logger, "The options buffer is " << reason << "; it is left unchanged");
    return Code(QuireErrorCode::BadInput);
  }
  if (edit == OptionEdit::Set) {
    SetOptionValue(tree, key, value);
  } else {
    AppendOptionValue(tree, key, value);
  }
  std::string text = WriteOptions(tree);
  // The new text is read back as the job reads it before it replaces the
  // caller's: a list wrapped around a member already as deep as the reader
  // goes would leave a text that every later call, and the job, refuse.
  Json::Value written;
  if (!ParseOptionsChecked(text, written, reason)) {
    LOG4CPLUS_ERROR(logger, "The updated text would be refused as a job text: it is "
                                << reason << "; the buffer is left unchanged");
    return Code(QuireErrorCode::BadInput);
  }
  long long length = static_cast<long long>(text.size());
  if (optionsSize <= length) {
    LOG4CPLUS_ERROR(logger, "The buffer is too small (" << optionsSize << " instead of " << length << ")");
    return Code(QuireErrorCode::BufferTooSmall);
  }
  std::memcpy(options, text.c_str(), text.size() + 1);
  std::memset(options + text.size() + 1, 0, static_cast<size_t>(optionsSize) - text.size() - 1);
  return 0;
}

// Runs one of the option functions; nothing thrown leaves the interface,
// and memory that ran out is -2 with the caller's text unchanged.
int GuardedEditOption(const char* function, OptionEdit edit, const char* key, const char* value,
                      char* options, int optionsSize) {
  MakeThreadStates();
  try {
    return EditOption(function, edit, key, value, options, optionsSize);
  } catch (const std::exception& e) {
    if (!IsOutOfMemory(e)) {
      try {
        log4cplus::Logger logger;
        ConfigureLogger(logger, "quire.api");
        LOG4CPLUS_ERROR(logger, "Cannot update the options: " << e.what());
      } catch (...) {
      }
    }
  } catch (...) {
  }
  return Code(QuireErrorCode::Internal);
}

// The job, from its text to its result. Failures of the run itself are
// turned into codes and messages by the processor; what is thrown from
// here is the set-up around it running out of memory.
int ProcessJob(const char* job, QuireCallback callback, void* user) {
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.api");
  QuireTraceLogger trace(logger, "QuireProcessCallback", kSourceFile);
  int result = 0;
  if (IsNullArgument(logger, job, "job")) result = Code(QuireErrorCode::BadInput);
  if (IsNullArgument(logger, reinterpret_cast<const void*>(callback), "callback"))
    result = Code(QuireErrorCode::BadInput);
  if (!initialized) {
    LOG4CPLUS_FATAL(logger, "The library 'Quire' is not initialized");
    return Code(QuireErrorCode::NotInitialized);
  }
  if (result != 0) return result;

  Quire::CallbackMessenger messenger(callback, user);
  Quire::Processor processor(&messenger);
  // A job text that cannot be read is refused with the reason, rather
  // than run as an empty job.
  Json::Value tree;
  std::string reason;
  try {
    if (!ParseOptionsChecked(job, tree, reason)) {
      messenger.error("The job text is %s", reason.c_str());
      return Code(QuireErrorCode::BadInput);
    }
  } catch (QuireErrorCode code) {
    return Code(code);  // the caller cancelled in its callback
  }
  bool multithread = defaultMultithread;
  int threadCount = defaultThreadCount;
  ReadThreadSettings(logger, tree, multithread, threadCount);
  processor.setThreads(multithread, threadCount);
  return processor.run(tree);
}

}  // namespace

void GetDefaultThreadSettings(bool* multithread, int* threadCount) {
  *multithread = defaultMultithread;
  *threadCount = defaultThreadCount;
}

extern "C" {

int QuireInitialize(const char* params) try {
  MakeThreadStates();
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.api");
  QuireTraceLogger trace(logger, "QuireInitialize", kSourceFile);
  if (initialized) return 0;

  // The defaults are read first: a start that runs out of memory while it
  // reads them changes nothing, and a later call starts afresh. They are
  // taken also when the children fail to start.
  bool multithread = defaultMultithread;
  int threadCount = defaultThreadCount;
  if (params != nullptr) ReadThreadSettings(logger, ParseOptions(params), multithread, threadCount);

  // The children are started and the outcome stored before anything is
  // logged: a log record that runs out of memory must not leave the writer
  // started under a library marked not started, which every later call
  // would find "already initialised".
  int folio = FolioInitialize(nullptr, 0);
  // The splitter's answer does not matter: after a failed start it is
  // already initialised and answers -7.
  int sunder = SunderInitialize();
  initialized = folio >= 0;
  defaultMultithread = multithread;
  defaultThreadCount = threadCount;
  LOG4CPLUS_DEBUG(logger, "Folio initialization result: " << folio);
  LOG4CPLUS_DEBUG(logger, "Sunder initialization result: " << sunder);
  if (initialized) {
    LOG4CPLUS_DEBUG(logger, "The library has been successfully initialized");
  } else {
    LOG4CPLUS_FATAL(logger, "The library cannot initialize children modules");
  }
  return initialized ? 0 : Code(QuireErrorCode::Internal);
} catch (...) {
  // Memory ran out before the children were started, or only in the log
  // after they were: a started library stays started, as a second call
  // would find it.
  return initialized ? 0 : Code(QuireErrorCode::Internal);
}

int QuireTerminate(void) {
  // The children are stopped and the flag cleared before anything that can
  // run out of memory (the logger's set-up, the trace and the log records):
  // a stop that ran out of memory there must not leave the library marked
  // started over a stopped writer, nor started at all, or the next
  // QuireInitialize would find it "already initialised" and drop its
  // settings.
  MakeThreadStates();
  const bool wasInitialized = initialized;
  int folio = 0;
  int sunder = 0;
  if (wasInitialized) {
    folio = FolioTerminate();
    sunder = SunderTerminate();
    initialized = false;
  }
  try {
    log4cplus::Logger logger;
    ConfigureLogger(logger, "quire.api");
    QuireTraceLogger trace(logger, "QuireTerminate", kSourceFile);
    if (wasInitialized) {
      LOG4CPLUS_DEBUG(logger, "Folio termination result: " << folio);
      if (folio < 0) LOG4CPLUS_ERROR(logger, "Cannot terminate Folio, err = " << folio);
      LOG4CPLUS_DEBUG(logger, "Sunder termination result: " << sunder);
      if (sunder < 0) LOG4CPLUS_ERROR(logger, "Cannot terminate Sunder, err = " << sunder);
      LOG4CPLUS_DEBUG(logger, "The library has been successfully terminated");
    } else {
      LOG4CPLUS_DEBUG(logger, "The library is already terminated");
    }
  } catch (...) {
    // Only the log can run out of memory here.
  }
  return 0;
}

int QuireProcessCallback(const char* job, QuireCallback callback, void* user) {
  MakeThreadStates();
  // Nothing may leave the interface: memory that ran out around the run
  // (the log, the job text, the run's own set-up) is -2 with a message.
  bool outOfMemory = true;
  try {
    return ProcessJob(job, callback, user);
  } catch (const std::exception& e) {
    outOfMemory = IsOutOfMemory(e);
  } catch (...) {
    outOfMemory = false;
  }
  try {
    if (outOfMemory) ReportJobOutOfMemory(callback, user);
  } catch (...) {
  }
  return Code(QuireErrorCode::Internal);
}

int QuireSetOption(const char* key, const char* value, char* options, int optionsSize) {
  return GuardedEditOption("QuireSetOption", OptionEdit::Set, key, value, options, optionsSize);
}

int QuireAppendOptionListItem(const char* key, const char* value, char* options, int optionsSize) {
  return GuardedEditOption("QuireAppendOptionListItem", OptionEdit::Append, key, value, options, optionsSize);
}

int QuireRegisterImage(const void* image, const void* info) try {
  MakeThreadStates();
  return Quire::RegisterCallerImage(image, info) ? 0 : Code(QuireErrorCode::BadInput);
} catch (...) {
  return Code(QuireErrorCode::Internal);
}

int QuireUnregisterImage(const void* image) try {
  MakeThreadStates();
  return Quire::UnregisterCallerImage(image) ? 0 : Code(QuireErrorCode::BadInput);
} catch (...) {
  return Code(QuireErrorCode::Internal);
}

}  // extern "C"
