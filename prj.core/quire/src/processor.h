// The processor that carries out one job.
#ifndef QUIRE_PROCESSOR_H
#define QUIRE_PROCESSOR_H

#include <json/value.h>
#include <log4cplus/logger.h>

#include "messenger.h"

namespace Quire {

class Processor {
 public:
  // messenger receives every message of the job; it is not owned.
  explicit Processor(Messenger* messenger);
  virtual ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Stores the thread settings; a positive count is capped at the OpenMP
  // maximum, 0 or less leaves the team size to the OpenMP runtime.
  void setThreads(bool multithread, int threadCount);
  // Runs the job; 0 or a QuireErrorCode value. Nothing is thrown.
  int run(const Json::Value& job);

  bool isMultithread() const { return multithread; }
  int threadCount() const { return threads; }

 private:
  bool multithread = true;
  int threads = 0;
  log4cplus::Logger logger;
  Messenger* messenger;
};

}  // namespace Quire

#endif  // QUIRE_PROCESSOR_H
