// Every core: the process's one pool of worker threads, the thread count that
// calls run on, and the huge-page advice for large outputs.
//
// The pool is created on the first call that runs on more than one thread and
// lives until the process ends; it grows to the largest count asked for (less
// the caller, which always takes part) and never shrinks. Idle workers sleep;
// they block every signal, so that Ctrl-C always reaches a host's own thread.
// A process forked from one that had a pool starts a fresh one on its first
// parallel call. A task that runs work of its own (nested work) runs it on its
// own thread.
//
// Thread counts: the process has one, set by set_thread_count (0 restores the
// default: EARSTAGE_THREADS when it holds a count, else the cores that the
// process may run on). A thread may open ThreadScopes: while one is open, the
// thread's calls run on the scope's count, and set_thread_count sets that
// instead, so that concurrent callers (Dask tasks on one worker) never disturb
// each other or the process's count.
//
// Built for Windows, the pool runs every task on the caller's thread: a DLL
// cannot join threads while it is unloaded, and the host there calls one
// module at a time.
#ifndef EARSTAGE_KERNELS_POOL_H
#define EARSTAGE_KERNELS_POOL_H

#include <cstddef>
#include <string>

// The pool is one per process even where every module is a library of its
// own: the Octave builds link it as a shared library, which exports these.
#if defined(_WIN32)
#define EARSTAGE_POOL_API
#else
#define EARSTAGE_POOL_API __attribute__((visibility("default")))
#endif

namespace earstage {

// The most threads a call may run on.
inline constexpr int kMaxThreads = 1024;

// How a piece of work runs.
struct Work {
  // At most this many threads, the caller's own included; 0: thread_count().
  int threads = 0;
  // The host's interrupt question (Ctrl-C), asked on the calling thread
  // between blocks of work; true stops the work. Null: nothing stops it.
  bool (*interrupted)() = nullptr;
  // For tests and measurements: split calls of every size (no threshold),
  // and run blocks of this many samples (0: the stage's own).
  bool every_size = false;
  std::ptrdiff_t block = 0;
};

// The count that a call from this thread runs on: its innermost scope's, or
// the process's. Always 1 .. kMaxThreads.
EARSTAGE_POOL_API int thread_count();

// Sets this thread's innermost scope or, outside any scope, the process's
// count to `n` (1 .. kMaxThreads); 0 makes a scope follow the process again
// and the process take its default. Returns thread_count() as it was.
EARSTAGE_POOL_API int set_thread_count(int n);

// The process's default: EARSTAGE_THREADS when it holds a count from 1 to
// kMaxThreads (0 or no value: none), else the cores that the process may run
// on. Read once; a value that is no count is reported once on stderr and
// left aside.
EARSTAGE_POOL_API int default_thread_count();

// Why `value` is no thread count (a whole number from 0 to kMaxThreads), as
// the end of a sentence that starts "the thread count ..."; null when it is
// one.
EARSTAGE_POOL_API const char* thread_count_refusal(double value);

// What every refusal of a thread count advises: "give a whole number from 0
// (the default) to 1024".
inline std::string thread_count_advice() {
  return "give a whole number from 0 (the default) to " +
         std::to_string(kMaxThreads);
}

// While it lives, this thread's calls run on `n` threads (0: on the
// process's count, until set_thread_count sets the scope's). Scopes nest.
class EARSTAGE_POOL_API ThreadScope {
 public:
  explicit ThreadScope(int n = 0);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
};

// The same without an object, for a host whose scopes open and close in
// calls of their own (Python's `with`). Closing where none is open does
// nothing.
EARSTAGE_POOL_API void open_thread_scope(int n);
EARSTAGE_POOL_API void close_thread_scope();

// What a running task may ask.
class TaskControl {
 public:
  // False once the work has been stopped: the task should return, leaving
  // its work undone. On the calling thread this asks the host's interrupt
  // question first.
  EARSTAGE_POOL_API bool keep_going();

 private:
  friend struct Job;
  struct Job* job_ = nullptr;
  bool caller_ = false;
};

using Task = void (*)(void* context, int task, TaskControl& control);

// Runs task(context, i, control) for every i in 0 .. tasks - 1, on at most
// `work.threads` threads (never more than `tasks`), the caller's thread
// taking part, and returns when every task has returned. Returns false when
// the work was stopped: some tasks then did not run or returned early.
EARSTAGE_POOL_API bool run_tasks(int tasks, const Work& work, Task task,
                                 void* context);

// The same with a callable f(int task, TaskControl& control).
template <class F>
bool run_tasks(int tasks, const Work& work, F& f) {
  return run_tasks(
      tasks, work,
      [](void* context, int task, TaskControl& control) {
        (*static_cast<F*>(context))(task, control);
      },
      &f);
}

// Blocks at least this large are worth backing by huge pages.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// Advises the system to back the whole pages inside `block` (`bytes` long)
// with huge pages, when it is at least kHugePageAdviceBytes long; to be
// called before the block is first written. Only advice: it changes no value
// and may do nothing.
EARSTAGE_POOL_API void advise_huge_pages(void* block, std::size_t bytes);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_POOL_H
