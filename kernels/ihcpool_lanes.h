// The transmitter model's time step, one piece of code for one channel
// (double) and for a vector of channels, and the block form that runs it on
// several channels at once. Included by ihcpool.cpp and ihcpool_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_IHCPOOL_LANES_H
#define EARSTAGE_KERNELS_IHCPOOL_LANES_H

#include <cstddef>

#include "kernels/ihcpool.h"
#include "kernels/lanes.h"

namespace earstage {

// The step's constants in T, one value per lane (see IhcpoolCoeffs).
template <class T>
struct IhcpoolStep {
  T offset, half_sat, gdt, ydt, ldt, rdt, xdt, zero, one;
};

template <class T>
IhcpoolStep<T> ihcpool_step_of(const IhcpoolCoeffs& k) {
  using lanes::broadcast;
  return {broadcast<T>(k.offset), broadcast<T>(k.half_sat), broadcast<T>(k.gdt),
          broadcast<T>(k.ydt),    broadcast<T>(k.ldt),      broadcast<T>(k.rdt),
          broadcast<T>(k.xdt),    broadcast<T>(0.0),        broadcast<T>(1.0)};
}

// One forward-Euler step of a channel (or of a lane per channel); all four
// flows come from the state before the step.
template <class T>
[[gnu::always_inline]] inline void ihcpool_advance(const IhcpoolStep<T>& k, T s,
                                                   T& c, T& q, T& w) {
  using lanes::select;
  // A NaN sum fails the comparison and passes on unclamped.
  const T sum = s + k.offset;
  const T v = select(sum <= k.zero, k.zero, sum);
  const T kdt = (k.gdt / (v + k.half_sat)) * v;
  // A NaN pool gets no replenishment (the comparison is false).
  const T rep = select(q < k.one, (k.one - q) * k.ydt, k.zero);
  const T e = q * kdt;
  const T lo = c * k.ldt;
  const T u = c * k.rdt;
  const T p = w * k.xdt;
  q = ((q - e) + p) + rep;
  c = ((c - u) - lo) + e;
  w = (w - p) + u;
}

// A run's arguments, as ihcpool_run takes them.
struct IhcpoolArgs {
  const double* signal;
  std::ptrdiff_t samples, stride;
  int channels;
  double* output;
  IhcpoolCoeffs coeffs;
  double *cleft, *free_pool,
      *store;  // every channel's state, advanced in place
};

namespace lanes {

// G vectors of channels, from c0, through every sample; the state is taken
// from its arrays and put back after the last sample.
struct IhcpoolLanes {
  typedef IhcpoolArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const IhcpoolStep<T> k = ihcpool_step_of<T>(a.coeffs);
    const std::ptrdiff_t n = a.samples, stride = a.stride;
    T c[G], q[G], w[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      c[g] = gather<T>(a.cleft + c0 + g * W, 1, 0);
      q[g] = gather<T>(a.free_pool + c0 + g * W, 1, 0);
      w[g] = gather<T>(a.store + c0 + g * W, 1, 0);
    }
    const double* x = a.signal + c0 * stride;
    double* y = a.output + c0 * stride;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        ihcpool_advance(k, gather<T>(x + g * W * stride, stride, i), c[g], q[g],
                        w[g]);
        scatter(c[g], y + g * W * stride, stride, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(c[g], a.cleft + c0 + g * W, 1, 0);
      scatter(q[g], a.free_pool + c0 + g * W, 1, 0);
      scatter(w[g], a.store + c0 + g * W, 1, 0);
    }
  }
};

}  // namespace lanes

// The forms of ihcpool_run.
struct IhcpoolKernel : lanes::LaneForms<lanes::IhcpoolLanes> {
  // Samples outer, channels inner, the state in its arrays.
  static void reference(const IhcpoolArgs& a);
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_LANES_H
