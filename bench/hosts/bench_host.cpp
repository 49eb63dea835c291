// The kernels alone on the inputs that bench/hosts/bench_host.m hands to the
// modules from Octave: 441000 samples x 64 channels. Prints one line per
// module: its name, the best of `repeats` runs of the kernel alone (outputs
// allocated and written once before the timing) and the best of `repeats` runs
// of the kernel into freshly allocated, zero-filled outputs (what a call must
// do at least), both in ms.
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
#include "kernels/deadtime.h"
#include "kernels/ihcpool.h"
#include "kernels/logtrack.h"
#include "kernels/phasorfilt.h"
#include "kernels/softsat.h"

namespace {

// A kernel run writing its outputs into out[0], out[1], ...
using Kernel = std::function<void(double* const* out)>;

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

// Prints the kernel alone into `outputs` blocks of `count` doubles that are
// already written, then the kernel into fresh zero-filled blocks, released
// outside the timing.
void report(const char* name, int repeats, int outputs, std::size_t count,
            const Kernel& kernel) {
  std::vector<std::vector<double>> warm(outputs,
                                        std::vector<double>(count, 0.0));
  std::vector<double*> out(outputs);
  for (int k = 0; k < outputs; ++k) out[k] = warm[k].data();
  const double alone = best_ms(repeats, [&] { kernel(out.data()); });
  warm.clear();
  double fresh = 1e300;
  for (int r = 0; r < repeats; ++r) {
    fresh = std::min(fresh, best_ms(1, [&] {
                       for (int k = 0; k < outputs; ++k) {
                         out[k] = new double[count];
                         std::fill(out[k], out[k] + count, 0.0);
                       }
                       kernel(out.data());
                     }));
    for (int k = 0; k < outputs; ++k) delete[] out[k];
  }
  std::printf("%s %.3f %.3f\n", name, alone, fresh);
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

  report("adaptloop_multi", repeats, 1, n, [&](double* const* out) {
    earstage::adaptloop_multi_process(earstage::best_form(), x.data(), samples,
                                      channels, 0.99, out[0]);
  });
  report("ihcpool", repeats, 1, n, [&](double* const* out) {
    earstage::ihcpool_process(earstage::best_form(), x.data(), 44100.0, samples,
                              channels, out[0]);
  });
  report("deadtime", repeats, 1, n, [&](double* const* out) {
    earstage::deadtime_process(earstage::best_form(), x.data(), 44100.0,
                               samples, channels, out[0]);
  });
  report("logtrack", repeats, 2, n, [&](double* const* out) {
    earstage::logtrack_process(earstage::best_form(), x.data(), 44100.0,
                               samples, channels, out[0], out[1]);
  });
  report("softsat", repeats, 1, n, [&](double* const* out) {
    earstage::softsat_process(x.data(), samples, channels, out[0]);
  });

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
  std::vector<double> wr(taps + 1), wi(taps + 1);
  report("phasorfilt", repeats, 1, n, [&](double* const* out) {
    earstage::phasorfilt_process(
        earstage::best_form(), x.data(), samples, nr.data(), ni.data(), taps,
        dr.data(), di.data(), taps, channels, out[0], wr.data(), wi.data());
  });
  return 0;
}
