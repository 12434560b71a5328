// Running one test of the calling program in a child process whose memory is
// cut short, for tests of what the code does when an allocation fails.
//
// RunWithMemoryCap: with AddressSanitizer the cap is the sanitizer's largest
// allocation (allocator_may_return_null with max_allocation_size_mb): a
// malloc above it returns null, as it would when memory ran out. Without the
// sanitizer the child limits its address space (RLIMIT_AS) to what it
// already uses plus the cap, with one thread.
//
// RunWithAddressSpaceCap: the child limits its address space in every build.
// The sanitizer's shadow and allocator regions are reserved before the limit
// is set, so the limit counts what is mapped after it.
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
constexpr const char kAddressCapVariable[] = "LANTERN_ADDRESS_CAP_KB";

// How long a child may take before it is stopped: a child that hangs (a
// sanitizer report that cannot finish under the cap, say) fails its test
// instead of holding the whole run.
constexpr int kChildTimeoutSeconds = 300;

// Runs the test (its full name; a DISABLED_ test, so that it runs only here)
// in a fresh copy of this program with the settings (NAME='value' ...) and,
// in a sanitized program, sanitizerOptions added to ASAN_OPTIONS; returns
// the child's exit status and output (status 124 or 137 when it timed out).
inline CommandResult RunTestInChild(const std::string& test, const std::string& settings,
                                    const std::string& sanitizerOptions) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return CommandResult();
  std::string all = settings;
  if (kAddressSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    all += " ASAN_OPTIONS='" + std::string(options ? options : "") + ":" + sanitizerOptions + "'";
  }
  return RunCommand(all + " timeout -k 10 " + std::to_string(kChildTimeoutSeconds) + " " + Quote(self) +
                    " --gtest_also_run_disabled_tests --gtest_filter=" + test + " 2>&1");
}

// Runs the test in a child with capMb megabytes. The child passed when the
// status is 0. environment: further NAME='value' settings for the child, or
// empty; sanitizerOptions: further options of a sanitized child, or empty.
inline CommandResult RunWithMemoryCap(const std::string& test, int capMb,
                                      const std::string& environment = std::string(),
                                      const std::string& sanitizerOptions = std::string()) {
  return RunTestInChild(test, environment + " " + kMemoryCapVariable + "=" + std::to_string(capMb),
                        "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(capMb) +
                            (sanitizerOptions.empty() ? "" : ":" + sanitizerOptions));
}

// Runs the test as RunWithMemoryCap does, but with its address space limited
// to what it already uses plus capKb kilobytes in every build, so that all
// its allocations together are held to the cap. The sanitizer's allocator
// reserves its small blocks up front and maps large ones anew, so there the
// limit falls on the large blocks; it returns null instead of stopping the
// program, and freed blocks are given back at once instead of waiting in
// its quarantine. A sanitized test program needs throwing_new.cpp, so that a
// failed new throws as it does without the sanitizer, and so that the limit
// is lifted before the sanitizer reports an error (its symbolizer needs to
// map memory).
//
// The sanitizer's fake stacks (detect_stack_use_after_return) are mapped as
// threads first need them, also under the cap; a child whose sanitizer could
// not map one stopped in the sanitizer, not in the code under test, and runs
// again without fake stacks.
inline CommandResult RunWithAddressSpaceCap(const std::string& test, int capKb,
                                            const std::string& environment = std::string()) {
  const std::string settings = environment + " " + kAddressCapVariable + "=" + std::to_string(capKb);
  const std::string options = "allocator_may_return_null=1:quarantine_size_mb=0";
  CommandResult child = RunTestInChild(test, settings, options);
  if (kAddressSanitizer && child.status != 0 &&
      child.out.find("AddressSanitizer failed to allocate") != std::string::npos &&
      child.out.find("of FakeStack") != std::string::npos)
    child = RunTestInChild(test, settings, options + ":detect_stack_use_after_return=0");
  return child;
}

// Limits the address space to what the program uses now plus capBytes. Only
// the soft limit is set, so that LiftMemoryCap can raise it again.
inline bool LimitAddressSpace(rlim_t capBytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  long long usedKb = 0;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) usedKb = std::atoll(line.c_str() + 7);
  struct rlimit address = {};
  if (usedKb <= 0 || getrlimit(RLIMIT_AS, &address) != 0) return false;
  address.rlim_cur = static_cast<rlim_t>(usedKb) * 1024 + capBytes;
  return setrlimit(RLIMIT_AS, &address) == 0;
}

// Raises the address-space limit back to the hard limit, so that what the
// child does after its job (report, and the sanitizer's leak check at exit)
// has its memory.
inline void LiftMemoryCap() {
  struct rlimit address = {};
  if (getrlimit(RLIMIT_AS, &address) != 0) return;
  address.rlim_cur = address.rlim_max;
  setrlimit(RLIMIT_AS, &address);
}

// Called first by the child test: true when it runs under RunWithMemoryCap
// or RunWithAddressSpaceCap, after limiting the address space where that is
// the cap.
inline bool ApplyMemoryCap() {
  if (const char* capKb = std::getenv(kAddressCapVariable))
    return LimitAddressSpace(static_cast<rlim_t>(std::atoll(capKb)) << 10);
  const char* cap = std::getenv(kMemoryCapVariable);
  if (cap == nullptr) return false;
  if (kAddressSanitizer) return true;
  return LimitAddressSpace(static_cast<rlim_t>(std::atoi(cap)) << 20);
}

}  // namespace lanterntest

#endif
