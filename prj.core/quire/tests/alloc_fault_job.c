/* Runs one job text through the conversion library's C interface with the
 * allocation-failure library armed, for the allocation sweep test.
 * Usage: alloc_fault_job JOBFILE NTH MINIMUM [job|load|apart [ALSO [CAP]]]
 *        alloc_fault_job --serve MINIMUM [job|load|apart]   (see Serve)
 *   NTH      the allocation of at least MINIMUM bytes that fails (1-based);
 *            0 fails none and only counts
 *   job      (the default) counts the allocations of the job only
 *   load     counts from the moment libquire.so is loaded: its start-up
 *            (QuireInitialize) and the job
 *   apart    counts as job does, and makes the calls each on a thread of
 *            its own, which has not used the library before: an option
 *            call refused for its small buffer (QuireSetOption), then the
 *            job
 *   ALSO     the allocation that many after the NTH fails too (0: none)
 *   CAP      the job's address space is limited to what the process uses
 *            as the job starts plus CAP kilobytes (0: no limit)
 *
 * A program in C, which loads libquire.so with dlopen: the C++ runtime then
 * comes in with the library, as it does for a C program or a script that
 * loads it on demand, and the loader makes the thread-local data of the
 * libraries it brings (the C++ runtime's among them) on its first use in
 * each thread.
 *
 * Prints "initialized I" (what QuireInitialize returned), "result R" (the
 * job's result, or I when the library could not be started), with apart
 * "option P" (what the option call returned), "counted C",
 * "failed F" (the failures made: 1, or 2 where the one after it failed too),
 * "ranout O" (allocations the C library itself could not make),
 * "grew G" (kilobytes the address space grew by during the job, at its
 * peak) and then each message the job sent as "message TYPE TEXT", one a
 * line. The messages are kept in a buffer of the program's own, so that
 * keeping them allocates nothing. Without the preload library it runs the
 * job unarmed and counts nothing.
 *
 * With LANTERN_TERMINATE_FRAME naming a file, a process that std::terminate
 * ends because an exception left a function that may not throw (a noexcept
 * function or a destructor) writes there which function let it out, as
 * "MODULE 0xOFFSET" of its return address: the frame where the unwinder
 * found that it must stop, which may lie far from the frame that threw.
 * When another exception was on its way up the stack as that one was let
 * out (a destructor that failed again while an earlier failure unwound),
 * the file's name with ".unwinding" added is made too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include "quire.h"

typedef void (*ArmFunc)(long, size_t);
typedef void (*AlsoFunc)(long);
typedef long (*CountFunc)(void);
typedef int (*FailedFunc)(void);
typedef int (*InitializeFunc)(const char*);
typedef int (*TerminateFunc)(void);
typedef int (*ProcessFunc)(const char*, QuireCallback, void*);
typedef int (*SetOptionFunc)(const char*, const char*, char*, int);

/* The library's interface and the allocation-failure library's controls. */
struct Functions {
  InitializeFunc initialize;
  TerminateFunc terminate;
  ProcessFunc process;
  SetOptionFunc setOption;
  ArmFunc arm;
  AlsoFunc also;
  CountFunc disarm;
  FailedFunc failed;
  CountFunc ranOut;
};

/* One run: which allocations fail, the address-space limit, and whether
 * the call paths of its allocations are written. */
struct Run {
  long nth;
  long also;
  long capKb;
  int plan;
};

/* ---- Which function let an exception out ---- */

/* The C++ runtime's record of a thrown exception, as the Itanium C++ ABI
 * lays it out on x86-64; the unwinder's header ends it. */
struct CxaException {
  void* exceptionType;
  void (*exceptionDestructor)(void*);
  void (*unexpectedHandler)(void);
  void (*terminateHandler)(void);
  struct CxaException* nextException;
  int handlerCount;
  int handlerSwitchValue;
  const unsigned char* actionRecord;
  const unsigned char* languageSpecificData;
  _Unwind_Ptr catchTemp;
  void* adjustedPtr;
  struct _Unwind_Exception unwindHeader;
};

/* The C++ runtime's per-thread exception state (__cxa_get_globals). */
struct CxaGlobals {
  struct CxaException* caughtExceptions;
  unsigned int uncaughtExceptions;
};

static const char* gTerminateFile;
static char gUnwindingFile[8192 + 32];
static struct CxaGlobals* (*gGetGlobals)(void);
static _Unwind_Word gStoppedAt;
static _Unwind_Ptr gLetOutAt;

static _Unwind_Reason_Code FindStoppingFrame(struct _Unwind_Context* context, void* data) {
  (void)data;
  if (_Unwind_GetCFA(context) != gStoppedAt) return _URC_NO_REASON;
  gLetOutAt = _Unwind_GetIP(context);
  return _URC_END_OF_STACK;
}

static void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= (size_t)n;
  }
}

/* The unwinder's first pass stops at the frame that catches the exception
 * or must not let it through, and notes that frame's canonical frame
 * address in the exception's header; the C++ runtime then takes the
 * exception as caught and calls std::terminate. The frame is found again by
 * its address on the stack. Taken as caught, the exception no longer counts
 * among the thread's uncaught ones: any that still do were thrown before
 * it and are still unwinding. */
static void RecordLetOut(void) {
  struct CxaGlobals* globals = gGetGlobals ? gGetGlobals() : NULL;
  if (gTerminateFile != NULL && globals != NULL && globals->uncaughtExceptions > 0) {
    snprintf(gUnwindingFile, sizeof gUnwindingFile, "%s.unwinding", gTerminateFile);
    const int fd = open(gUnwindingFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  if (gTerminateFile != NULL && globals != NULL && globals->caughtExceptions != NULL) {
    gStoppedAt = globals->caughtExceptions->unwindHeader.private_2;
    _Unwind_Backtrace(FindStoppingFrame, NULL);
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (gLetOutAt != 0 && dladdr((void*)(gLetOutAt - 1), &info) != 0 && info.dli_fname) {
      char line[4096];
      const int length = snprintf(line, sizeof line, "%s 0x%lx\n", info.dli_fname,
                                  (unsigned long)(gLetOutAt - (uintptr_t)info.dli_fbase));
      const int fd = open(gTerminateFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0 && length > 0) {
        WriteAll(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
        close(fd);
      }
    }
  }
  abort();
}

/* Sets RecordLetOut as the C++ runtime's terminate handler, once the
 * library has brought the runtime in. */
static void WatchTerminate(void* module) {
  typedef void (*Handler)(void);
  typedef Handler (*SetTerminate)(Handler);
  SetTerminate setTerminate = (SetTerminate)dlsym(module, "_ZSt13set_terminatePFvvE");
  gGetGlobals = (struct CxaGlobals * (*)(void)) dlsym(module, "__cxa_get_globals");
  if (setTerminate != NULL) setTerminate(RecordLetOut);
}

/* ---- The messages ---- */

static char gMessages[1 << 20];
static size_t gMessageLength;

static void Collect(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  (void)percent;
  (void)user;
  (void)cancel;
  if (type == 3) return; /* progress */
  const size_t room = sizeof gMessages - gMessageLength;
  const int n = snprintf(gMessages + gMessageLength, room, "message %d %s\n", type, text ? text : "");
  if (n > 0 && (size_t)n < room) gMessageLength += (size_t)n;
}

/* ---- Calls on threads of their own ---- */

/* A call of a run made on a thread of the driver's own, which has not used
 * the library before: the thread is started before the run is armed, so
 * that starting it is not counted, and makes its call when told to. */
struct ApartCall {
  const struct Functions* f;
  const char* job; /* the job's text; null for the option call */
  int result;
  sem_t go;
  pthread_t thread;
};

static void* MakeApartCall(void* data) {
  struct ApartCall* call = data;
  while (sem_wait(&call->go) != 0 && errno == EINTR) {
  }
  if (call->job != NULL) {
    call->result = call->f->process(call->job, Collect, NULL);
  } else {
    /* A title set in a buffer that holds "{}" and no more: the text is
     * read and written again, then refused as too small (-6). */
    char options[3] = "{}";
    call->result = call->f->setOption("pdfaOptions/title", "A title", options, (int)sizeof options);
  }
  return NULL;
}

/* Starts the call's thread; 0 when it waits for its turn. */
static int StartApart(struct ApartCall* call, const struct Functions* f, const char* job) {
  call->f = f;
  call->job = job;
  call->result = 0;
  if (sem_init(&call->go, 0, 0) != 0) return -1;
  return pthread_create(&call->thread, NULL, MakeApartCall, call) == 0 ? 0 : -1;
}

/* Makes the call and waits for its thread to end, which is counted with
 * it; what the call returned. */
static int FinishApart(struct ApartCall* call) {
  sem_post(&call->go);
  pthread_join(call->thread, NULL);
  sem_destroy(&call->go);
  return call->result;
}

/* ---- The address space ---- */

/* The process's address space in kilobytes, as its status tells: its size
 * now ("VmSize:") or its peak ("VmPeak:"); 0 when it cannot be read. */
static long AddressSpaceKb(const char* field) {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char status[8192];
  const ssize_t got = read(fd, status, sizeof status - 1);
  close(fd);
  if (got <= 0) return 0;
  status[got] = '\0';
  const char* at = strstr(status, field);
  return at ? atol(at + strlen(field)) : 0;
}

/* Limits the address space to what the process uses now plus capKb; only
 * the soft limit, so that LiftLimit can raise it again. */
static void LimitAddressSpace(long capKb) {
  struct rlimit limit;
  const long used = AddressSpaceKb("VmSize:");
  if (used <= 0 || getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = ((rlim_t)used + (rlim_t)capKb) << 10;
  setrlimit(RLIMIT_AS, &limit);
}

static void LiftLimit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_AS, &limit);
}

/* ---- The runs ---- */

/* Set in a child of Serve. */
static int gServedChild;

/* A library that ends the process with exit() (the OpenMP runtime and
 * libarchive do when memory runs out) ends a child of Serve at once, after
 * the allocation-failure library has noted where: the exit handlers of the
 * libraries that the server loaded would wait for the logging library's
 * worker threads, which a forked child does not have. */
__attribute__((visibility("default"), noreturn)) void exit(int status) {
  typedef void (*Exit)(int);
  static Exit next;
  if (next == NULL) next = (Exit)dlsym(RTLD_NEXT, "exit");
  if (gServedChild || next == NULL) {
    typedef void (*Note)(void);
    Note note = (Note)dlsym(RTLD_DEFAULT, "lantern_fail_alloc_note_exit");
    if (note != NULL) note();
    fflush(stdout);
    _exit(status);
  }
  next(status);
  _exit(status);
}

/* The whole job file in a buffer of its own (freed by the caller), or null. */
static char* ReadJob(const char* path) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) return NULL;
  size_t size = 0, room = 4096;
  char* text = malloc(room);
  for (size_t got; text != NULL && (got = fread(text + size, 1, room - size - 1, in)) > 0;) {
    size += got;
    if (room - size - 1 == 0) {
      char* grown = realloc(text, room * 2);
      if (grown == NULL) free(text);
      text = grown;
      room *= 2;
    }
  }
  const int bad = ferror(in);
  fclose(in);
  if (text == NULL || bad) {
    free(text);
    return NULL;
  }
  text[size] = '\0';
  return text;
}

/* One run of the job; the report goes to the standard output. The result
 * of main. */
static int RunOnce(const struct Functions* f, const char* text, struct Run run, size_t minimum, int fromLoad,
                   int apart) {
  gMessageLength = 0;
  if (f->arm && fromLoad) {
    f->arm(run.nth, minimum);
    f->also(run.also);
  }
  const int initialized = f->initialize(NULL);
  int result = initialized;
  int option = 0;
  long grew = 0;
  if (initialized == 0) {
    struct ApartCall optionCall, jobCall;
    if (apart && (StartApart(&optionCall, f, NULL) != 0 || StartApart(&jobCall, f, text) != 0)) return 2;
    if (f->arm && !fromLoad) {
      f->arm(run.nth, minimum);
      f->also(run.also);
    }
    const long before = AddressSpaceKb("VmSize:");
    if (run.capKb > 0) LimitAddressSpace(run.capKb);
    if (apart) {
      option = FinishApart(&optionCall);
      result = FinishApart(&jobCall);
    } else {
      result = f->process(text, Collect, NULL);
    }
    LiftLimit();
    grew = AddressSpaceKb("VmPeak:") - before;
  }
  const long counted = f->disarm ? f->disarm() : 0;
  const int made = f->failed ? f->failed() : 0;
  const long ranOut = f->ranOut ? f->ranOut() : 0;
  f->terminate();
  printf("initialized %d\nresult %d\ncounted %ld\nfailed %d\nranout %ld\ngrew %ld\n", initialized, result,
         counted, made, ranOut, grew);
  if (apart) printf("option %d\n", option);
  fwrite(gMessages, 1, gMessageLength, stdout);
  return fflush(stdout) == 0 ? 0 : 2;
}

/* Serves runs read from the standard input, "NTH ALSO CAP PLAN FOLDER" a
 * line (PLAN 1: write the call paths of the run's allocations), each in a
 * child forked from this process, which has loaded the library but not
 * started it: a fresh process for every run without the cost of starting
 * one. The child reads FOLDER/job, writes its report to FOLDER/report, and
 * the allocation-failure library's and the terminate handler's files into
 * FOLDER: site, site2, death, letout (and letout.unwinding) and plan. FOLDER
 * is the child's temporary folder (TMPDIR), so that the temporary files a
 * run leaves are its own. For each run one line goes to the standard
 * output: the child's exit status, 128 and the signal when a signal ended
 * it, or 124 when it was stopped after five minutes. */
static int Serve(const struct Functions* f, size_t minimum, int fromLoad, int apart) {
  char line[8192];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    struct Run run;
    int folderAt = 0;
    if (sscanf(line, "%ld %ld %ld %d %n", &run.nth, &run.also, &run.capKb, &run.plan, &folderAt) != 4 ||
        folderAt == 0)
      return 2;
    const char* folder = line + folderAt;
    char path[8192 + 16];
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
      gServedChild = 1;
      snprintf(path, sizeof path, "%s/site", folder);
      setenv("LANTERN_FAIL_ALLOC_SITE", path, 1);
      snprintf(path, sizeof path, "%s/site2", folder);
      setenv("LANTERN_FAIL_ALLOC_SITE2", path, 1);
      snprintf(path, sizeof path, "%s/death", folder);
      setenv("LANTERN_FAIL_ALLOC_DEATH", path, 1);
      setenv("TMPDIR", folder, 1);
      snprintf(path, sizeof path, "%s/plan", folder);
      if (run.plan) setenv("LANTERN_FAIL_ALLOC_PLAN", path, 1);
      static char letOut[8192 + 16];
      snprintf(letOut, sizeof letOut, "%s/letout", folder);
      gTerminateFile = letOut;
      snprintf(path, sizeof path, "%s/report", folder);
      const int report = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (report < 0 || dup2(report, STDOUT_FILENO) < 0) _exit(2);
      close(report);
      snprintf(path, sizeof path, "%s/job", folder);
      char* text = ReadJob(path);
      if (text == NULL) _exit(2);
      _exit(RunOnce(f, text, run, minimum, fromLoad, apart));
    }
    int status = 0, code = -1;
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
    printf("%d\n", code);
    if (fflush(stdout) != 0) return 2;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int serve = argc >= 2 && strcmp(argv[1], "--serve") == 0;
  if (serve ? (argc != 3 && argc != 4) : (argc < 4 || argc > 7)) {
    fprintf(stderr,
            "usage: %s JOBFILE NTH MINIMUM [job|load|apart [ALSO [CAP]]]\n       %s --serve MINIMUM "
            "[job|load|apart]\n",
            argv[0], argv[0]);
    return 2;
  }
  char* text = NULL;
  if (!serve && (text = ReadJob(argv[1])) == NULL) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  gTerminateFile = getenv("LANTERN_TERMINATE_FRAME");
  struct Run run = {0, 0, 0, 0};
  if (!serve) {
    run.nth = atol(argv[2]);
    if (argc >= 6) run.also = atol(argv[5]);
    if (argc >= 7) run.capKb = atol(argv[6]);
  }
  const size_t minimum = (size_t)atoll(argv[serve ? 2 : 3]);
  const int modeAt = serve ? 3 : 4;
  const int fromLoad = argc > modeAt && strcmp(argv[modeAt], "load") == 0;
  const int apart = argc > modeAt && strcmp(argv[modeAt], "apart") == 0;
  struct Functions f;
  memset(&f, 0, sizeof f);
  f.arm = (ArmFunc)dlsym(RTLD_DEFAULT, "lantern_fail_alloc_arm");
  f.also = (AlsoFunc)dlsym(RTLD_DEFAULT, "lantern_fail_alloc_also");
  f.disarm = (CountFunc)dlsym(RTLD_DEFAULT, "lantern_fail_alloc_disarm");
  f.failed = (FailedFunc)dlsym(RTLD_DEFAULT, "lantern_fail_alloc_failed");
  f.ranOut = (CountFunc)dlsym(RTLD_DEFAULT, "lantern_fail_alloc_ran_out");
  if (f.arm != NULL && f.also == NULL) f.arm = NULL;

  void* module = dlopen(QUIRE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", QUIRE_MODULE_PATH, dlerror());
    return 2;
  }
  WatchTerminate(module);
  f.initialize = (InitializeFunc)dlsym(module, "QuireInitialize");
  f.terminate = (TerminateFunc)dlsym(module, "QuireTerminate");
  f.process = (ProcessFunc)dlsym(module, "QuireProcessCallback");
  f.setOption = (SetOptionFunc)dlsym(module, "QuireSetOption");
  if (!f.initialize || !f.terminate || !f.process || !f.setOption) {
    fprintf(stderr, "the library lacks its interface\n");
    return 2;
  }
  const int status =
      serve ? Serve(&f, minimum, fromLoad, apart) : RunOnce(&f, text, run, minimum, fromLoad, apart);
  free(text);
  return status;
}
