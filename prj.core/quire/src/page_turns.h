// Turn-taking of the page loop, which keeps the document's pages in input
// order whatever thread processed them.
#ifndef QUIRE_PAGE_TURNS_H
#define QUIRE_PAGE_TURNS_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace Quire {

// Turn-taking of the page loop: the pages of a job are built in input order,
// whichever thread processed them, so that the document comes out the same
// for any number of threads. A thread that finishes a page hands over what
// is left to do for it (its build) and goes on to its next page instead of
// waiting for the earlier ones: the builds run one at a time, in order of
// position, on whichever thread finished the position whose turn it was.
// A position is finished when its page was processed or left out. A page
// starts only within a window of positions after the first unfinished one,
// so that the finished pages held for their turn stay few.
class PageTurns {
 public:
  using Build = std::function<void()>;
  // count positions; window (at least 1): how far ahead of the first
  // unfinished position a page may start.
  void reset(int count, int window);
  // Waits until position lies in the window; false when the stop flag was
  // set while waiting.
  bool admit(int position, const std::atomic<bool>& stop);
  // Finishes position with its build (empty: nothing to build). Then, unless
  // another thread is at it, runs the builds of the finished positions in
  // order for as long as the next one in turn is finished. A build must not
  // throw.
  void finish(int position, Build build = Build());
  // Wakes every waiting thread so that it sees the stop flag.
  void wakeAll();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> finished_;
  std::vector<Build> builds_;
  int next_ = 0;      // the first position whose build has not started
  int window_ = 1;
  bool building_ = false;  // a thread is running builds
};

}  // namespace Quire

#endif
