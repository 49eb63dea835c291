// The pool against the other candidates, and the size at which threads pay.
//
// threads/dispatch/POOL/T: one job of T tasks that do nothing on T threads,
// the caller's among them: what handing out work and waiting for it costs.
// POOL is ours (kernels/pool.h), OpenMP's (the compiler's libgomp: a parallel
// region) or oneTBB's (a parallel_for in an arena of T threads), each with its
// workers started and warm.
//
// threads/size/STAGE/ELEMENTS/T: a stage's one-shot kernel over 64 channels
// of ELEMENTS / 64 samples on T threads with the threshold off
// (Work::every_size); bench/kernels/threads.sh finds where two threads first
// beat one.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(EARSTAGE_BENCH_OPENMP)
#include <omp.h>
#endif
#if defined(EARSTAGE_BENCH_TBB)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

#include "bench/kernels/bench.h"
#include "kernels/adaptloop.h"
#include "kernels/deadtime.h"
#include "kernels/ihcpool.h"
#include "kernels/logtrack.h"
#include "kernels/phasorfilt.h"
#include "kernels/pool.h"
#include "kernels/softsat.h"

namespace earstage::bench {
namespace {

// The strict comparison keeps the full count from appearing twice: 8 hardware threads give 2, 4, 8
// and 6 give 2, 4, 6.
std::vector<int> thread_counts() {
  const int all = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int t : {2, 4, 8}) {
    if (t < all) counts.push_back(t);
  }
  counts.push_back(all);
  return counts;
}

// Gives the otherwise empty tasks a side effect, so the compiler cannot remove them. The total is
// not read, so relaxed additions are enough and add no ordering cost of their own.
std::atomic<int> sink{0};

// The processor time of the whole process so far, in ms.
double process_cpu_ms() {
  // This clock sums the time of all threads in the process, so it advances while the caller sleeps
  // if workers are still running.
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) +
         1e-6 * static_cast<double>(t.tv_nsec);
}

// After each job: 20 ms of sleep, and the processor time that the process
// takes meanwhile (workers that keep spinning), as the counter "cpu_ms_idle".
template <class Job>
void then_idle(benchmark::State& s, Job job) {
  double idle = 0;
  for (auto _ : s) {
    job();
    // Keeps the sleep and the clock readings out of the job's reported time; only job() itself is
    // timed.
    s.PauseTiming();
    const double before = process_cpu_ms();
    // A worker that spins through the whole sleep adds about 20 ms, so three of them show as about
    // 60, while workers that block add almost nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    idle += process_cpu_ms() - before;
    s.ResumeTiming();
  }
  // The mean per job, since idle was summed over all iterations.
  s.counters["cpu_ms_idle"] = idle / static_cast<double>(s.iterations());
}

void register_dispatch() {
  for (int t : thread_counts()) {
    const std::string n = "/" + std::to_string(t);
    // The dispatch benchmarks use real time because the library's default is the calling thread's
    // processor time, which would miss the time spent blocked waiting for workers.
    benchmark::RegisterBenchmark(("threads/dispatch/ours" + n).c_str(),
                                 [t](benchmark::State& s) {
                                   auto nothing = [](int i, TaskControl&) {
                                     sink.fetch_add(i,
                                                    std::memory_order_relaxed);
                                   };
                                   for (auto _ : s)
                                     run_tasks(t, Work{t}, nothing);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
#if defined(EARSTAGE_BENCH_OPENMP)
    benchmark::RegisterBenchmark(("threads/dispatch/openmp" + n).c_str(),
                                 [t](benchmark::State& s) {
                                   // The parallel region ends in an implicit barrier, so each
                                   // iteration includes waiting for all its threads, as
                                   // run_tasks() does for ours.
                                   for (auto _ : s) {
#pragma omp parallel num_threads(t)
                                     sink.fetch_add(omp_get_thread_num(),
                                                    std::memory_order_relaxed);
                                   }
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
#endif
    // The iteration count is fixed because paused time does not count towards the library's
    // minimum run time: a job of 10 us would be repeated tens of thousands of times, each with a
    // 20 ms sleep. Twenty iterations sleep for 0.4 s in total.
    benchmark::RegisterBenchmark(
        ("threads/idle/ours" + n).c_str(),
        [t](benchmark::State& s) {
          auto nothing = [](int i, TaskControl&) {
            sink.fetch_add(i, std::memory_order_relaxed);
          };
          then_idle(s, [&] { run_tasks(t, Work{t}, nothing); });
        })
        ->UseRealTime()
        ->Iterations(20);
#if defined(EARSTAGE_BENCH_OPENMP)
    benchmark::RegisterBenchmark(("threads/idle/openmp" + n).c_str(),
                                 [t](benchmark::State& s) {
                                   then_idle(s, [&] {
#pragma omp parallel num_threads(t)
                                     sink.fetch_add(omp_get_thread_num(),
                                                    std::memory_order_relaxed);
                                   });
                                 })
        ->UseRealTime()
        ->Iterations(20);
#endif
#if defined(EARSTAGE_BENCH_TBB)
    benchmark::RegisterBenchmark(
        ("threads/idle/tbb" + n).c_str(),
        [t](benchmark::State& s) {
          // Built before the loop so that creating the arena is not part of any job; its t slots
          // include the one the calling thread takes.
          tbb::task_arena arena(t);
          then_idle(s, [&] {
            arena.execute([&] {
              tbb::parallel_for(tbb::blocked_range<int>(0, t, 1),
                                [](const tbb::blocked_range<int>& r) {
                                  sink.fetch_add(r.begin(),
                                                 std::memory_order_relaxed);
                                });
            });
          });
        })
        ->UseRealTime()
        ->Iterations(20);
#endif
#if defined(EARSTAGE_BENCH_TBB)
    benchmark::RegisterBenchmark(
        ("threads/dispatch/tbb" + n).c_str(),
        [t](benchmark::State& s) {
          tbb::task_arena arena(t);
          for (auto _ : s) {
            arena.execute([&] {
              // The range has t indexes and a grain of 1, so it can be split down to one index per
              // thread, matching the t tasks of the other pools.
              tbb::parallel_for(tbb::blocked_range<int>(0, t, 1),
                                [](const tbb::blocked_range<int>& r) {
                                  sink.fetch_add(r.begin(),
                                                 std::memory_order_relaxed);
                                });
            });
          }
        })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
#endif
  }
}

// The stages' one-shot kernels as the gateways call them.
struct Stage {
  const char* name;
  // Takes the input, samples, channels, the output, a second buffer and the work settings. What
  // the second buffer holds depends on the stage: scratch for phasorfilt, the second output for
  // logtrack, unused by the others.
  std::function<void(const std::vector<double>&, int, int, std::vector<double>&,
                     std::vector<double>&, const Work&)>
      run;
};

std::vector<Stage> stages() {
  return {
      {"phasorfilt",
       [](const std::vector<double>& x, int n, int c, std::vector<double>& y,
          std::vector<double>& v, const Work& w) {
         // The coefficient arrays hold 64 channels for each of 5 coefficients, so this entry is
         // valid only for c = 64. Being static, they are shared by all later calls.
         static std::vector<double> br(5 * 64, 0.01), bi(5 * 64, 0.0), ar,
             ai(5 * 64, 0.001);
         // Filled on the first call only; without the test, each call would append another 320
         // values. The real parts are 1, -0.1, -0.05, -0.033 and -0.025 in every channel. The
         // later ones sum to about 0.21 in magnitude, well below the leading 1, so the recursion
         // decays.
         if (ar.empty()) {
           for (int k = 0; k < 5; ++k)
             ar.insert(ar.end(), 64, k == 0 ? 1.0 : -0.1 / k);
         }
         // v serves as two scratch arrays of 6 values, one more than the 5 coefficients, so the
         // second starts at offset 6 and v needs at least 12 elements.
         phasorfilt_process(best_form(), x.data(), n, br.data(), bi.data(), 5,
                            ar.data(), ai.data(), 5, c, y.data(), v.data(),
                            v.data() + 6, w);
       }},
      {"ihcpool",
       [](const std::vector<double>& x, int n, int c, std::vector<double>& y,
          std::vector<double>&, const Work& w) {
         ihcpool_process(best_form(), x.data(), 44100, n, c, y.data(), w);
       }},
      {"adaptloop_multi",
       [](const std::vector<double>& x, int n, int c, std::vector<double>& y,
          std::vector<double>&, const Work& w) {
         adaptloop_multi_process(best_form(), x.data(), n, c, 0.999, y.data(),
                                 w);
       }},
      {"deadtime",
       [](const std::vector<double>& x, int n, int c, std::vector<double>& y,
          std::vector<double>&, const Work& w) {
         deadtime_process(best_form(), x.data(), 44100, n, c, y.data(), w);
       }},
      {"logtrack",
       [](const std::vector<double>& x, int n, int c, std::vector<double>& y,
          std::vector<double>& v, const Work& w) {
         // Here v is a full output of n x c values, which is why the caller sizes it by the
         // element count and not just for scratch.
         logtrack_process(best_form(), x.data(), 44100, n, c, y.data(),
                          v.data(), w);
       }},
      {"softsat",
       [](const std::vector<double>& x, int n, int c, std::vector<double>& y,
          std::vector<double>&,
          const Work& w) { softsat_process(x.data(), n, c, y.data(), w); }},
  };
}

void register_sizes() {
  for (const Stage& stage : stages()) {
    // Ten sizes, doubling from 4096 to 2097152 elements. All are multiples of 64, so the division
    // into channels is exact: 64 samples per channel at the smallest, 32768 at the largest.
    for (int elements = 1 << 12; elements <= 1 << 21; elements *= 2) {
      for (int t : {1, 2}) {
        const std::string name = std::string("threads/size/") + stage.name +
                                 "/" + std::to_string(elements) + "/" +
                                 std::to_string(t);
        // stage is captured by copy because the vector returned by stages() is destroyed when the
        // outer loop ends, before any benchmark runs.
        benchmark::RegisterBenchmark(
            name.c_str(),
            [stage, elements, t](benchmark::State& s) {
              // Must stay 64 to match the fixed coefficient arrays of the phasorfilt stage.
              const int channels = 64, samples = elements / channels;
              const std::vector<double> x =
                  uniform(static_cast<std::size_t>(elements), 3, 0, 1);
              std::vector<double> y(x.size()), v(x.size() + 16);
              // The final true turns the size threshold off. Otherwise a small job could run on
              // one thread even with t = 2, and the two timings would not show where the second
              // thread starts to pay.
              const Work work{t, nullptr, true};
              for (auto _ : s) {
                stage.run(x, samples, channels, y, v, work);
                benchmark::ClobberMemory();
              }
            })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

// Neither part goes through add() or grid(), so --large does not change which thread benchmarks
// are registered.
void register_threads() {
  register_dispatch();
  register_sizes();
}

Suite suite(register_threads);

}  // namespace
}  // namespace earstage::bench
