// Support of the tests that run a job with memory cut short (memory_cap.h),
// linked only into the programs that hold them.
//
// In a program built with AddressSanitizer, a plain new that the sanitizer's
// allocator cannot serve stops the program, even where the allocator is told
// to return null. The tests of what the code does when memory runs out need
// the std::bad_alloc that such a new throws without the sanitizer: these
// forms ask the sanitizer's nothrow forms and throw when they answer null.
// The nothrow forms record the same kind of block as the plain ones, so the
// sanitizer's own delete forms (plain and sized) keep all their checks, and
// without allocator_may_return_null a failed allocation stops the program as
// before.
//
// A child whose address space is limited must have that limit lifted before
// the sanitizer reports an error: the report's symbolizer maps memory, and
// under the limit it cannot, so the report would never end.
#include "memory_cap.h"

#ifdef LANTERN_ADDRESS_SANITIZER

#include <cstddef>
#include <new>

// A program may define this to make a plain new that it picks fail, as the
// sanitizer's allocator never passes new through malloc, where the program
// could stand in front of it; a program without it keeps every new.
extern "C" __attribute__((weak)) bool lantern_new_fails(std::size_t size);

void* operator new(std::size_t size) {
  if (lantern_new_fails && lantern_new_fails(size)) throw std::bad_alloc();
  if (void* block = ::operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  if (void* block = ::operator new[](size, std::nothrow)) return block;
  throw std::bad_alloc();
}

// Called by the sanitizer as it begins an error report.
extern "C" void __asan_on_error() { lanterntest::LiftMemoryCap(); }

#endif
