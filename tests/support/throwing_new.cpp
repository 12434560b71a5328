// In a program built with AddressSanitizer, a plain new that the sanitizer's
// allocator cannot serve stops the program, even where the allocator is told
// to return null. The tests of what the code does when memory runs out need
// the std::bad_alloc that such a new throws without the sanitizer: these
// forms ask the sanitizer's nothrow forms and throw when they answer null.
// Everything else about the sanitizer's checks stays as it is: the nothrow
// forms record the same kind of block as the plain ones, and without
// allocator_may_return_null they stop the program as before.
#include "memory_cap.h"

#ifdef LANTERN_ADDRESS_SANITIZER

#include <cstddef>
#include <new>

void* operator new(std::size_t size) {
  if (void* block = ::operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  if (void* block = ::operator new[](size, std::nothrow)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { ::operator delete(block, std::nothrow); }
void operator delete[](void* block) noexcept { ::operator delete[](block, std::nothrow); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block, std::nothrow); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete[](block, std::nothrow); }

#endif
