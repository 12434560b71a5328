// Turn-taking of the page loop.
#include "page_turns.h"

namespace Quire {

void PageTurns::reset(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
  next_ = 0;
}

bool PageTurns::wait(int position, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return next_ >= position || stop.load(); });
  return next_ >= position && !stop.load();
}

void PageTurns::finish(int position) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < 0 || position >= static_cast<int>(finished_.size())) return;
    finished_[static_cast<size_t>(position)] = 1;
    while (next_ < static_cast<int>(finished_.size()) && finished_[static_cast<size_t>(next_)]) ++next_;
  }
  changed_.notify_all();
}

void PageTurns::wakeAll() {
  // Taking the lock orders this wake-up after any check of the flag that a
  // waiting thread made under it, so that the wake-up cannot be missed.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

}  // namespace Quire
