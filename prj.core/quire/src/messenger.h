// The sink of a job's messages and progress, and its form that feeds the
// caller's callback.
#ifndef QUIRE_MESSENGER_H
#define QUIRE_MESSENGER_H

#include "quire.h"

namespace Quire {

// Writes every message to the log ("quire.messenger") and counts progress
// steps. All threads of a job report to the same messenger.
class Messenger {
 public:
  Messenger() = default;
  virtual ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // printf-style text, cut to 255 bytes (never inside a UTF-8 character).
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Announces the number of progress steps of the job and restarts the count.
  virtual void setTotal(int total);
  // Counts steps as done and sends a progress message.
  virtual void advance(int steps);
  // Sends one message; the base class only writes it to the log.
  virtual void message(int type, const char* text);

 protected:
  int total = 0;
  int done = 0;
};

// Hands each message to the caller's callback with the current percentage.
// When the caller has set the cancel byte to 1, every message from then on
// throws QuireErrorCode::Cancelled after the callback returned.
class CallbackMessenger : public Messenger {
 public:
  CallbackMessenger(QuireCallback callback, void* user);
  void message(int type, const char* text) override;
  // Counts and reports in one step, so that the percentages reach the
  // caller in the order the steps were counted, each step's own.
  void advance(int steps) override;

 private:
  // Adds steps to the count and hands the message to the callback.
  void send(int type, const char* text, int steps);

  unsigned char cancel = 0;
  QuireCallback callback;
  void* user;
};

}  // namespace Quire

#endif  // QUIRE_MESSENGER_H
