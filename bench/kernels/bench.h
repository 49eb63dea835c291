// Shared pieces of the kernel benchmarks: the grid of shapes, the per-element
// counter, input builders and the registry that main() runs once the command
// line is known.
#ifndef EARSTAGE_BENCHMARKS_BENCH_H
#define EARSTAGE_BENCHMARKS_BENCH_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels/lanes.h"
#include "kernels/pool.h"

namespace earstage::bench {

struct Shape {
  int samples, channels;
  std::size_t elements() const {
    return static_cast<std::size_t>(samples) *
           static_cast<std::size_t>(channels);
  }
};

// Channels 1, 8, 64 and 256 over 44100 samples, and over 441000 as well when
// the benchmarks run with --large.
std::vector<Shape> grid();

// Registers NAME/channels/samples for every shape of the grid; `body` runs the
// timed loop for one shape and calls per_element() at its end.
void add(const std::string& name,
         std::function<void(benchmark::State&, Shape)> body);

// The same for every available form of a kernel (of `forms`):
// NAME/FORM/channels/samples.
void add_forms(const std::string& name,
               std::function<void(benchmark::State&, Shape, Form)> body,
               std::vector<Form> forms = {Form::reference, Form::baseline,
                                          Form::avx2});

// Reports the time per sample and channel as the counter "ns/elem".
void per_element(benchmark::State& state, Shape shape);

inline std::vector<double> uniform(std::size_t n, unsigned seed, double lo,
                                   double hi) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> x(n);
  for (double& v : x) v = dist(rng);
  return x;
}

// Runs f(begin, end) over 0 .. n - 1 in ranges, one a thread of the count the
// kernels' calls take (thread_count(): EARSTAGE_THREADS or every core), on the
// same pool with the caller's thread among them: a bound measured on as many
// threads as the kernel it bounds.
template <class F>
void split_range(std::size_t n, F f) {
  const int threads = thread_count();
  auto task = [&](int t, TaskControl&) {
    f(n * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads),
      n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads));
  };
  run_tasks(threads, Work{threads}, task);
}

// logtrack's input in its stage benchmark and in its bound: uniform on 0 .. 10.
inline std::vector<double> logtrack_input(Shape s) {
  return uniform(s.elements(), 7, 0, 10);
}

// A suite is a function that calls add(); each benchmark file declares one
// with `static Suite s(register_NAME);`.
struct Suite {
  explicit Suite(void (*fn)());
};

}  // namespace earstage::bench

#endif  // EARSTAGE_BENCHMARKS_BENCH_H
