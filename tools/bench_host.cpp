// The kernels alone on the inputs that tools/bench_host.m hands to the modules
// from Octave: 441000 samples x 64 channels, output and scratch allocated and
// written once before the timing, so that only the kernel's own work is timed.
// Prints one line per module: its name and the best of `repeats` runs in ms.
//
//   bench_host_kernels [samples channels repeats]
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "kernels/adaptloop.h"
#include "kernels/ihcpool.h"
#include "kernels/phasorfilt.h"
#include "kernels/softsat.h"

namespace {

double best_ms(int repeats, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 441000;
  const int channels = argc > 2 ? std::atoi(argv[2]) : 64;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::size_t n = static_cast<std::size_t>(samples) * channels;

  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(rng);
  std::vector<double> y(n, 0.0);
  std::vector<double> s1(channels), s2(channels), s3(channels);

  std::printf("adaptloop_multi %.3f\n", best_ms(repeats, [&] {
    earstage::adaptloop_multi_process(
        x.data(), samples, channels, 0.99, y.data(),
        earstage::adaptloop_multi_scratch{s1.data()});
  }));
  std::printf("ihcpool %.3f\n", best_ms(repeats, [&] {
    earstage::ihcpool_process(x.data(), 44100.0, samples, channels, y.data(),
                              earstage::ihcpool_scratch{s1.data(), s2.data(),
                                                        s3.data()});
  }));
  std::printf("softsat %.3f\n", best_ms(repeats, [&] {
    earstage::softsat_process(x.data(), samples, channels, y.data());
  }));

  // Order 4, as bench_host.m builds it: every channel's denominator is
  // (1 - p z^-1)^4 for a pole p of radius 0.95, the numerator real.
  const int taps = 5;
  std::vector<double> nr(channels * taps), ni(channels * taps, 0.0);
  std::vector<double> dr(channels * taps), di(channels * taps);
  const double binomial[taps] = {1, -4, 6, -4, 1};
  const double numerator[taps] = {0.01, 0.02, 0.03, 0.02, 0.01};
  for (int c = 0; c < channels; ++c) {
    const std::complex<double> p =
        std::polar(0.95, 3.141592653589793 * (c + 1) / (2.0 * channels + 2.0));
    std::complex<double> power = 1.0;
    for (int k = 0; k < taps; ++k) {
      const std::complex<double> d = binomial[k] * power;
      dr[c + k * channels] = d.real();
      di[c + k * channels] = d.imag();
      nr[c + k * channels] = numerator[k];
      power *= p;
    }
  }
  std::vector<double> yr(static_cast<std::size_t>(samples) * channels, 0.0);
  std::vector<double> wr(taps + 1), wi(taps + 1);
  std::printf("phasorfilt %.3f\n", best_ms(repeats, [&] {
    earstage::phasorfilt_process(yr.data(), x.data(), samples, nr.data(),
                                 ni.data(), taps, dr.data(), di.data(), taps,
                                 wr.data(), wi.data(), channels);
  }));
  return 0;
}
