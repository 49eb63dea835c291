// The arithmetic of a stage at the processor's peak, for the bounds: a given
// number of multiplications and additions per element, in lanes, with nothing
// read or written. Instantiated in bounds_bench.cpp (the baseline's lanes) and
// peak_avx2.cpp (AVX2's, compiled with -mavx2 -mno-fma).
#ifndef EARSTAGE_BENCHMARKS_PEAK_H
#define EARSTAGE_BENCHMARKS_PEAK_H

#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench/kernels/bench.h"
#include "kernels/lanes.h"

namespace earstage::bench {

// MULS multiplications and ADDS additions per element (MULS >= ADDS) as
// products and sums on twelve independent accumulators, enough to keep the
// multipliers and adders busy; the elements split over the kernels' threads
// (split_range). Multiplying by 1 and adding 0 (values the compiler cannot
// see) keeps every accumulator where it started, so no operand is ever
// subnormal.
template <class T, int MULS, int ADDS>
[[gnu::always_inline]] inline void peak_arithmetic(benchmark::State& state,
                                                   std::size_t elements) {
  constexpr int width = lanes::Traits<T>::width, K = 12, U = 4;
  volatile double one = 1.0, zero = 0.0;
  const double one_value = one, zero_value = zero;
  for (auto _ : state) {
    split_range(elements / (width * U),
                [&](std::size_t begin, std::size_t end) {
                  const T m = lanes::broadcast<T>(one_value),
                          c = lanes::broadcast<T>(zero_value);
                  T acc[K];
                  for (int k = 0; k < K; ++k)
                    acc[k] = lanes::broadcast<T>(k + 1.0);
                  for (std::size_t i = begin; i < end; ++i) {
#pragma GCC unroll 256
                    for (int k = 0; k < U * ADDS; ++k)
                      acc[k % K] = acc[k % K] * m + c;
#pragma GCC unroll 64
                    for (int k = 0; k < U * (MULS - ADDS); ++k) {
                      acc[(k * 5) % K] = acc[(k * 5) % K] * m;
                    }
                  }
                  for (int k = 0; k < K; ++k) benchmark::DoNotOptimize(acc[k]);
                });
  }
}

// phasorfilt of order 4 (five numerator and five denominator coefficients),
// per channel and sample: 4 real parts of products (8 multiplications, 8
// additions), 4 complex multiply-subtracts (16, 16), the scaling by the
// reciprocal (4, 2) and the output (3, 2): 31 and 28.
constexpr int kPhasorfiltOrder4Muls = 31, kPhasorfiltOrder4Adds = 28;
void phasorfilt_order4_peak_baseline(benchmark::State& state,
                                     std::size_t elements);
void phasorfilt_order4_peak_avx2(benchmark::State& state, std::size_t elements);

}  // namespace earstage::bench

#endif  // EARSTAGE_BENCHMARKS_PEAK_H
