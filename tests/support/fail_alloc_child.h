// Running one call with its Nth allocation failed in a child process, for
// the test programs that carry the allocation-failure library (fail_alloc.c)
// in front of malloc: a call that crashes after the failure ends only the
// child, and the allocation-failure library writes where it died.
#ifndef LANTERN_TESTS_SUPPORT_FAIL_ALLOC_CHILD_H
#define LANTERN_TESTS_SUPPORT_FAIL_ALLOC_CHILD_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_stack.h"

extern "C" {
void lantern_fail_alloc_arm(long nth, size_t minimum);
long lantern_fail_alloc_disarm(void);
int lantern_fail_alloc_failed(void);
}

namespace lanterntest {

// What a child run gave.
struct ArmedRun {
  bool exited = false;  // it ended normally and reported
  bool failed = false;  // the allocation that was to fail was reached
  std::string report;   // what the call returned
  std::string diedIn;   // when it did not exit: the module where it died
  // When it did not exit and a file for it was given: the failed
  // allocation's stack, innermost first.
  std::vector<StackFrame> failedAt;
};

// The module where a process died, from the stack that the
// allocation-failure library wrote to the file: the record starts in its
// handler, called through the C library; after that, the innermost frame
// outside the C library, the C++ runtime, the unwinder and the loader.
inline std::string DiedIn(const std::string& death) {
  std::ifstream in(death);
  std::string line;
  bool handlerPassed = false;
  while (std::getline(in, line)) {
    const std::string module = line.substr(0, line.find(' '));
    bool machinery = false;
    for (const char* name : {"libc.so", "libstdc++", "libgcc_s", "ld-linux"})
      if (module.find(name) != std::string::npos) machinery = true;
    if (machinery) handlerPassed = true;
    if (handlerPassed && !machinery) return module;
  }
  return "(nowhere recorded)";
}

// Runs call() in a child process and gives what it returned, or where the
// child died; call arms the allocation-failure library around the part under
// test itself (ArmAround). death names a scratch file for where it died,
// site (when given) one for where the failed allocation was made.
template <typename Call>
ArmedRun RunArmedInChild(Call call, const std::string& death, const std::string& site = std::string()) {
  ArmedRun run;
  std::remove(death.c_str());
  setenv("LANTERN_FAIL_ALLOC_DEATH", death.c_str(), 1);
  if (!site.empty()) {
    std::remove(site.c_str());
    setenv("LANTERN_FAIL_ALLOC_SITE", site.c_str(), 1);
  }
  int channel[2];
  if (pipe(channel) != 0) return run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    close(channel[0]);
    const std::string report = call();
    const std::string message = (lantern_fail_alloc_failed() ? "1" : "0") + report;
    const char* at = message.data();
    for (size_t left = message.size(); left > 0;) {
      const ssize_t written = write(channel[1], at, left);
      if (written <= 0) _exit(3);
      at += written;
      left -= static_cast<size_t>(written);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  unsetenv("LANTERN_FAIL_ALLOC_DEATH");
  if (!site.empty()) unsetenv("LANTERN_FAIL_ALLOC_SITE");
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !message.empty();
  if (!run.exited) {
    run.diedIn = DiedIn(death);
    if (!site.empty()) run.failedAt = ReadStack(site);
    return run;
  }
  run.failed = message[0] == '1';
  run.report = message.substr(1);
  return run;
}

// Runs part() with the nth allocation of any size failed (0: none), and
// gives the number of allocations it made.
template <typename Part>
long ArmAround(long nth, Part part) {
  lantern_fail_alloc_arm(nth, 0);
  part();
  return lantern_fail_alloc_disarm();
}

}  // namespace lanterntest

#endif  // LANTERN_TESTS_SUPPORT_FAIL_ALLOC_CHILD_H
