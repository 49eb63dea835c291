// The transmitter model's time step, one piece of code for one channel
// (double) and for a vector of channels, and the block form that runs it on
// several channels at once. Included by ihcpool.cpp and ihcpool_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_IHCPOOL_LANES_H
#define EARSTAGE_KERNELS_IHCPOOL_LANES_H

#include <cstddef>

#include "kernels/ihcpool.h"
#include "kernels/lanes.h"

namespace earstage {

// Per-call step constants: every rate scaled by the time step once, so that
// the time step keeps a single division. In T, one value per lane.
template <class T>
struct IhcpoolStep {
  T offset, half_sat, gdt, ydt, ldt, rdt, xdt, zero, one;
};

template <class T>
IhcpoolStep<T> ihcpool_lanes_of(const IhcpoolStep<double>& k) {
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

struct IhcpoolArgs {
  const double* signal;
  std::ptrdiff_t rows;
  double* output;
  IhcpoolStep<double> step;
  ihcpool_scratch scratch;  // holds every channel's starting state
  int channels;
};

// Channels from `first` on in the baseline's lanes.
void ihcpool_baseline(const IhcpoolArgs& a, int first);
// Blocks of eight and four channels in AVX2 lanes, the rest in the
// baseline's.
void ihcpool_avx2(const IhcpoolArgs& a);

namespace lanes {

// G vectors of channels, from c0, through every sample; the state is taken
// from the scratch arrays and put back after the last sample.
struct IhcpoolLanes {
  typedef IhcpoolArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const IhcpoolStep<T> k = ihcpool_lanes_of<T>(a.step);
    const std::ptrdiff_t rows = a.rows;
    T c[G], q[G], w[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      c[g] = gather<T>(a.scratch.cleft + c0 + g * W, 1, 0);
      q[g] = gather<T>(a.scratch.free_pool + c0 + g * W, 1, 0);
      w[g] = gather<T>(a.scratch.store + c0 + g * W, 1, 0);
    }
    const double* x = a.signal + c0 * rows;
    double* y = a.output + c0 * rows;
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        ihcpool_advance(k, gather<T>(x + g * W * rows, rows, i), c[g], q[g], w[g]);
        scatter(c[g], y + g * W * rows, rows, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(c[g], a.scratch.cleft + c0 + g * W, 1, 0);
      scatter(q[g], a.scratch.free_pool + c0 + g * W, 1, 0);
      scatter(w[g], a.scratch.store + c0 + g * W, 1, 0);
    }
  }
};

}  // namespace lanes
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_LANES_H
