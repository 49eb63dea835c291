// The adaptation loop's reverse block form: a block backwards on several
// channels at once, one piece of code for one channel (double) and for a
// vector of channels. Included by adaptloop_adjoint.cpp and
// adaptloop_adjoint_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_ADAPTLOOP_ADJOINT_LANES_H
#define EARSTAGE_KERNELS_ADAPTLOOP_ADJOINT_LANES_H

#include <cstddef>

#include "kernels/adaptloop.h"
#include "kernels/adjoint.h"
#include "kernels/lanes.h"

namespace earstage {

// Samples of a stretch: what its re-run keeps for 2 x 4 lanes takes 48 kB.
inline constexpr std::ptrdiff_t kAdaptloopStretch = 256;

// A reverse run's arguments, as adaptloop_adjoint takes them.
struct AdaptloopAdjointArgs {
  const double* signal;
  std::ptrdiff_t samples, stride;
  int channels;
  AdaptloopCoeffs coeffs;
  const double* start;  // the states at the block's start
  const double* grad_output;
  double* grad_state;   // the end's, then the start's
  double* grad_signal;  // added into
  double* grad_coef;    // one a channel, added into
  // The states at every stretch's start, kAdaptloopStretch samples apart:
  // for each lane group its stretches one after the other, each its lanes'.
  double* record;
};

namespace lanes {

// G vectors of channels, from c0: the block forwards once, keeping the state
// at every stretch's start, then stretch after stretch from the last, each
// run forwards again into a room that stays in the cache and swept
// backwards. The re-run keeps for every sample what the sweep multiplies by:
// 1 / s, y / s and s - y, so that the sweep's own recursion
//   g = grad_output + (1 - coef) g_s',  g_s = coef g_s' - g (y / s)
// has no division on it and the re-run's divisions (the forward's own, and
// 1 / s beside it) overlap across the lanes.
struct AdaptloopAdjointLanes {
  typedef AdaptloopAdjointArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    constexpr std::ptrdiff_t S = kAdaptloopStretch;
    const T coef = broadcast<T>(a.coeffs.coef);
    const T complement = broadcast<T>(a.coeffs.complement);
    const T one = broadcast<T>(1.0);
    const std::ptrdiff_t n = a.samples, stride = a.stride,
                         parts = (n + S - 1) / S;
    const double* x = a.signal + c0 * stride;
    double* checkpoints = a.record + c0 * parts;
    T s[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) s[g] = gather<T>(a.start + c0 + g * W, 1, 0);
    for (std::ptrdiff_t m = 0; m < parts; ++m) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g)
        __builtin_memcpy(checkpoints + (m * G + g) * W, &s[g], sizeof(T));
      const std::ptrdiff_t end = m + 1 < parts ? (m + 1) * S : n;
      for (std::ptrdiff_t i = m * S; i < end; ++i) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          adaptloop_step(gather<T>(x + g * W * stride, stride, i), coef,
                         complement, s[g]);
        }
      }
    }
    T gs[G], gc[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      gs[g] = gather<T>(a.grad_state + c0 + g * W, 1, 0);
      gc[g] = T{};
    }
    const double* gy = a.grad_output + c0 * stride;
    double* gx = a.grad_signal + c0 * stride;
    T room[S][3 * G];
    for (std::ptrdiff_t m = parts - 1; m >= 0; --m) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g)
        __builtin_memcpy(&s[g], checkpoints + (m * G + g) * W, sizeof(T));
      const std::ptrdiff_t from = m * S,
                           len = (m + 1 < parts ? (m + 1) * S : n) - from;
      for (std::ptrdiff_t t = 0; t < len; ++t) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const T state = s[g];
          const T y =
              adaptloop_step(gather<T>(x + g * W * stride, stride, from + t),
                             coef, complement, s[g]);
          const T r = one / state;
          room[t][3 * g] = r;
          room[t][3 * g + 1] = y * r;
          room[t][3 * g + 2] = state - y;
        }
      }
      for (std::ptrdiff_t t = len - 1; t >= 0; --t) {
        const std::ptrdiff_t i = from + t;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const std::ptrdiff_t at = g * W * stride;
          const T grad = gather<T>(gy + at, stride, i) + complement * gs[g];
          gc[g] += carried(gs[g], room[t][3 * g + 2]);
          scatter(gather<T>(gx + at, stride, i) + carried(grad, room[t][3 * g]),
                  gx + at, stride, i);
          gs[g] = coef * gs[g] - carried(grad, room[t][3 * g + 1]);
        }
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(gs[g], a.grad_state + c0 + g * W, 1, 0);
      scatter(gather<T>(a.grad_coef + c0 + g * W, 1, 0) + gc[g],
              a.grad_coef + c0 + g * W, 1, 0);
    }
  }
};

}  // namespace lanes

// The forms of the reverse run: the lanes, and as the reference the same
// sweep one channel at a time.
struct AdaptloopAdjointKernel : lanes::LaneForms<lanes::AdaptloopAdjointLanes> {
  static void reference(const AdaptloopAdjointArgs& a) {
    for (int j = 0; j < a.channels; ++j)
      lanes::AdaptloopAdjointLanes::block<double, 1>(a, j);
  }
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADAPTLOOP_ADJOINT_LANES_H
