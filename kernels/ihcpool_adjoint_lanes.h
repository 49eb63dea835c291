// The transmitter model's reverse step, one piece of code for one channel
// (double) and for a vector of channels, and the block form that runs a block
// backwards on several channels at once. Included by ihcpool_adjoint.cpp and
// ihcpool_adjoint_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_IHCPOOL_ADJOINT_LANES_H
#define EARSTAGE_KERNELS_IHCPOOL_ADJOINT_LANES_H

#include <cstddef>

#include "kernels/ihcpool_adjoint.h"
#include "kernels/ihcpool_lanes.h"
#include "kernels/lanes.h"

namespace earstage {

// The adjoints of one channel's state (or of a lane per channel) and the
// gradients that it gathers for the step's constants.
template <class T>
struct IhcpoolAdjointLane {
  T c, q, w;
  T coeffs[kIhcpoolCoeffGrads];
};

// One forward-Euler step backwards: given the sample `s`, the state before
// the step (c, q, w) and the adjoints of the state after it in `b`, leaves
// in `b` the adjoints of the state before it, adds the step's part of the
// constants' gradients and returns the sample's gradient. The step is that
// of ihcpool_advance, its flows recomputed from the same state.
template <class T>
[[gnu::always_inline]] inline T ihcpool_reverse(const IhcpoolStep<T>& k, T s, T c, T q, T w,
                                                IhcpoolAdjointLane<T>& b) {
  using lanes::select;
  const T sum = s + k.offset;
  const T v = select(sum <= k.zero, k.zero, sum);
  const T den = v + k.half_sat;
  const T gain = k.gdt / den;
  const T kdt = gain * v;
  // The adjoints of the four flows, from the three new values
  // q' = ((q - e) + p) + rep, c' = ((c - u) - lo) + e, w' = (w - p) + u.
  const T e = b.c - b.q;
  const T p = b.q - b.w;
  const T u = b.w - b.c;
  const T lo = -b.c;
  const auto below = q < k.one;
  const T kdt_bar = e * q;
  b.coeffs[kIhcpoolGradGdt] += kdt_bar * (v / den);
  b.coeffs[kIhcpoolGradHalfSat] -= kdt_bar * (kdt / den);
  b.coeffs[kIhcpoolGradYdt] += select(below, b.q * (k.one - q), k.zero);
  b.coeffs[kIhcpoolGradLdt] += lo * c;
  b.coeffs[kIhcpoolGradRdt] += u * c;
  b.coeffs[kIhcpoolGradXdt] += p * w;
  // The drive's derivative where it is not clamped (a NaN sum passes).
  const T s_bar = select(sum <= k.zero, k.zero, kdt_bar * (gain * (k.half_sat / den)));
  b.coeffs[kIhcpoolGradOffset] += s_bar;
  b.q = (b.q + e * kdt) - select(below, b.q * k.ydt, k.zero);
  b.c = (b.c + lo * k.ldt) + u * k.rdt;
  b.w = b.w + p * k.xdt;
  return s_bar;
}

// A reverse run's arguments, as ihcpool_adjoint takes them.
struct IhcpoolAdjointArgs {
  const double* signal;
  std::ptrdiff_t samples, stride;
  int channels;
  IhcpoolCoeffs coeffs;
  const double *cleft, *free_pool, *store;  // the state at the block's start
  const double* grad_output;
  double *grad_cleft, *grad_free_pool, *grad_store;  // the end's, then the start's
  double* grad_signal;                               // added into
  double* grad_coeffs;  // kIhcpoolCoeffGrads rows a channel, summed on; or null
  // The state before every sample: three columns a channel (c, q, w), each
  // `samples` long.
  double* record;
};

namespace lanes {

// G vectors of channels, from c0: the block forwards, keeping the state
// before every sample, then backwards from the end's adjoints.
struct IhcpoolAdjointLanes {
  typedef IhcpoolAdjointArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    constexpr int F = kIhcpoolCoeffGrads;
    const IhcpoolStep<T> k = ihcpool_step_of<T>(a.coeffs);
    const std::ptrdiff_t n = a.samples, stride = a.stride, kept = 3 * n;
    const double* x = a.signal + c0 * stride;
    double* rc = a.record + c0 * kept;
    double* rq = rc + n;
    double* rw = rq + n;
    T c[G], q[G], w[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      c[g] = gather<T>(a.cleft + c0 + g * W, 1, 0);
      q[g] = gather<T>(a.free_pool + c0 + g * W, 1, 0);
      w[g] = gather<T>(a.store + c0 + g * W, 1, 0);
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const std::ptrdiff_t at = g * W * kept;
        scatter(c[g], rc + at, kept, i);
        scatter(q[g], rq + at, kept, i);
        scatter(w[g], rw + at, kept, i);
        ihcpool_advance(k, gather<T>(x + g * W * stride, stride, i), c[g], q[g], w[g]);
      }
    }
    // The constants' gradients go on from the sums that the caller holds, so
    // that a signal in blocks sums them as one block would.
    IhcpoolAdjointLane<T> b[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      b[g].c = gather<T>(a.grad_cleft + c0 + g * W, 1, 0);
      b[g].q = gather<T>(a.grad_free_pool + c0 + g * W, 1, 0);
      b[g].w = gather<T>(a.grad_store + c0 + g * W, 1, 0);
      for (int f = 0; f < F; ++f) {
        b[g].coeffs[f] = a.grad_coeffs ? gather<T>(a.grad_coeffs + (c0 + g * W) * F, F, f) : k.zero;
      }
    }
    const double* dy = a.grad_output + c0 * stride;
    double* dx = a.grad_signal + c0 * stride;
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const std::ptrdiff_t at = g * W * stride, rec = g * W * kept;
        b[g].c += gather<T>(dy + at, stride, i);
        const T s_bar = ihcpool_reverse(k, gather<T>(x + at, stride, i),
                                        gather<T>(rc + rec, kept, i),
                                        gather<T>(rq + rec, kept, i),
                                        gather<T>(rw + rec, kept, i), b[g]);
        scatter(gather<T>(dx + at, stride, i) + s_bar, dx + at, stride, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(b[g].c, a.grad_cleft + c0 + g * W, 1, 0);
      scatter(b[g].q, a.grad_free_pool + c0 + g * W, 1, 0);
      scatter(b[g].w, a.grad_store + c0 + g * W, 1, 0);
      if (a.grad_coeffs == nullptr) continue;
      for (int f = 0; f < F; ++f) scatter(b[g].coeffs[f], a.grad_coeffs + (c0 + g * W) * F, F, f);
    }
  }
};

}  // namespace lanes

// The forms of the reverse run: the lanes, and as the reference the same
// step one channel at a time.
struct IhcpoolAdjointKernel : lanes::LaneForms<lanes::IhcpoolAdjointLanes> {
  static void reference(const IhcpoolAdjointArgs& a) {
    for (int j = 0; j < a.channels; ++j) lanes::IhcpoolAdjointLanes::block<double, 1>(a, j);
  }
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_ADJOINT_LANES_H
