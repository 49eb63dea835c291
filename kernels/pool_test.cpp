// The pool: every task runs exactly once whatever the threads, the caller
// takes part, nested work runs in place, a stop ends the work early; the
// thread counts of the process and of a thread's scopes; a forked child has a
// pool of its own.
#include "kernels/pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace earstage {
namespace {

TEST(Pool, EveryTaskRunsOnceOnAtMostTheThreadsGiven) {
  struct Case {
    int tasks, threads;
  };
  for (Case c : {Case{0, 4}, Case{1, 1}, Case{1, 7}, Case{5, 2}, Case{7, 3},
                 Case{100, 7}, Case{3, 64}}) {
    std::vector<std::atomic<int>> runs(c.tasks);
    std::mutex lock;
    std::set<std::thread::id> seen;
    auto task = [&](int i, TaskControl&) {
      ++runs[i];
      // Long enough that several threads take part.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> hold(lock);
      seen.insert(std::this_thread::get_id());
    };
    ASSERT_TRUE(run_tasks(c.tasks, Work{c.threads}, task));
    for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_LE(static_cast<int>(seen.size()), std::min(c.tasks, c.threads));
    if (c.threads == 1 && c.tasks > 0) {
      EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(Pool, NestedWorkRunsInPlace) {
  std::atomic<int> inner{0};
  auto outer = [&](int, TaskControl&) {
    const std::thread::id here = std::this_thread::get_id();
    auto task = [&](int, TaskControl&) {
      EXPECT_EQ(std::this_thread::get_id(), here);
      ++inner;
    };
    EXPECT_TRUE(run_tasks(5, Work{4}, task));
  };
  ASSERT_TRUE(run_tasks(6, Work{3}, outer));
  EXPECT_EQ(inner, 30);
}

TEST(Pool, AStopEndsTheWorkEarly) {
  static std::atomic<int> asked;
  asked = 0;
  std::atomic<int> ran{0};
  auto task = [&](int, TaskControl& control) {
    ++ran;
    while (control.keep_going())
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  // The caller is told to stop at its third question; the workers, which
  // never ask the host, see the stop and leave as well.
  const Work work{4, [] { return ++asked >= 3; }};
  EXPECT_FALSE(run_tasks(1000, work, task));
  EXPECT_LT(ran, 1000);
  EXPECT_GE(asked, 3);
  // Work without a question runs to its end.
  ran = 0;
  auto quick = [&](int, TaskControl& control) {
    ++ran;
    EXPECT_TRUE(control.keep_going());
  };
  EXPECT_TRUE(run_tasks(50, Work{4}, quick));
  EXPECT_EQ(ran, 50);
}

TEST(Pool, CountsOfTheProcessAndOfAThreadsScopes) {
  const int start = thread_count();
  ASSERT_EQ(start, default_thread_count());  // nothing has set it yet
  EXPECT_EQ(set_thread_count(3), start);
  EXPECT_EQ(thread_count(), 3);
  {
    ThreadScope scope(5);
    EXPECT_EQ(thread_count(), 5);
    int elsewhere = 0;
    std::thread([&] { elsewhere = thread_count(); }).join();
    EXPECT_EQ(elsewhere, 3);  // another thread sees the process's count
    {
      ThreadScope follow;  // 0: the process's count, until set
      EXPECT_EQ(thread_count(), 3);
      EXPECT_EQ(set_thread_count(2), 3);  // sets the scope's
      EXPECT_EQ(thread_count(), 2);
    }
    EXPECT_EQ(thread_count(), 5);
    EXPECT_EQ(set_thread_count(0), 5);  // the scope follows the process again
    EXPECT_EQ(thread_count(), 3);
  }
  EXPECT_EQ(thread_count(), 3);
  close_thread_scope();  // none open: nothing happens
  EXPECT_EQ(set_thread_count(0), 3);
  EXPECT_EQ(thread_count(), default_thread_count());
}

TEST(Pool, ThreadCountRefusals) {
  struct Case {
    double value;
    const char* why;  // null: a count
  };
  const double nan = std::nan("");
  for (Case c :
       {Case{0, nullptr}, Case{1, nullptr}, Case{1024, nullptr},
        Case{-1, "is negative"}, Case{-0.5, "is negative"},
        Case{2.5, "is not a whole number"}, Case{nan, "is not a number"},
        Case{1025, "is more than 1024, the most there may be"},
        Case{INFINITY, "is more than 1024, the most there may be"}}) {
    const char* why = thread_count_refusal(c.value);
    if (c.why == nullptr) {
      EXPECT_EQ(why, nullptr) << c.value;
    } else {
      ASSERT_NE(why, nullptr) << c.value;
      EXPECT_STREQ(why, c.why) << c.value;
    }
  }
}

// After a fork the child has none of its parent's workers: its first work
// starts a pool of its own, and every task runs.
TEST(Pool, AForkedChildRunsOnAPoolOfItsOwn) {
  std::atomic<int> ran{0};
  auto task = [&](int, TaskControl&) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    ++ran;
  };
  ASSERT_TRUE(run_tasks(40, Work{4}, task));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ran = 0;
    const bool done = run_tasks(40, Work{4}, task);
    _exit(done && ran == 40 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ran = 0;
  EXPECT_TRUE(run_tasks(40, Work{4}, task));
  EXPECT_EQ(ran, 40);
}

}  // namespace
}  // namespace earstage
