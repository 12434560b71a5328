// The judge of the allocation sweeps (prj.core/quire/tests/alloc_sweep_test.cpp):
// whether a run of a job that did not end by itself may be left out.
//
// A run that dies is a fault of ours unless it died in one of the places of
// other libraries that the README lists (the table of excused places in
// sweep_judge.cpp), and the failed allocation itself lies in that place too:
// judged by the functions of the other library on the stack where it died,
// or, for a death through std::terminate, by the function that let the
// exception out. A run that hangs is never left out.
//
// The stacks are the ones that the allocation-failure library (fail_alloc.c)
// and the sweeps' driver (alloc_fault_job.c) write, one frame a line
// (alloc_stack.h); the functions of a frame are named by `nm`.
#ifndef LANTERN_TESTS_SUPPORT_SWEEP_JUDGE_H
#define LANTERN_TESTS_SUPPORT_SWEEP_JUDGE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "alloc_stack.h"

namespace sweepjudge {

// One frame of a stack that the preload library or the driver wrote: the
// module and the return address within it.
using Frame = lanterntest::StackFrame;

// Whether the module's file name holds name.
bool IsModule(const std::string& module, const char* name);

// Frames of the machinery between a failure and the code it happened in:
// the preload library, the C library, the C++ runtime, the unwinder and the
// dynamic loader.
bool IsMachinery(const std::string& module);

// The conversion library, its OCR plug-ins and the sweeps' driver.
bool IsOurs(const std::string& module);

// The file name of a module's path.
std::string NameOf(const std::string& module);

// The functions of a module, by address, as `nm` lists them: all of our own
// modules', the exported ones of the system's libraries; read once a module.
class Symbols {
 public:
  // The demangled name of the function that holds the return address, or
  // empty text when none of the listed ones does.
  std::string functionAt(const Frame& frame);

  // A return address inside the first function whose name starts with
  // name, or a frame without a module when there is none.
  Frame inside(const std::string& module, const std::string& name);

 private:
  struct Symbol {
    unsigned long address = 0, size = 0;
    std::string name;
  };

  const std::vector<Symbol>& of(const std::string& module);

  std::mutex mutex_;
  std::map<std::string, std::vector<Symbol>> modules_;
};

// The one table of every module's functions that the judge reads.
Symbols& FunctionNames();

// What became of a run that did not finish.
struct LeftOut {
  bool left = false;  // died in a place of the README: not a fault of ours
  bool inTesseract = false;
  // The loader could not allocate a library's thread-local data: the failed
  // allocation is the loader's own, which ends the process whenever it is
  // failed, as Tesseract's places do.
  bool inLoader = false;
  // For a death in the loader: the failed allocation's stack, one frame a
  // line.
  std::string loaderSite;
  std::string why;       // the place, as the README words it
  std::string function;  // the place's function that the death was found in
};

// Judges a run that did not finish from the stacks it left: sites, the
// failed allocations' (the first failure's and a later one's); death, where
// the process died; letOut, the function that let an exception out to
// std::terminate (with letOut + ".unwinding" there when an exception was
// unwinding as it did). timedOut: the run hung; capped: it ran under an
// address-space limit. Missing files are stacks without frames.
LeftOut LeftOutBecause(bool timedOut, const std::vector<std::string>& sites, const std::string& death,
                       const std::string& letOut, bool capped);

// Whether a failure of the allocation whose stack is given (innermost
// first) would end the process in the loader outside the README's places:
// an allocation of the loader for the thread-local data of a library whose
// data is made where a thread's state is made at its start, made
// elsewhere. A run without a failure shows each such allocation, which a
// sweep on more than one thread reaches only now and then.
bool LoaderDiesOutsideItsPlaces(const std::vector<Frame>& stack);

// How many libraries the loader may end the process for, allocating their
// thread-local data on their first use in a thread (the README's list).
size_t LoaderLibraryCount();

// Where each function of a stack (its file, or its frames) lies, for the
// report of a fault.
std::string DescribeStack(const std::string& file);
std::string DescribeStack(const std::vector<Frame>& frames);

// The stacks a run left in its folder ("site", "site2", "death", "letout"),
// for the report of a fault or of a run left out.
std::string DescribeRun(const std::string& base);

}  // namespace sweepjudge

#endif  // LANTERN_TESTS_SUPPORT_SWEEP_JUDGE_H
