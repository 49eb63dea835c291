// ihcpool and ihcpool_param: every form over a rectified-noise signal.
#include "bench/kernels/bench.h"
#include "kernels/ihcpool.h"

namespace earstage::bench {
namespace {

void bench(benchmark::State& state, Shape s, Form form, bool param) {
  // About one sample in eleven (100 of the 1100 wide range) is negative, so both signs reach the
  // kernel.
  const std::vector<double> x = uniform(s.elements(), 3, -100, 1000);
  std::vector<double> y(s.elements());
  const double* d = kIhcpoolDefaults;
  for (auto _ : state) {
    if (param) {
      // ihcpool_params(d) is evaluated inside the timed loop, so its cost is part of each call's
      // time.
      ihcpool_param_process(form, x.data(), 44100.0, s.samples, s.channels,
                            ihcpool_params(d), y.data());
    } else {
      ihcpool_process(form, x.data(), 44100.0, s.samples, s.channels, y.data());
    }
    // Making the pointer escape and then clobbering memory forces the compiler to treat y as read,
    // so the kernel's stores cannot be dropped.
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  per_element(state, s);
}

void register_ihcpool() {
  add_forms("ihcpool", [](benchmark::State& st, Shape s, Form f) {
    bench(st, s, f, false);
  });
  add_forms("ihcpool_param", [](benchmark::State& st, Shape s, Form f) {
    bench(st, s, f, true);
  });
}

Suite suite(register_ihcpool);

}  // namespace
}  // namespace earstage::bench
