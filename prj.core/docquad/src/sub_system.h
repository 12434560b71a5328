// The stage interface of the detector and the named image store that the
// stages share with it.
#ifndef DOCQUAD_SUB_SYSTEM_H
#define DOCQUAD_SUB_SYSTEM_H

#include <stdint.h>

#include <map>
#include <string>

#include "bix_image.h"

namespace hv {
class SFile;
}
class QuadDetectorImpl;

// The result of a stage slot that the stage does not implement.
constexpr int32_t kStageNotSupported = -3;

// The base of the five detector stages. Each stage reads the detector's
// state through owner.
class SubSystem {
 public:
  explicit SubSystem(QuadDetectorImpl* owner) : owner(owner) {}
  virtual ~SubSystem() = default;
  SubSystem(const SubSystem&) = delete;
  SubSystem& operator=(const SubSystem&) = delete;

  // The stage's work: 0, or a code that the detector returns.
  virtual int32_t Run() = 0;
  // Adds the stage's drawing under parent in a debug scene.
  virtual int32_t DrawDebug(hv::SFile* parent) = 0;
  // Hands the stage's geometry to a drawing target; there is none.
  virtual int32_t Snap() = 0;
  // Releases the stage's working data.
  virtual int32_t Clear() = 0;

 protected:
  // The answer of a slot a stage does not implement: -3, no effect.
  static int32_t ReturnNotSupported() { return kStageNotSupported; }

  QuadDetectorImpl* owner;
};

// Named images shared by the detector and its stages, in byte-wise name
// order. The store copies descriptors, never pixels; the pixels of an owned
// entry are freed by the store (on Remove, on replacement by Put, on Clear
// and on destruction).
class ImageStore {
 public:
  ImageStore() = default;
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // Removes an entry of that name as Remove does, then stores a copy of the
  // descriptor with the flag. A null image stores an empty descriptor.
  void Put(const std::string& name, const BixImg* image, bool owned);
  // The stored descriptor; a missing name is first inserted as an all-zero
  // descriptor, owned.
  BixImg& Get(const std::string& name);
  // Frees an owned entry's pixels and erases the entry; nothing when absent.
  void Remove(const std::string& name);
  // Frees every owned entry's pixels and erases all entries.
  void Clear();

  bool Contains(const std::string& name) const { return entries.count(name) != 0; }
  size_t Size() const { return entries.size(); }

 private:
  struct Entry {
    BixImg image;
    bool owned;
  };
  std::map<std::string, Entry> entries;
};

#endif  // DOCQUAD_SUB_SYSTEM_H
