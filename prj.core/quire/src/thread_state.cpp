// The C++ runtime's per-thread state, made before a thread's work.
#include "thread_state.h"

#include <cxxabi.h>

void MakeThreadExceptionState() noexcept {
  // The runtime declares the function free of side effects; the volatile
  // keeps the call, whose side effect on first use is the point.
  abi::__cxa_eh_globals* volatile state = abi::__cxa_get_globals();
  (void)state;
}
