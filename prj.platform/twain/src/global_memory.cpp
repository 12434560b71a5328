// Handle-based memory blocks: a handle is the address of a small record that
// owns the bytes, so a block's size and lock count travel with it.
#include "global_memory.h"

#include <memory>
#include <new>
#include <vector>

namespace {

struct GmBlock {
  std::vector<unsigned char> bytes;
  int locks = 0;
};

GmBlock* block(GmHandle handle) { return static_cast<GmBlock*>(handle); }

}  // namespace

GmHandle gmAlloc(unsigned /*flags*/, std::size_t bytes) {
  // Blocks are always zero-filled; GM_ZEROINIT asks for no more than that.
  try {
    auto b = std::make_unique<GmBlock>();
    b->bytes.assign(bytes, 0);
    return b.release();  // owned by the handle until gmFree
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* gmLock(GmHandle handle) {
  if (!handle) return nullptr;
  GmBlock* b = block(handle);
  ++b->locks;
  return b->bytes.data();
}

int gmUnlock(GmHandle handle) {
  if (!handle) return 0;
  GmBlock* b = block(handle);
  if (b->locks > 0) --b->locks;
  return b->locks > 0 ? 1 : 0;
}

GmHandle gmFree(GmHandle handle) {
  if (!handle) return nullptr;
  if (block(handle)->locks > 0) return handle;
  std::unique_ptr<GmBlock> owner(block(handle));
  return nullptr;
}

std::size_t gmSize(GmHandle handle) { return handle ? block(handle)->bytes.size() : 0; }
