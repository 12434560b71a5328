// Messages and progress of a job, to the log and to the caller's callback.
#include "messenger.h"

#include <log4cplus/loggingmacros.h>
#include <utf8.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logging.h"

namespace Quire {

namespace {

constexpr int kMessageBytes = 256;

// How much of a text to keep of its first `limit` bytes: all of them, or
// up to the UTF-8 character that a cut after them would split. Only those
// bytes are read.
size_t WholeCharactersWithin(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t lead = limit - 1;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  const unsigned char first = static_cast<unsigned char>(text[lead]);
  const size_t size = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return lead + size > limit ? lead : limit;
}

// Frees a block of malloc.
struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// Formats the text and sends it as a message of the given type. File names
// come as the file system spells them, which need not be UTF-8: each broken
// sequence (a byte that begins none, or a broken character with the
// continuation bytes after it) is sent as one U+FFFD, so that every message
// is UTF-8 and a name reads the same in each. A text of up to 255 bytes
// takes no memory, so that a message that memory ran out still goes out; a
// longer one (a long path, with the file's name and the reason after it)
// goes out whole, and is cut after 255 bytes, before a character that the
// cut would split, only when memory for it runs out.
void Send(Messenger& messenger, QuireMessageType type, const char* format, va_list args) {
  if (format == nullptr) format = "";
  va_list again;
  va_copy(again, args);
  char text[kMessageBytes];
  const int formatted = std::vsnprintf(text, kMessageBytes, format, args);
  const char* whole = text;
  size_t length = formatted < 0 ? 0 : static_cast<size_t>(formatted);
  Block longText;
  if (length >= static_cast<size_t>(kMessageBytes)) {
    longText.reset(static_cast<char*>(std::malloc(length + 1)));
    if (longText && std::vsnprintf(longText.get(), length + 1, format, again) == formatted) {
      whole = longText.get();
    } else {
      longText.reset();
      length = WholeCharactersWithin(text, length, kMessageBytes - 1);
    }
  }
  va_end(again);
  char valid[kMessageBytes * 3];  // U+FFFD takes three bytes
  char* out = valid;
  Block longValid;
  if (length >= static_cast<size_t>(kMessageBytes)) {
    longValid.reset(static_cast<char*>(std::malloc(length * 3 + 1)));
    if (longValid)
      out = longValid.get();
    else
      length = WholeCharactersWithin(whole, length, kMessageBytes - 1);
  }
  *utf8::replace_invalid(whole, whole + length, out) = '\0';
  messenger.message(static_cast<int>(type), out);
}

}  // namespace

Messenger::~Messenger() = default;

void Messenger::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Send(*this, QuireMessageType::Info, format, args);
  va_end(args);
}

void Messenger::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Send(*this, QuireMessageType::Warning, format, args);
  va_end(args);
}

void Messenger::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Send(*this, QuireMessageType::Error, format, args);
  va_end(args);
}

void Messenger::setTotal(int steps) {
#pragma omp critical(QuireProgress)
  {
    total = steps;
    done = 0;
  }
}

void Messenger::advance(int steps) {
#pragma omp critical(QuireProgress)
  { done += steps; }
  message(static_cast<int>(QuireMessageType::Progress), nullptr);
}

void Messenger::message(int type, const char* text) {
  if (text == nullptr || *text == '\0') return;
  // The log is a copy of what the caller is told: a record that cannot be
  // made for want of memory is left out, and the message still goes on.
  try {
    log4cplus::Logger logger;
    ConfigureLogger(logger, "quire.messenger");
    switch (static_cast<QuireMessageType>(type)) {
      case QuireMessageType::Error:
        LOG4CPLUS_ERROR(logger, text);
        break;
      case QuireMessageType::Warning:
        LOG4CPLUS_WARN(logger, text);
        break;
      case QuireMessageType::Info:
        LOG4CPLUS_INFO(logger, text);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

CallbackMessenger::CallbackMessenger(QuireCallback callback, void* user) : callback(callback), user(user) {}

void CallbackMessenger::message(int type, const char* text) {
  Messenger::message(type, text);
  send(type, text, 0);
}

void CallbackMessenger::advance(int steps) {
  send(static_cast<int>(QuireMessageType::Progress), nullptr, steps);
}

void CallbackMessenger::send(int type, const char* text, int steps) {
  bool cancelled = false;
#pragma omp critical(QuireProgress)
  {
    done += steps;
    if (callback != nullptr) {
      int percent = total >= 1 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0;
      callback(type, percent, text, user, &cancel);
      cancelled = cancel == 1;
    }
  }
  // Raised outside the critical section, which must be left on every path.
  if (cancelled) throw QuireErrorCode::Cancelled;
}

}  // namespace Quire
