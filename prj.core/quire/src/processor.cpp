// The run of a job.
#include "processor.h"

#include "messenger.h"
#include "quire.h"

namespace Quire {

int Processor::run(const Json::Value&) {
  // The page pipeline is not part of this build yet: say so instead of
  // reporting a conversion that never happened.
  messenger_->error("The page conversion is not available in this build of the library");
  return static_cast<int>(QuireErrorCode::Internal);
}

}  // namespace Quire
