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

namespace {

// Process-wide state of the interface. QuireInitialize and QuireTerminate run
// while no other call is in progress, so these need no lock.
bool initialized = false;
bool defaultMultithread = true;
int defaultThreadCount = 0;

constexpr const char* kSourceFile = "quire.cpp";

int Code(QuireErrorCode code) { return static_cast<int>(code); }

// Logs a null required argument; true when it was null.
bool IsNullArgument(const log4cplus::Logger& logger, const void* argument, const char* name) {
  if (argument != nullptr) return false;
  LOG4CPLUS_FATAL(logger, "Parameter '" << name << "' is null");
  return true;
}

// Reads the thread settings of tree over the given fallbacks. A value that
// cannot be read as text (a list or an object) leaves its fallback in place.
void ReadThreadSettings(const log4cplus::Logger& logger, const Json::Value& tree, bool& multithread,
                        int& threadCount) {
  try {
    multithread = GetOptionValue(tree, QuireKeys::kMultithread, multithread);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(logger, "Cannot read '" << QuireKeys::kMultithread << "': " << e.what());
  }
  try {
    threadCount = GetOptionValue(tree, QuireKeys::kNumThreads, threadCount);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(logger, "Cannot read '" << QuireKeys::kNumThreads << "': " << e.what());
  }
}

enum class OptionEdit { Set, Append };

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
  try {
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
    long long length = static_cast<long long>(text.size());
    if (optionsSize <= length) {
      LOG4CPLUS_ERROR(logger, "The buffer is too small (" << optionsSize << " instead of " << length << ")");
      return Code(QuireErrorCode::BufferTooSmall);
    }
    std::memcpy(options, text.c_str(), text.size() + 1);
    std::memset(options + text.size() + 1, 0, static_cast<size_t>(optionsSize) - text.size() - 1);
  } catch (const std::bad_alloc&) {
    return Code(QuireErrorCode::Internal);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(logger, "Cannot update the options: " << e.what());
    return Code(QuireErrorCode::Internal);
  }
  return result;
}

}  // namespace

void GetDefaultThreadSettings(bool* multithread, int* threadCount) {
  *multithread = defaultMultithread;
  *threadCount = defaultThreadCount;
}

extern "C" {

int QuireInitialize(const char* params) {
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.api");
  QuireTraceLogger trace(logger, "QuireInitialize", kSourceFile);
  if (initialized) return 0;

  int folio = FolioInitialize(nullptr, 0);
  LOG4CPLUS_DEBUG(logger, "Folio initialization result: " << folio);
  // The splitter's answer does not matter: after a failed start it is
  // already initialised and answers -7.
  int sunder = SunderInitialize();
  LOG4CPLUS_DEBUG(logger, "Sunder initialization result: " << sunder);
  initialized = folio >= 0;
  if (initialized) {
    LOG4CPLUS_DEBUG(logger, "The library has been successfully initialized");
  } else {
    LOG4CPLUS_FATAL(logger, "The library cannot initialize children modules");
  }

  if (params != nullptr) {
    try {
      ReadThreadSettings(logger, ParseOptions(params), defaultMultithread, defaultThreadCount);
    } catch (const std::exception&) {
      // Only memory exhaustion can get here; the defaults stay.
    }
  }
  return initialized ? 0 : Code(QuireErrorCode::Internal);
}

int QuireTerminate(void) {
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.api");
  QuireTraceLogger trace(logger, "QuireTerminate", kSourceFile);
  if (initialized) {
    int folio = FolioTerminate();
    LOG4CPLUS_DEBUG(logger, "Folio termination result: " << folio);
    if (folio < 0) LOG4CPLUS_ERROR(logger, "Cannot terminate Folio, err = " << folio);
    int sunder = SunderTerminate();
    LOG4CPLUS_DEBUG(logger, "Sunder termination result: " << sunder);
    if (sunder < 0) LOG4CPLUS_ERROR(logger, "Cannot terminate Sunder, err = " << sunder);
    initialized = false;
    LOG4CPLUS_DEBUG(logger, "The library has been successfully terminated");
  } else {
    LOG4CPLUS_DEBUG(logger, "The library is already terminated");
  }
  return 0;
}

int QuireProcessCallback(const char* job, QuireCallback callback, void* user) {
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

  try {
    Quire::CallbackMessenger messenger(callback, user);
    Quire::Processor processor(&messenger);
    // A job text that cannot be read is refused with the reason, rather
    // than run as an empty job.
    Json::Value tree;
    std::string reason;
    if (!ParseOptionsChecked(job, tree, reason)) {
      messenger.error("The job text is %s", reason.c_str());
      return Code(QuireErrorCode::BadInput);
    }
    bool multithread = defaultMultithread;
    int threadCount = defaultThreadCount;
    ReadThreadSettings(logger, tree, multithread, threadCount);
    processor.setThreads(multithread, threadCount);
    result = processor.run(tree);
  } catch (QuireErrorCode code) {
    result = Code(code);
  } catch (...) {
    // The run turns its own failures into codes; nothing may leave here.
    result = Code(QuireErrorCode::Internal);
  }
  return result;
}

int QuireSetOption(const char* key, const char* value, char* options, int optionsSize) {
  return EditOption("QuireSetOption", OptionEdit::Set, key, value, options, optionsSize);
}

int QuireAppendOptionListItem(const char* key, const char* value, char* options, int optionsSize) {
  return EditOption("QuireAppendOptionListItem", OptionEdit::Append, key, value, options, optionsSize);
}

int QuireRegisterImage(const void* image, const void* info) {
  return Quire::RegisterCallerImage(image, info) ? 0 : Code(QuireErrorCode::BadInput);
}

int QuireUnregisterImage(const void* image) {
  return Quire::UnregisterCallerImage(image) ? 0 : Code(QuireErrorCode::BadInput);
}

}  // extern "C"
