// Turn-taking of the page loop, which keeps the document's pages in input
// order whatever thread processed them.
#ifndef QUIRE_PAGE_TURNS_H
#define QUIRE_PAGE_TURNS_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Quire {

// Turn-taking of the page loop: the pages of a job are built in input order,
// whichever thread processed them, so that the document comes out the same
// for any number of threads. A position is finished when its page was built
// or left out; a thread waits for its turn until every earlier position is
// finished, or until the job stops.
class PageTurns {
 public:
  void reset(int count);
  // True when every earlier position is finished; false when the stop flag
  // was set while waiting.
  bool wait(int position, const std::atomic<bool>& stop);
  void finish(int position);
  // Wakes every waiting thread so that it sees the stop flag.
  void wakeAll();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> finished_;
  int next_ = 0;
};

}  // namespace Quire

#endif
