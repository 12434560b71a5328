/* A preload library for tests of what a program does when memory runs out:
 * it makes the Nth allocation of at least a given size fail, as an exhausted
 * system does (a null return, errno ENOMEM), and counts the allocations of
 * that size, so that a test can make each of them fail in turn.
 *
 * It stands in front of malloc, calloc, realloc and the aligned forms; C++'s
 * operator new reaches it through malloc. The program arms it around the
 * part under test (a test driver looks the functions up with dlsym, so that
 * it also runs without the library):
 *
 *   lantern_fail_alloc_arm(nth, minimum)  counting starts at 0; the nth
 *                                         (1-based) allocation of at least
 *                                         minimum bytes fails; 0 fails none
 *   lantern_fail_alloc_also(after)        after arm: the allocation that many
 *                                         after the nth fails too (a second
 *                                         failure while the first is cleaned
 *                                         up); 0 fails no second one
 *   lantern_fail_alloc_ran_out()          how many allocations the C library
 *                                         itself could not make while armed
 *   lantern_fail_alloc_disarm()           stops counting; returns the count
 *   lantern_fail_alloc_failed()           how many of the failures were
 *                                         made: 1 when the nth was, 2 when
 *                                         the one after it was too
 *   lantern_fail_alloc_note_exit()        notes where an exit() that skips
 *                                         the exit handlers was made
 *
 * With LANTERN_FAIL_ALLOC_SITE naming a file, the failing call writes its
 * call stack there before it returns, one frame a line, innermost first: the
 * module's file and the return address within it (for addr2line). A test
 * that sees the program crash after the failure can tell in which library
 * the failed allocation was made. An allocation that the C library itself
 * could not make (in a process whose address space is limited) counts as a
 * failure as well as one made to fail. With LANTERN_FAIL_ALLOC_SITE2 naming
 * a file, each failure after the first writes its stack there instead, the
 * latest replacing the one before: the second failure where two are made.
 *
 * With LANTERN_FAIL_ALLOC_DEATH naming a file, a process that dies while
 * armed writes there where it died, in the same form: on a fatal signal
 * (segmentation fault, abort, bus error, illegal instruction, arithmetic
 * fault) the stack of the faulting thread, and on exit() before the driver
 * disarmed (a library that ends the process when it runs out of memory) the
 * stack of the exit call. A process ended by _exit() leaves nothing there;
 * the dynamic loader ends it so when it cannot allocate a library's
 * thread-local data, and then the failed allocation's own stack is where it
 * died.
 *
 * With LANTERN_FAIL_ALLOC_PLAN naming a file, a run tells the call paths of
 * its allocations: for each distinct call stack (its innermost return
 * addresses), the numbers of the first and the last allocation made through
 * it and the stack, one line each (see WritePlan), written when the driver
 * disarms. A counting run (nth 0) tells all of them; a run with a failure
 * only those after the failure, the paths that its clean-up takes. A sweep
 * that cannot afford to fail every allocation in turn fails each call path
 * at least once.
 *
 * Build it without sanitizers: AddressSanitizer replaces these functions
 * itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* glibc's own allocator, which the functions below pass on to. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

#define EXPORT __attribute__((visibility("default")))

static atomic_int armed;
static atomic_long counted;
static long failAt;
static long failAlso; /* the second failure, this many after the first */
static size_t minimum;
static atomic_long ranOut; /* allocations the C library could not make */
static atomic_int failed;  /* the failures made: the nth, and the one after it */
static int siteFile = -1;
static __thread int recording; /* the failing call's own work is not counted */

static void WriteText(int fd, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

/* Writes the call stack, less its innermost skip frames, to fd. */
static void WriteStack(int fd, int skip) {
  void* frames[64];
  int count = backtrace(frames, 64);
  for (int i = skip; i < count; ++i) {
    Dl_info info;
    const char* module = "?";
    uintptr_t offset = (uintptr_t)frames[i];
    if (dladdr(frames[i], &info) && info.dli_fname) {
      module = info.dli_fname;
      offset -= (uintptr_t)info.dli_fbase;
    }
    /* The module, and the return address within it for addr2line. */
    char hex[24];
    int at = (int)sizeof hex - 1;
    hex[at] = '\0';
    do {
      hex[--at] = "0123456789abcdef"[offset & 15];
      offset >>= 4;
    } while (offset && at > 2);
    WriteText(fd, module);
    WriteText(fd, " 0x");
    WriteText(fd, hex + at);
    WriteText(fd, "\n");
  }
  fsync(fd);
}

static int laterSiteFile = -1;
static int siteWritten;
static atomic_flag siteLock = ATOMIC_FLAG_INIT;

/* Writes the calling stack, less its innermost skip frames, as the site of
 * the run's first failure, or as the latest of the failures after it. */
static void RecordSite(int skip) {
  while (atomic_flag_test_and_set(&siteLock)) {
  }
  if (!siteWritten) {
    siteWritten = 1;
    if (siteFile >= 0) WriteStack(siteFile, skip + 1);
  } else if (laterSiteFile >= 0 && ftruncate(laterSiteFile, 0) == 0 &&
             lseek(laterSiteFile, 0, SEEK_SET) == 0) {
    WriteStack(laterSiteFile, skip + 1);
  }
  atomic_flag_clear(&siteLock);
}

/* Where the process died, for LANTERN_FAIL_ALLOC_DEATH. */
static int deathFile = -1;
static char alternateStack[64 * 1024];

static void RecordDeath(void) {
  if (deathFile < 0) return;
  recording = 1;
  WriteStack(deathFile, 1);
  close(deathFile);
  deathFile = -1;
}

static void OnFatalSignal(int signal) {
  RecordDeath();
  /* The default action ends the process: at once for a raised signal, or
   * when the faulting instruction runs again. */
  struct sigaction plain;
  memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigaction(signal, &plain, NULL);
  raise(signal);
}

static void OnExit(void) {
  if (atomic_load(&armed)) RecordDeath();
}

static void WatchForDeath(void) {
  const char* death = getenv("LANTERN_FAIL_ALLOC_DEATH");
  if (!death || !*death || deathFile >= 0) return;
  deathFile = open(death, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (deathFile < 0) return;
  /* A stack that overflowed still leaves room to record it. */
  stack_t stack;
  memset(&stack, 0, sizeof stack);
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, NULL);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  const int fatal[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};
  for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; ++i) sigaction(fatal[i], &action, NULL);
  atexit(OnExit);
}

/* The call paths of a counting run, for LANTERN_FAIL_ALLOC_PLAN: an open
 * table keyed by a hash of the call stack, kept without allocating. */
#define PLAN_SLOTS (1u << 16)
#define PLAN_FRAMES 20
struct PathSlot {
  uint64_t hash;
  long first, last;
  int depth;
  void* frames[PLAN_FRAMES];
};
static struct PathSlot paths[PLAN_SLOTS];
static int planFile = -1;
static int planFull;
static atomic_flag planLock = ATOMIC_FLAG_INIT;

static void NotePath(long n) {
  void* frames[PLAN_FRAMES + 2];
  const int count = backtrace(frames, PLAN_FRAMES + 2);
  uint64_t hash = 1469598103934665603ull;
  /* This function and ShouldFail are the same on every path. */
  for (int i = 2; i < count; ++i) {
    hash ^= (uint64_t)(uintptr_t)frames[i];
    hash *= 1099511628211ull;
  }
  if (hash == 0) hash = 1;
  while (atomic_flag_test_and_set(&planLock)) {
  }
  uint32_t at = (uint32_t)hash & (PLAN_SLOTS - 1);
  uint32_t probes = 0;
  for (; probes < PLAN_SLOTS; ++probes, at = (at + 1) & (PLAN_SLOTS - 1)) {
    struct PathSlot* slot = &paths[at];
    if (slot->hash == hash) {
      slot->last = n;
      break;
    }
    if (slot->hash == 0) {
      slot->hash = hash;
      slot->first = slot->last = n;
      slot->depth = count > 2 ? count - 2 : 0;
      memcpy(slot->frames, frames + 2, (size_t)slot->depth * sizeof(void*));
      break;
    }
  }
  if (probes == PLAN_SLOTS) planFull = 1;
  atomic_flag_clear(&planLock);
}

static void WriteNumber(int fd, unsigned long n, int base, const char* before, const char* after) {
  char text[24];
  int at = (int)sizeof text;
  text[--at] = '\0';
  do {
    text[--at] = "0123456789abcdef"[n % (unsigned)base];
    n /= (unsigned)base;
  } while (n > 0 && at > 0);
  WriteText(fd, before);
  WriteText(fd, text + at);
  WriteText(fd, after);
}

/* One line a call path: "FIRST LAST" and its frames, innermost first, each
 * as " MODULE 0xOFFSET"; a table that overflowed ends with "full". */
static void WritePlan(void) {
  if (planFile < 0) return;
  for (uint32_t i = 0; i < PLAN_SLOTS; ++i) {
    const struct PathSlot* slot = &paths[i];
    if (slot->hash == 0) continue;
    WriteNumber(planFile, (unsigned long)slot->first, 10, "", " ");
    WriteNumber(planFile, (unsigned long)slot->last, 10, "", "");
    for (int f = 0; f < slot->depth; ++f) {
      Dl_info info;
      const char* module = "?";
      uintptr_t offset = (uintptr_t)slot->frames[f];
      if (dladdr(slot->frames[f], &info) && info.dli_fname) {
        module = info.dli_fname;
        offset -= (uintptr_t)info.dli_fbase;
      }
      WriteText(planFile, " ");
      WriteText(planFile, module);
      WriteNumber(planFile, offset, 16, " 0x", "");
    }
    WriteText(planFile, "\n");
  }
  if (planFull) WriteText(planFile, "full\n");
  close(planFile);
  planFile = -1;
}

/* Whether this allocation of size bytes is the one that fails. */
static int ShouldFail(size_t size) {
  if (!atomic_load(&armed) || recording || size < minimum) return 0;
  long n = atomic_fetch_add(&counted, 1) + 1;
  if (planFile >= 0 && (failAt <= 0 || atomic_load(&failed))) {
    recording = 1;
    NotePath(n);
    recording = 0;
  }
  if (failAt <= 0 || (n != failAt && (failAlso <= 0 || n != failAt + failAlso))) return 0;
  recording = 1;
  atomic_fetch_add(&failed, 1);
  RecordSite(1);
  recording = 0;
  errno = ENOMEM;
  return 1;
}

EXPORT void lantern_fail_alloc_arm(long nth, size_t least) {
  /* The unwinder is loaded now, so that recording the site later
   * allocates nothing. */
  void* frame[1];
  recording = 1;
  backtrace(frame, 1);
  const char* site = getenv("LANTERN_FAIL_ALLOC_SITE");
  if (site && *site && siteFile < 0) siteFile = open(site, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const char* laterSite = getenv("LANTERN_FAIL_ALLOC_SITE2");
  if (laterSite && *laterSite && laterSiteFile < 0)
    laterSiteFile = open(laterSite, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  siteWritten = 0;
  const char* plan = getenv("LANTERN_FAIL_ALLOC_PLAN");
  if (plan && *plan && planFile < 0) planFile = open(plan, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  WatchForDeath();
  recording = 0;
  failAt = nth;
  failAlso = 0;
  minimum = least;
  atomic_store(&counted, 0);
  atomic_store(&failed, 0);
  atomic_store(&ranOut, 0);
  atomic_store(&armed, 1);
}

EXPORT void lantern_fail_alloc_also(long after) { failAlso = after; }

EXPORT long lantern_fail_alloc_ran_out(void) { return atomic_load(&ranOut); }

EXPORT long lantern_fail_alloc_disarm(void) {
  atomic_store(&armed, 0);
  WritePlan();
  return atomic_load(&counted);
}

EXPORT int lantern_fail_alloc_failed(void) { return atomic_load(&failed); }

/* Notes an exit() that is about to end the process without its exit
 * handlers (a driver that stands in front of exit calls it), as the exit
 * handler would. */
EXPORT void lantern_fail_alloc_note_exit(void) { OnExit(); }

/* Passes on what the C library made of an allocation: one it could not
 * make while armed is counted and becomes the site. */
static void* Made(void* block, size_t size) {
  if (block == NULL && size > 0 && atomic_load(&armed) && !recording) {
    recording = 1;
    atomic_fetch_add(&ranOut, 1);
    RecordSite(2);
    recording = 0;
    errno = ENOMEM;
  }
  return block;
}

EXPORT void* malloc(size_t size) {
  if (ShouldFail(size)) return NULL;
  return Made(__libc_malloc(size), size);
}

EXPORT void* calloc(size_t count, size_t size) {
  size_t total;
  if (!__builtin_mul_overflow(count, size, &total) && ShouldFail(total)) return NULL;
  return Made(__libc_calloc(count, size), count * size);
}

EXPORT void* realloc(void* block, size_t size) {
  if (ShouldFail(size)) return NULL;
  return Made(__libc_realloc(block, size), size);
}

EXPORT void* reallocarray(void* block, size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(block, total);
}

EXPORT void* memalign(size_t alignment, size_t size) {
  if (ShouldFail(size)) return NULL;
  return Made(__libc_memalign(alignment, size), size);
}

EXPORT void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

EXPORT int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (ShouldFail(size)) return ENOMEM;
  void* made = Made(__libc_memalign(alignment, size), size);
  if (!made) return ENOMEM;
  *block = made;
  return 0;
}

EXPORT void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }
