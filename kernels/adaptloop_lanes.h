// The adaptation loop's block form: several channels' loops advanced per
// step, through the same step as the one-channel loop. Included by
// adaptloop.cpp and adaptloop_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_ADAPTLOOP_LANES_H
#define EARSTAGE_KERNELS_ADAPTLOOP_LANES_H

#include <cstddef>

#include "kernels/adaptloop.h"
#include "kernels/lanes.h"

namespace earstage {

// A run's arguments, as adaptloop_run takes them.
struct AdaptloopArgs {
  const double* signal;
  std::ptrdiff_t samples, stride;
  int channels;
  AdaptloopCoeffs coeffs;
  double* output;
  double* loop_state;  // every channel's state, advanced in place
};

namespace lanes {

// G vectors of channels, from c0, through every sample. The division sits on
// each loop's recursion; G independent vectors overlap their divisions.
struct AdaptloopLanes {
  typedef AdaptloopArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const T coef = broadcast<T>(a.coeffs.coef);
    const T complement = broadcast<T>(a.coeffs.complement);
    const std::ptrdiff_t n = a.samples, stride = a.stride;
    T s[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
      s[g] = gather<T>(a.loop_state + c0 + g * W, 1, 0);
    const double* x = a.signal + c0 * stride;
    double* y = a.output + c0 * stride;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const T out = adaptloop_step(gather<T>(x + g * W * stride, stride, i),
                                     coef, complement, s[g]);
        scatter(out, y + g * W * stride, stride, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) scatter(s[g], a.loop_state + c0 + g * W, 1, 0);
  }
};

}  // namespace lanes

// The forms of adaptloop_run.
struct AdaptloopKernel : lanes::LaneForms<lanes::AdaptloopLanes> {
  // Samples outer, channels inner, the states in their array.
  static void reference(const AdaptloopArgs& a);
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADAPTLOOP_LANES_H
