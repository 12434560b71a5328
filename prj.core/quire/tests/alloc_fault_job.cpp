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
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quire.h"

namespace {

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
