// Runs one job text through the conversion library's C interface with the
// allocation-failure library armed, for the allocation sweep test.
// Usage: alloc_fault_job JOBFILE NTH MINIMUM [job|load]
//   NTH      the allocation of at least MINIMUM bytes that fails (1-based);
//            0 fails none and only counts
//   job      (the default) counts the allocations of the job only
//   load     counts from the moment libquire.so is loaded: its start-up
//            (QuireInitialize) and the job
// The library is loaded with dlopen, as a program that loads it on demand
// does, so that its thread-local data, if it had any, would be allocated on
// first use. Prints "initialized I" (what QuireInitialize returned), "result
// R" (the job's result, or I when the library could not be started),
// "counted C", "failed F" and then each message the job sent as "message
// TYPE TEXT", one a line. Without the preload library it runs the job unarmed
// and counts nothing.
//
// With LANTERN_TERMINATE_FRAME naming a file, a process that std::terminate
// ends because an exception left a function that may not throw (a noexcept
// function or a destructor) writes there which function let it out, as
// "MODULE 0xOFFSET" of its return address: the frame where the unwinder
// found that it must stop, which may lie far from the frame that threw.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quire.h"

namespace {

// The terminate handler's file, and the frame it looks for.
const char* gTerminateFile = nullptr;
_Unwind_Word gStoppedAt = 0;
_Unwind_Ptr gLetOutAt = 0;

_Unwind_Reason_Code FindStoppingFrame(_Unwind_Context* context, void*) {
  if (_Unwind_GetCFA(context) != gStoppedAt) return _URC_NO_REASON;
  gLetOutAt = _Unwind_GetIP(context);
  return _URC_END_OF_STACK;
}

void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The unwinder's first pass stops at the frame that catches the exception
// or must not let it through, and notes that frame's canonical frame address
// in the exception's header (the C++ runtime's exception object follows its
// header directly); the C++ runtime then calls std::terminate with that
// exception current. The frame is found again by its address on the stack.
[[noreturn]] void RecordLetOut() {
  const std::exception_ptr current = std::current_exception();
  if (gTerminateFile != nullptr && current) {
    void* object = nullptr;
    static_assert(sizeof current == sizeof object, "an exception_ptr is the exception object's address");
    std::memcpy(&object, &current, sizeof object);
    gStoppedAt = (static_cast<const _Unwind_Exception*>(object) - 1)->private_2;
    _Unwind_Backtrace(FindStoppingFrame, nullptr);
    Dl_info info = {};
    if (gLetOutAt != 0 && dladdr(reinterpret_cast<void*>(gLetOutAt - 1), &info) != 0 && info.dli_fname) {
      char offset[32];
      std::snprintf(offset, sizeof offset, " 0x%lx\n",
                    static_cast<unsigned long>(gLetOutAt - reinterpret_cast<uintptr_t>(info.dli_fbase)));
      const int fd = open(gTerminateFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        WriteAll(fd, std::string(info.dli_fname) + offset);
        close(fd);
      }
    }
  }
  std::abort();
}

struct Messages {
  std::vector<std::pair<int, std::string>> lines;
};

void Collect(int type, int, const char* text, void* user, unsigned char*) {
  if (type == static_cast<int>(QuireMessageType::Progress)) return;
  // The allocation that fails may be this one: the job sees a failed message
  // as memory running out, and the sweep compares what reached the caller.
  try {
    static_cast<Messages*>(user)->lines.emplace_back(type, text ? text : "");
  } catch (...) {
  }
}

using ArmFunc = void (*)(long, size_t);
using DisarmFunc = long (*)();
using FailedFunc = int (*)();

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s JOBFILE NTH MINIMUM [job|load]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream job;
  job << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  gTerminateFile = std::getenv("LANTERN_TERMINATE_FRAME");
  std::set_terminate(RecordLetOut);
  const long nth = std::atol(argv[2]);
  const size_t minimum = static_cast<size_t>(std::atoll(argv[3]));
  const bool fromLoad = argc == 5 && std::strcmp(argv[4], "load") == 0;
  auto arm = reinterpret_cast<ArmFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_arm"));
  auto disarm = reinterpret_cast<DisarmFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_disarm"));
  auto failed = reinterpret_cast<FailedFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_failed"));

  void* module = dlopen(QUIRE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", QUIRE_MODULE_PATH, dlerror());
    return 2;
  }
  auto initialize = reinterpret_cast<decltype(&QuireInitialize)>(dlsym(module, "QuireInitialize"));
  auto terminate = reinterpret_cast<decltype(&QuireTerminate)>(dlsym(module, "QuireTerminate"));
  auto process = reinterpret_cast<decltype(&QuireProcessCallback)>(dlsym(module, "QuireProcessCallback"));
  if (!initialize || !terminate || !process) {
    std::fprintf(stderr, "the library lacks its interface\n");
    return 2;
  }

  Messages messages;
  messages.lines.reserve(4096);
  const std::string text = job.str();
  if (arm && fromLoad) arm(nth, minimum);
  const int initialized = initialize(nullptr);
  int result = initialized;
  if (initialized == 0) {
    if (arm && !fromLoad) arm(nth, minimum);
    result = process(text.c_str(), Collect, &messages);
  }
  const long counted = disarm ? disarm() : 0;
  const int made = failed ? failed() : 0;
  terminate();
  std::printf("initialized %d\nresult %d\ncounted %ld\nfailed %d\n", initialized, result, counted, made);
  for (const auto& line : messages.lines) std::printf("message %d %s\n", line.first, line.second.c_str());
  return std::fflush(stdout) == 0 ? 0 : 2;
}
