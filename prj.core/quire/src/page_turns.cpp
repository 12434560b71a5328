// Turn-taking of the page loop.
#include "page_turns.h"

#include <utility>

namespace Quire {

void PageTurns::reset(int count, int window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t size = static_cast<size_t>(count > 0 ? count : 0);
  finished_.assign(size, 0);
  builds_.clear();
  builds_.resize(size);
  next_ = 0;
  window_ = window > 0 ? window : 1;
  building_ = false;
}

bool PageTurns::admit(int position, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return position < next_ + window_ || stop.load(); });
  return !stop.load();
}

void PageTurns::finish(int position, Build build) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int count = static_cast<int>(finished_.size());
  if (position < 0 || position >= count || finished_[static_cast<size_t>(position)]) return;
  finished_[static_cast<size_t>(position)] = 1;
  builds_[static_cast<size_t>(position)] = std::move(build);
  if (building_) return;  // the thread at it builds this one too when its turn comes
  building_ = true;
  while (next_ < count && finished_[static_cast<size_t>(next_)]) {
    Build turn = std::move(builds_[static_cast<size_t>(next_)]);
    builds_[static_cast<size_t>(next_)] = nullptr;
    ++next_;
    // The build runs without the lock, so that the other threads can finish
    // and start pages meanwhile.
    lock.unlock();
    changed_.notify_all();
    if (turn) turn();
    turn = nullptr;  // what the page held goes before the lock is taken again
    lock.lock();
  }
  building_ = false;
  lock.unlock();
  changed_.notify_all();
}

void PageTurns::wakeAll() {
  // Taking the lock orders this wake-up after any check of the flag that a
  // waiting thread made under it, so that the wake-up cannot be missed.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

}  // namespace Quire
