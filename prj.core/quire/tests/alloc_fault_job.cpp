// Runs one job text through the conversion library's C interface with the
// allocation-failure library armed around the job, for the allocation sweep
// test. Usage: alloc_fault_job JOBFILE NTH MINIMUM
//   NTH      the allocation of at least MINIMUM bytes that fails (1-based);
//            0 fails none and only counts
// Prints "result R", "counted C", "failed F" and then each message the job
// sent as "message TYPE TEXT", one a line. Without the preload library it
// runs the job unarmed and counts nothing.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s JOBFILE NTH MINIMUM\n", argv[0]);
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
  auto arm = reinterpret_cast<ArmFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_arm"));
  auto disarm = reinterpret_cast<DisarmFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_disarm"));
  auto failed = reinterpret_cast<FailedFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_failed"));

  if (QuireInitialize(nullptr) != 0) {
    std::fprintf(stderr, "cannot initialise the library\n");
    return 2;
  }
  Messages messages;
  messages.lines.reserve(4096);
  const std::string text = job.str();
  if (arm) arm(nth, minimum);
  const int result = QuireProcessCallback(text.c_str(), Collect, &messages);
  const long counted = disarm ? disarm() : 0;
  const int made = failed ? failed() : 0;
  QuireTerminate();
  std::printf("result %d\ncounted %ld\nfailed %d\n", result, counted, made);
  for (const auto& line : messages.lines) std::printf("message %d %s\n", line.first, line.second.c_str());
  return std::fflush(stdout) == 0 ? 0 : 2;
}
