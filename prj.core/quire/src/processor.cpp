// The processor that carries out one job.
#include "processor.h"

#include <omp.h>

#include <algorithm>

#include "logging.h"

namespace Quire {

Processor::Processor(Messenger* messenger) : messenger(messenger) {
  ConfigureLogger(logger, "quire.processor");
}

Processor::~Processor() = default;

void Processor::setThreads(bool multithread, int threadCount) {
  this->multithread = multithread;
  threads = threadCount > 0 ? std::min(threadCount, omp_get_max_threads()) : threadCount;
}

int Processor::run(const Json::Value&) {
  // The page pipeline is not part of this build yet: say so instead of
  // reporting a conversion that never happened.
  messenger->error("The page conversion is not available in this build of the library");
  return static_cast<int>(QuireErrorCode::Internal);
}

}  // namespace Quire
