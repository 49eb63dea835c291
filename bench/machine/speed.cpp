// The machine's own speed, beside every table of absolute figures: a loop of
// pure arithmetic and a loop of the library's exp and log, each thread given
// the same work, on 1 thread and on T threads in the same process.
//
//   machine_speed T1 [T2 ...]    prints one line a count:
//   THREADS ARITH_MS LIBM_MS ARITH_SPEEDUP LIBM_SPEEDUP
//   machine_speed --cores        prints CORES FASTEST_MS SLOWEST_MS:
//   the loop of exp and log on one thread held to each core in turn
//
// A speed-up is T times the time on one thread over the time on T threads:
// what the machine gives T threads of work that shares nothing, the bound of
// any speed-up of ours on as many threads. The cores of a shared or virtual
// machine need not be alike: one thread on the slowest may take far longer
// than on the fastest, and a run on every core has the slowest among them.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<double> sink{0.0};

// Multiplications and additions on eight independent accumulators, each
// multiplied by 1 and added 0 (values the compiler cannot see), so no
// operand ever changes and none is subnormal.
void arithmetic() {
  volatile double one_v = 1.0, zero_v = 0.0;
  const double one = one_v, zero = zero_v;
  double acc[8];
  for (int k = 0; k < 8; ++k) acc[k] = k + 1.0;
  for (long i = 0; i < 25000000; ++i) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) acc[k] = acc[k] * one + zero;
  }
  double s = 0;
  for (double a : acc) s += a;
  sink.store(s, std::memory_order_relaxed);
}

// std::exp and std::log on arguments of a stage's range, one after the
// other on independent values.
void library() {
  double s = 0;
  for (long i = 0; i < 3000000; ++i) {
    const double x = 0.5 + 1e-7 * static_cast<double>(i);
    s += std::exp(x) + std::log(x);
  }
  sink.store(s, std::memory_order_relaxed);
}

// Wall time in ms of `threads` threads each running `f` once, started
// together.
double timed(int threads, void (*f)()) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) {
    team.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      f();
    });
  }
  while (ready.load() < threads) {
  }
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  for (std::thread& t : team) t.join();
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// The exp and log loop's time in ms on one thread held to each core this
// process may use, in turn: the fastest and the slowest.
int cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 2;
  int count = 0;
  double fastest = 0, slowest = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    double ms = 0;
    std::thread pinned([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return;
      ms = timed(1, library);
    });
    pinned.join();
    if (!(ms > 0)) return 2;
    fastest = count == 0 ? ms : std::min(fastest, ms);
    slowest = count == 0 ? ms : std::max(slowest, ms);
    ++count;
  }
  std::printf("%d %.1f %.1f\n", count, fastest, slowest);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--cores") return cores();
  const double arith1 = timed(1, arithmetic), libm1 = timed(1, library);
  for (int a = 1; a < argc; ++a) {
    const int t = std::atoi(argv[a]);
    if (t < 1) return 2;
    const double arith = t == 1 ? arith1 : timed(t, arithmetic);
    const double libm = t == 1 ? libm1 : timed(t, library);
    std::printf("%d %.1f %.1f %.2f %.2f\n", t, arith, libm, t * arith1 / arith,
                t * libm1 / libm);
  }
  return 0;
}
