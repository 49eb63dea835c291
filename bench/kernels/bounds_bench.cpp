// What bounds each stage: streaming its input and outputs through memory, the
// throughput of its library calls alone on the stage's own arguments, or its
// arithmetic at the processor's peak.
#include <cmath>
#include <cstring>

#include "bench/kernels/bench.h"
#include "bench/kernels/peak.h"
#include "kernels/logtrack.h"

namespace earstage::bench {
namespace {

// Every bound runs on the threads that the kernels' calls take (split_range).
//
// Reads `inputs` arrays and writes `outputs` arrays of samples x channels.
void stream(benchmark::State& state, Shape s, int inputs, int outputs) {
  const std::vector<double> x = uniform(s.elements(), 9, -1, 1);
  std::vector<std::vector<double>> y(outputs,
                                     std::vector<double>(s.elements()));
  for (auto _ : state) {
    split_range(s.elements(), [&](std::size_t begin, std::size_t end) {
      for (int k = 0; k < outputs; ++k) {
        if (inputs > 0) {
          std::memcpy(y[k].data() + begin, x.data() + begin,
                      (end - begin) * sizeof(double));
        } else {
          std::memset(y[k].data() + begin, 0, (end - begin) * sizeof(double));
        }
      }
    });
    benchmark::ClobberMemory();
  }
  per_element(state, s);
}

// Times `calls` over precomputed arguments, one result summed per element;
// on the caller's thread alone for a stage of one channel, which runs there.
template <class Calls>
void libm(benchmark::State& state, Shape s, Calls calls,
          bool one_channel = false) {
  auto range = [&](std::size_t begin, std::size_t end) {
    double sink = 0.0;
    for (std::size_t i = begin; i < end; ++i) sink += calls(i);
    benchmark::DoNotOptimize(sink);
  };
  for (auto _ : state) {
    if (one_channel) {
      range(0, s.elements());
    } else {
      split_range(s.elements(), range);
    }
  }
  per_element(state, s);
}

}  // namespace

void phasorfilt_order4_peak_baseline(benchmark::State& state,
                                     std::size_t elements) {
  peak_arithmetic<lanes::V2, kPhasorfiltOrder4Muls, kPhasorfiltOrder4Adds>(
      state, elements);
}

namespace {

void register_bounds() {
  add("bound/stream_0in_1out",
      [](benchmark::State& st, Shape s) { stream(st, s, 0, 1); });
  add("bound/stream_1in_1out",
      [](benchmark::State& st, Shape s) { stream(st, s, 1, 1); });
  add("bound/stream_1in_2out",
      [](benchmark::State& st, Shape s) { stream(st, s, 1, 2); });
  add("bound/libm_softsat", [](benchmark::State& st, Shape s) {
    const std::vector<double> x = uniform(s.elements(), 8, -3, 3);
    libm(st, s, [&](std::size_t i) { return std::tanh(x[i]); });
  });
  add("bound/libm_logtrack", [](benchmark::State& st, Shape s) {
    // ln of the sample, exp of the mean state, 10 to the scaled state sum, on
    // the stage benchmark's input and the arguments that the stage takes there:
    // recovered from its outputs (exp(mean) = x / v, 10^z = (value + 0.15) /
    // 0.14), each within an ulp or two of the argument itself. After the first
    // few samples the mean stays near 1.07 and z near 0.31.
    const std::vector<double> x = logtrack_input(s);
    std::vector<double> e(s.elements()), z(s.elements());
    logtrack_process(best_form(), x.data(), 44100.0, s.samples, s.channels,
                     z.data(), e.data());
    for (std::size_t i = 0; i < s.elements(); ++i) {
      e[i] = std::log(x[i] / e[i]);
      z[i] = std::log10((z[i] + 0.15) / 0.14);
    }
    libm(st, s, [&](std::size_t i) {
      return std::log(x[i]) + std::exp(e[i]) + std::pow(10.0, z[i]);
    });
  });
  add("bound/arith_phasorfilt_order4", [](benchmark::State& st, Shape s) {
  // In the widest lanes that the kernel's fastest form uses.
#if defined(EARSTAGE_HAVE_AVX2)
    if (best_form() == Form::avx2) {
      phasorfilt_order4_peak_avx2(st, s.elements());
      per_element(st, s);
      return;
    }
#endif
    phasorfilt_order4_peak_baseline(st, s.elements());
    per_element(st, s);
  });
  add("bound/libm_levelchirp", [](benchmark::State& st, Shape s) {
    // Per sample, four sections: exp of the radius term and cos of the two
    // angles (the factor 2^k of an angle is a constant); then log10 of the
    // level.
    const std::vector<double> bw = uniform(s.elements(), 12, 0.01, 0.1);
    const std::vector<double> th = uniform(s.elements(), 13, 0.01, 0.5);
    const std::vector<double> lv = uniform(s.elements(), 14, 1e-4, 1.0);
    libm(
        st, s,
        [&](std::size_t i) {
          double sum = std::log10(lv[i]);
          for (int k = 0; k < 4; ++k) {
            const double d = (1 << k) * 0.001;
            sum += std::exp(-((k + 1) * bw[i])) + std::cos(th[i] + d) +
                   std::cos(th[i] - d);
          }
          return sum;
        },
        true);
  });
}

Suite suite(register_bounds);

}  // namespace
}  // namespace earstage::bench
