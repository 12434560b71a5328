// Runs one job text through the conversion library's C interface with the
// allocation-failure library armed, for the allocation sweep test.
// Usage: alloc_fault_job JOBFILE NTH MINIMUM [job|load]
//        alloc_fault_job --serve MINIMUM [job|load]   (see Serve)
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
#include <signal.h>
#include <sys/wait.h>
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

// Set in a child of Serve.
bool gServedChild = false;

}  // namespace

// A library that ends the process with exit() (the OpenMP runtime and
// libarchive do when memory runs out) ends a child of Serve at once, after
// the allocation-failure library has noted where: the exit handlers of the
// libraries that the server loaded would wait for the logging library's
// worker threads, which a forked child does not have.
extern "C" [[noreturn]] void exit(int status) noexcept {
  using Exit = void (*)(int);
  static const Exit next = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit"));
  if (gServedChild || next == nullptr) {
    using Note = void (*)();
    if (auto note = reinterpret_cast<Note>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_note_exit"))) note();
    std::fflush(stdout);
    _exit(status);
  }
  next(status);
  _exit(status);
}

namespace {

// The library's interface and the allocation-failure library's controls.
struct Functions {
  decltype(&QuireInitialize) initialize = nullptr;
  decltype(&QuireTerminate) terminate = nullptr;
  decltype(&QuireProcessCallback) process = nullptr;
  ArmFunc arm = nullptr;
  DisarmFunc disarm = nullptr;
  FailedFunc failed = nullptr;
};

bool ReadJob(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream job;
  job << in.rdbuf();
  text = job.str();
  return bool(in);
}

// One run of the job with allocation nth failed; the report goes to the
// standard output. The result of main.
int RunOnce(const Functions& f, const std::string& text, long nth, size_t minimum, bool fromLoad) {
  Messages messages;
  messages.lines.reserve(4096);
  if (f.arm && fromLoad) f.arm(nth, minimum);
  const int initialized = f.initialize(nullptr);
  int result = initialized;
  if (initialized == 0) {
    if (f.arm && !fromLoad) f.arm(nth, minimum);
    result = f.process(text.c_str(), Collect, &messages);
  }
  const long counted = f.disarm ? f.disarm() : 0;
  const int made = f.failed ? f.failed() : 0;
  f.terminate();
  std::printf("initialized %d\nresult %d\ncounted %ld\nfailed %d\n", initialized, result, counted, made);
  for (const auto& line : messages.lines) std::printf("message %d %s\n", line.first, line.second.c_str());
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// Serves runs read from the standard input, "NTH FOLDER" a line, each in a
// child forked from this process, which has loaded the library but not
// started it: a fresh process for every run without the cost of starting
// one. The child reads FOLDER/job, writes its report to FOLDER/report, and
// the allocation-failure library's and the terminate handler's files into
// FOLDER. For each run one line goes to the standard output: the child's
// exit status, 128 and the signal when a signal ended it, or 124 when it
// was stopped after five minutes.
int Serve(const Functions& f, size_t minimum, bool fromLoad) {
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const size_t space = line.find(' ');
    if (space == std::string::npos) return 2;
    const long nth = std::atol(line.c_str());
    const std::string folder = line.substr(space + 1);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
      gServedChild = true;
      setenv("LANTERN_FAIL_ALLOC_SITE", (folder + "/site").c_str(), 1);
      setenv("LANTERN_FAIL_ALLOC_DEATH", (folder + "/death").c_str(), 1);
      static std::string letOut;
      letOut = folder + "/letout";
      gTerminateFile = letOut.c_str();
      const int report = open((folder + "/report").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (report < 0 || dup2(report, STDOUT_FILENO) < 0) _exit(2);
      close(report);
      std::string text;
      if (!ReadJob((folder + "/job").c_str(), text)) _exit(2);
      _exit(RunOnce(f, text, nth, minimum, fromLoad));
    }
    int status = 0;
    int code = -1;
    for (int waited = 0; code < 0; ++waited) {
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (done < 0) {
        code = 2;
      } else if (waited >= 300 * 200) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        code = 124;
      } else {
        usleep(5000);
      }
    }
    std::printf("%d\n", code);
    if (std::fflush(stdout) != 0) return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc >= 2 && std::strcmp(argv[1], "--serve") == 0;
  if (serve ? (argc != 3 && argc != 4) : (argc != 4 && argc != 5)) {
    std::fprintf(stderr, "usage: %s JOBFILE NTH MINIMUM [job|load]\n       %s --serve MINIMUM [job|load]\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::string text;
  if (!serve && !ReadJob(argv[1], text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  gTerminateFile = std::getenv("LANTERN_TERMINATE_FRAME");
  std::set_terminate(RecordLetOut);
  const long nth = serve ? 0 : std::atol(argv[2]);
  const size_t minimum = static_cast<size_t>(std::atoll(argv[serve ? 2 : 3]));
  const char* mode = argc == (serve ? 4 : 5) ? argv[argc - 1] : "job";
  const bool fromLoad = std::strcmp(mode, "load") == 0;
  Functions f;
  f.arm = reinterpret_cast<ArmFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_arm"));
  f.disarm = reinterpret_cast<DisarmFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_disarm"));
  f.failed = reinterpret_cast<FailedFunc>(dlsym(RTLD_DEFAULT, "lantern_fail_alloc_failed"));

  void* module = dlopen(QUIRE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", QUIRE_MODULE_PATH, dlerror());
    return 2;
  }
  f.initialize = reinterpret_cast<decltype(&QuireInitialize)>(dlsym(module, "QuireInitialize"));
  f.terminate = reinterpret_cast<decltype(&QuireTerminate)>(dlsym(module, "QuireTerminate"));
  f.process = reinterpret_cast<decltype(&QuireProcessCallback)>(dlsym(module, "QuireProcessCallback"));
  if (!f.initialize || !f.terminate || !f.process) {
    std::fprintf(stderr, "the library lacks its interface\n");
    return 2;
  }
  return serve ? Serve(f, minimum, fromLoad) : RunOnce(f, text, nth, minimum, fromLoad);
}
