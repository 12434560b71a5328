// The table of caller images that "biximg://" paths may name.
#include "image_registry.h"

#include <map>
#include <mutex>

namespace Quire {

namespace {

// Shared by every job and every caller thread of the process.
struct Registry {
  std::mutex mutex;
  std::map<const void*, const void*> records;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool RegisterCallerImage(const void* image, const void* info) {
  if (image == nullptr) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.records[image] = info;
  return true;
}

bool UnregisterCallerImage(const void* image) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.records.erase(image) > 0;
}

bool IsRegisteredCallerImage(const void* image, const void* info) {
  if (image == nullptr) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.records.find(image);
  return found != registry.records.end() && (info == nullptr || found->second == info);
}

}  // namespace Quire
