// Running one test of the calling program in a child process whose memory is
// cut short, for tests of what the code does when an allocation fails.
//
// AddressSanitizer reserves terabytes of address space for its shadow, so a
// sanitized program cannot run under an address-space limit. There the cap is
// the sanitizer's largest allocation instead (allocator_may_return_null with
// max_allocation_size_mb): a malloc above it returns null, as it would when
// memory ran out. Without the sanitizer the child limits its address space
// (RLIMIT_AS) to what it already uses plus the cap, with one thread.
#ifndef LANTERN_TESTS_SUPPORT_MEMORY_CAP_H
#define LANTERN_TESTS_SUPPORT_MEMORY_CAP_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "outside_tools.h"

#if defined(__SANITIZE_ADDRESS__)
#define LANTERN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANTERN_ADDRESS_SANITIZER 1
#endif
#endif

namespace lanterntest {

#ifdef LANTERN_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr const char kMemoryCapVariable[] = "LANTERN_MEMORY_CAP_MB";

// Runs the test (its full name; a DISABLED_ test, so that it runs only here)
// in a fresh copy of this program with capMb megabytes, and returns the
// child's exit status and output. The child passed when the status is 0.
// environment: further NAME='value' settings for the child, or empty.
inline CommandResult RunWithMemoryCap(const std::string& test, int capMb,
                                      const std::string& environment = std::string()) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return CommandResult();
  std::string settings = environment + " " + kMemoryCapVariable + "=" + std::to_string(capMb);
  if (kAddressSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    settings += " ASAN_OPTIONS='" + std::string(options ? options : "") +
                ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(capMb) + "'";
  }
  return RunCommand(settings + " " + Quote(self) + " --gtest_also_run_disabled_tests --gtest_filter=" + test +
                    " 2>&1");
}

// Called first by the child test: true when it runs under RunWithMemoryCap,
// after limiting the address space where the sanitizer does not cap.
inline bool ApplyMemoryCap() {
  const char* cap = std::getenv(kMemoryCapVariable);
  if (cap == nullptr) return false;
  if (kAddressSanitizer) return true;
  std::ifstream status("/proc/self/status");
  std::string line;
  long long usedKb = 0;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) usedKb = std::atoll(line.c_str() + 7);
  const rlim_t limit = static_cast<rlim_t>(usedKb) * 1024 + (static_cast<rlim_t>(std::atoi(cap)) << 20);
  struct rlimit address = {limit, limit};
  return usedKb > 0 && setrlimit(RLIMIT_AS, &address) == 0;
}

}  // namespace lanterntest

#endif
