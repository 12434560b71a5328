// Turn-taking of the page loop: builds in input order, whatever order the
// pages finish in, with a bounded window of pages started ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "page_turns.h"

namespace {

using Quire::PageTurns;

// Pages finished in a scrambled order on one thread are built in position
// order; a position finished without a build (a page left out) closes the
// gap, and a position finished twice is built once.
TEST(PageTurns, BuildsRunInPositionOrderWhateverOrderPagesFinish) {
  PageTurns turns;
  turns.reset(6, 6);
  std::vector<int> built;
  auto build = [&](int position) { return [&built, position] { built.push_back(position); }; };
  turns.finish(2, build(2));
  turns.finish(4, build(4));
  EXPECT_TRUE(built.empty());
  turns.finish(0, build(0));
  EXPECT_EQ((std::vector<int>{0}), built);
  turns.finish(1);  // left out
  EXPECT_EQ((std::vector<int>{0, 2}), built);
  turns.finish(5, build(5));
  turns.finish(3, build(3));
  turns.finish(3, build(3));
  turns.finish(9, build(9));  // outside the job
  EXPECT_EQ((std::vector<int>{0, 2, 3, 4, 5}), built);
}

// Many threads taking positions in turn and finishing them after uneven
// work: every build runs once, in order, never two at a time, and no page
// starts a window or more ahead of the first unfinished one.
TEST(PageTurns, ThreadsBuildInOrderWithinTheWindow) {
  constexpr int kCount = 400, kWindow = 6, kThreads = 8;
  PageTurns turns;
  turns.reset(kCount, kWindow);
  std::atomic<bool> stop{false};
  std::atomic<int> dealt{0}, building{0}, done{0};
  std::mutex m;
  std::vector<int> built;
  bool overlapped = false, outsideWindow = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int position = dealt++; position < kCount; position = dealt++) {
        ASSERT_TRUE(turns.admit(position, stop));
        {
          std::lock_guard<std::mutex> lock(m);
          // Positions before done + 1 are built or building; one starting
          // now lies within the window after the first unfinished one.
          if (position >= done.load() + kWindow + 1) outsideWindow = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
        turns.finish(position, [&, position] {
          if (building++ != 0) overlapped = true;
          {
            std::lock_guard<std::mutex> lock(m);
            built.push_back(position);
          }
          done = position + 1;
          --building;
        });
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(expected, built);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(outsideWindow);
}

// A page waiting for the window to move on is released by a stop.
TEST(PageTurns, StopReleasesAWaitingPage) {
  PageTurns turns;
  turns.reset(10, 2);
  std::atomic<bool> stop{false};
  EXPECT_TRUE(turns.admit(1, stop));
  auto waiting = std::async(std::launch::async, [&] { return turns.admit(5, stop); });
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(50)));
  stop = true;
  turns.wakeAll();
  EXPECT_FALSE(waiting.get());
}

}  // namespace
