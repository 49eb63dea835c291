/*
 * Keeps a fixed set of helper threads that each run the same function once per run() and then wait
 * for the next. run() publishes the work under the mutex and raises the generation counter;
 * helpers notice the change, call the work and count themselves out, while the caller works as
 * worker 0 and then waits for the count to reach 0. Runs on one Team must not overlap, since they
 * share this state.
 */
#include "engine/team.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace earstage::engine {

int hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

struct Team::Impl {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable wake, finished;
  // Points at the caller's function, which stays alive because run() waits for every helper.
  const std::function<void(int)>* work = nullptr;
  std::atomic<unsigned> generation{0};
  int running = 0;  // helpers still in the current run
  bool stop = false;
  std::exception_ptr error;

  void call(int worker) {
    try {
      (*work)(worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!error) error = std::current_exception();
    }
  }

  void helper(int worker) {
    unsigned seen = 0;
    for (;;) {
      // A short spin first: runs follow each other within a millisecond
      // while a chain runs, and waking a sleeping thread takes longer.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (generation.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested under the mutex before sleeping, so a notification sent during
        // the spin is not lost.
        wake.wait(lock, [&] { return stop || generation.load() != seen; });
        if (stop) return;
        seen = generation.load();
      }
      call(worker);
      std::lock_guard<std::mutex> lock(mutex);
      if (--running == 0) finished.notify_one();
    }
  }
};

Team::Team(int workers) : impl_(new Impl) {
  for (int w = 1; w < workers; ++w) impl_->threads.emplace_back([this, w] { impl_->helper(w); });
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->threads) t.join();
}

int Team::size() const { return static_cast<int>(impl_->threads.size()) + 1; }

void Team::run(const std::function<void(int worker)>& work) {
  Impl& m = *impl_;
  if (!m.threads.empty()) {
    std::lock_guard<std::mutex> lock(m.mutex);
    m.work = &work;
    m.error = nullptr;
    m.running = static_cast<int>(m.threads.size());
    // Raised last, so a helper that sees it finds the work and count in place.
    m.generation.fetch_add(1, std::memory_order_release);
  } else {
    m.work = &work;
    m.error = nullptr;
  }
  m.wake.notify_all();
  m.call(0);
  if (!m.threads.empty()) {
    std::unique_lock<std::mutex> lock(m.mutex);
    m.finished.wait(lock, [&] { return m.running == 0; });
  }
  if (m.error) std::rethrow_exception(m.error);
}

}  // namespace earstage::engine
