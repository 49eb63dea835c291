#include "kernels/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace earstage {

// One call of run_tasks: its tasks, taken in order by whoever comes, and who
// is inside it. The caller owns it (on its stack); workers touch it only while
// they are counted in `active`, under the pool's lock.
struct Job {
  Task task;
  void* context;
  int tasks;
  int helpers;  // the most workers that may join
  bool (*interrupted)();
  std::atomic<int> next{0};
  std::atomic<bool> stopped{false};
  int joined = 0;  // workers that came in, under the pool's lock
  int active = 0;  // workers inside it now, under the pool's lock

  static TaskControl control(Job* job, bool caller) {
    TaskControl c;
    c.job_ = job;
    c.caller_ = caller;
    return c;
  }

  // Takes tasks until none is left or the work is stopped.
  void take(TaskControl& control) {
    for (;;) {
      if (stopped.load(std::memory_order_relaxed)) return;
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= tasks) return;
      task(context, i, control);
      if (!control.keep_going()) return;
    }
  }

  bool has_room() const {
    return joined < helpers && next.load(std::memory_order_relaxed) < tasks &&
           !stopped.load(std::memory_order_relaxed);
  }
};

bool TaskControl::keep_going() {
  if (job_ == nullptr) return true;
  if (job_->stopped.load(std::memory_order_relaxed)) return false;
  if (caller_ && job_->interrupted != nullptr && job_->interrupted()) {
    job_->stopped.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// Thread counts.

std::atomic<int> process_count{0};  // 0: the default

// This thread's scopes, innermost last; 0 follows the process.
thread_local std::vector<int> scopes;

// Whether this thread is running a task now (nested work runs in place).
thread_local bool in_task = false;

int cores() {
#if defined(_WIN32)
  return 1;
#else
  auto clamp_count = [](long n) {
    return static_cast<int>(
        std::max(1L, std::min(n, static_cast<long>(kMaxThreads))));
  };
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return clamp_count(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return clamp_count(online > 0 ? online : 1);
#endif
}

int read_default() {
  const int all = cores();
  const char* text = std::getenv("EARSTAGE_THREADS");
  if (text == nullptr || *text == '\0') return all;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  const bool whole = end != text && *end == '\0' && errno == 0;
  if (whole && thread_count_refusal(value) == nullptr) {
    return value == 0 ? all : static_cast<int>(value);
  }
  std::fprintf(
      stderr,
      "earstage: EARSTAGE_THREADS=%s is no thread count (a whole number "
      "from 0 to %d); using %d threads\n",
      text, kMaxThreads, all);
  return all;
}

int effective(int setting) {
  return setting > 0 ? setting : default_thread_count();
}

}  // namespace

int default_thread_count() {
  static const int count = read_default();
  return count;
}

int thread_count() {
  if (!scopes.empty() && scopes.back() > 0) return scopes.back();
  return effective(process_count.load(std::memory_order_relaxed));
}

int set_thread_count(int n) {
  const int old = thread_count();
  const int setting = std::max(0, std::min(n, kMaxThreads));
  if (!scopes.empty()) {
    scopes.back() = setting;
  } else {
    process_count.store(setting, std::memory_order_relaxed);
  }
  return old;
}

const char* thread_count_refusal(double value) {
  if (std::isnan(value)) return "is not a number";
  if (value < 0) return "is negative";
  if (value > kMaxThreads) return "is more than 1024, the most there may be";
  if (value != std::floor(value)) return "is not a whole number";
  return nullptr;
}

void open_thread_scope(int n) {
  scopes.push_back(std::max(0, std::min(n, kMaxThreads)));
}

void close_thread_scope() {
  if (!scopes.empty()) scopes.pop_back();
}

ThreadScope::ThreadScope(int n) { open_thread_scope(n); }

ThreadScope::~ThreadScope() { close_thread_scope(); }

namespace {

// The tasks one after the other on this thread.
bool run_here(int tasks, const Work& work, Task task, void* context) {
  Job job{task, context, tasks, 0, work.interrupted};
  TaskControl control = Job::control(&job, true);
  const bool outer = !in_task;
  in_task = true;
  job.take(control);
  if (outer) in_task = false;
  return !job.stopped.load();
}

#if !defined(_WIN32)

// How often a caller that waits for workers asks the host's question.
constexpr std::chrono::milliseconds kPollInterval{10};

class Pool {
 public:
  Pool() : pid_(getpid()) {}

  // Never destroyed (see pool()); stop() lets the workers go.
  ~Pool() = delete;

  pid_t pid() const { return pid_; }

  bool run(int tasks, int helpers, const Work& work, Task task, void* context) {
    Job job{task, context, tasks, helpers, work.interrupted};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) {
        lock.unlock();
        return run_here(tasks, work, task, context);
      }
      grow(helpers);
      jobs_.push_back(&job);
      if (helpers >= static_cast<int>(workers_.size())) {
        wake_.notify_all();
      } else {
        for (int k = 0; k < helpers; ++k) wake_.notify_one();
      }
    }

    TaskControl control = Job::control(&job, true);
    in_task = true;
    job.take(control);
    in_task = false;
    // The host is asked at least once a call, even when the workers took
    // every task.
    control.keep_going();

    std::unique_lock<std::mutex> lock(mutex_);
    // No worker comes in from here on.
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    while (job.active > 0) {
      if (job.interrupted == nullptr || job.stopped.load()) {
        done_.wait(lock);
        continue;
      }
      done_.wait_for(lock, kPollInterval);
      if (job.active > 0) {
        lock.unlock();
        control.keep_going();  // asks the host; stops the job on an interrupt
        lock.lock();
      }
    }
    return !job.stopped.load();
  }

  // Lets every worker go once it is idle, and waits for them.
  void stop() {
    std::vector<std::thread> leaving;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      leaving.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : leaving) t.join();
  }

 private:
  // Under the lock: at least `helpers` workers.
  void grow(int helpers) {
    if (static_cast<int>(workers_.size()) >= helpers) return;
    // Workers start with every signal blocked, so that the host's threads
    // take them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (static_cast<int>(workers_.size()) < helpers) {
      try {
        workers_.emplace_back([this] { serve(); });
      } catch (...) {
        break;  // the system gives no more threads: work with those there are
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      wake_.wait(lock, [&] {
        if (stopping_) return true;
        for (Job* j : jobs_) {
          if (j->has_room()) {
            job = j;
            return true;
          }
        }
        return false;
      });
      if (job == nullptr) return;  // stopping
      ++job->joined;
      ++job->active;
      lock.unlock();
      TaskControl control = Job::control(job, false);
      in_task = true;
      job->take(control);
      in_task = false;
      lock.lock();
      if (--job->active == 0) done_.notify_all();
    }
  }

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;  // workers wait here for a job
  std::condition_variable done_;  // callers wait here for their workers
  std::vector<Job*> jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

std::atomic<Pool*> the_pool{nullptr};

// The process's pool. A child of fork() finds its parent's, whose workers it
// does not have, and starts its own; the parent's is left as it is (its lock
// may have been held at the fork).
Pool& pool() {
  Pool* p = the_pool.load(std::memory_order_acquire);
  const pid_t pid = getpid();
  while (p == nullptr || p->pid() != pid) {
    Pool* fresh = new Pool();
    if (the_pool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel))
      return *fresh;
    ::operator delete(fresh);  // another thread was first; p is now its pool
  }
  return *p;
}

// Where this code can be unloaded (a library of its own), its workers must
// not outlive it: they leave when it is unloaded, or at exit.
struct Departure {
  ~Departure() {
    Pool* p = the_pool.load(std::memory_order_acquire);
    if (p != nullptr && p->pid() == getpid()) p->stop();
  }
} departure;

#endif  // !_WIN32

}  // namespace

bool run_tasks(int tasks, const Work& work, Task task, void* context) {
  if (tasks <= 0) return true;
  const int threads =
      std::min(work.threads > 0 ? work.threads : thread_count(), tasks);
#if defined(_WIN32)
  (void)threads;
  return run_here(tasks, work, task, context);
#else
  if (threads <= 1 || in_task) return run_here(tasks, work, task, context);
  return pool().run(tasks, threads - 1, work, task, context);
#endif
}

void advise_huge_pages(void* block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (block == nullptr || bytes < kHugePageAdviceBytes) return;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto p = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (p + page - 1) / page * page;
  const std::uintptr_t end = (p + bytes) / page * page;
  if (end > first)
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace earstage
