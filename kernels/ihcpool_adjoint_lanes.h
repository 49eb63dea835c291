// The transmitter model's reverse step, one piece of code for one channel
// (double) and for a vector of channels, and the block form that runs a block
// backwards on several channels at once. Included by ihcpool_adjoint.cpp and
// ihcpool_adjoint_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_IHCPOOL_ADJOINT_LANES_H
#define EARSTAGE_KERNELS_IHCPOOL_ADJOINT_LANES_H

#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/ihcpool_adjoint.h"
#include "kernels/ihcpool_lanes.h"
#include "kernels/lanes.h"

namespace earstage {

// Samples of a stretch (IhcpoolAdjointLanes): its states for 2 x 4 lanes
// take 48 kB.
inline constexpr std::ptrdiff_t kIhcpoolStretch = 256;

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
[[gnu::always_inline]] inline T ihcpool_reverse(const IhcpoolStep<T>& k, T s,
                                                T c, T q, T w,
                                                IhcpoolAdjointLane<T>& b) {
  using lanes::select;
  const T sum = s + k.offset;
  const T v = select(sum <= k.zero, k.zero, sum);
  const T den = v + k.half_sat;
  const T gain = k.gdt / den;
  const T kdt = gain * v;
  // kdt = gdt v / (v + B): d/dgdt = v / (v + B) = share, d/dB = -gain share,
  // d/dv = gain (1 - share).
  const T share = v / den;
  // The adjoints of the four flows, from the three new values
  // q' = ((q - e) + p) + rep, c' = ((c - u) - lo) + e, w' = (w - p) + u.
  const T e = b.c - b.q;
  const T p = b.q - b.w;
  const T u = b.w - b.c;
  const T lo = -b.c;
  const auto below = q < k.one;
  // Every product of a gradient with a quantity of the state is carried():
  // a channel whose gradients are 0 stays 0, even through a NaN state.
  const T kdt_bar = carried(e, q);
  b.coeffs[kIhcpoolGradGdt] += carried(kdt_bar, share);
  b.coeffs[kIhcpoolGradHalfSat] -= carried(kdt_bar, gain * share);
  b.coeffs[kIhcpoolGradYdt] += select(below, carried(b.q, k.one - q), k.zero);
  b.coeffs[kIhcpoolGradLdt] += carried(lo, c);
  b.coeffs[kIhcpoolGradRdt] += carried(u, c);
  b.coeffs[kIhcpoolGradXdt] += carried(p, w);
  // The drive's derivative where it is not clamped (a NaN sum passes).
  const T s_bar =
      select(sum <= k.zero, k.zero, carried(kdt_bar, gain * (k.one - share)));
  b.coeffs[kIhcpoolGradOffset] += s_bar;
  b.q = (b.q + carried(e, kdt)) - select(below, b.q * k.ydt, k.zero);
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
  double *grad_cleft, *grad_free_pool,
      *grad_store;      // the end's, then the start's
  double* grad_signal;  // added into
  double* grad_coeffs;  // kIhcpoolCoeffGrads rows a channel, summed on; or null
  // The states at every stretch's start: kIhcpoolStretch samples apart, for
  // each lane group its stretches one after the other, each c, q, w of its
  // lanes.
  double* record;
};

namespace lanes {

// G vectors of channels, from c0: the block forwards once, keeping the
// state at every stretch's start, then stretch after stretch from the last,
// each run forwards again into a room that stays in the cache, keeping the
// state before every sample, and swept backwards.
struct IhcpoolAdjointLanes {
  typedef IhcpoolAdjointArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    constexpr int F = kIhcpoolCoeffGrads;
    constexpr std::ptrdiff_t S = kIhcpoolStretch;
    const IhcpoolStep<T> k = ihcpool_step_of<T>(a.coeffs);
    const std::ptrdiff_t n = a.samples, stride = a.stride,
                         parts = (n + S - 1) / S;
    const double* x = a.signal + c0 * stride;
    // Stretch m's states: 3 G vectors at checkpoints[3 G W m].
    double* checkpoints = a.record + c0 * 3 * parts;
    T c[G], q[G], w[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      c[g] = gather<T>(a.cleft + c0 + g * W, 1, 0);
      q[g] = gather<T>(a.free_pool + c0 + g * W, 1, 0);
      w[g] = gather<T>(a.store + c0 + g * W, 1, 0);
    }
    for (std::ptrdiff_t m = 0; m < parts; ++m) {
      T* kept = reinterpret_cast<T*>(checkpoints + 3 * G * W * m);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        __builtin_memcpy(kept + 3 * g, &c[g], sizeof(T));
        __builtin_memcpy(kept + 3 * g + 1, &q[g], sizeof(T));
        __builtin_memcpy(kept + 3 * g + 2, &w[g], sizeof(T));
      }
      const std::ptrdiff_t end = m + 1 < parts ? (m + 1) * S : n;
      for (std::ptrdiff_t i = m * S; i < end; ++i) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          ihcpool_advance(k, gather<T>(x + g * W * stride, stride, i), c[g],
                          q[g], w[g]);
        }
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
        b[g].coeffs[f] = a.grad_coeffs
                             ? gather<T>(a.grad_coeffs + (c0 + g * W) * F, F, f)
                             : k.zero;
      }
    }
    const double* dy = a.grad_output + c0 * stride;
    double* dx = a.grad_signal + c0 * stride;
    T room[S][3 * G];
    for (std::ptrdiff_t m = parts - 1; m >= 0; --m) {
      const T* kept = reinterpret_cast<const T*>(checkpoints + 3 * G * W * m);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        __builtin_memcpy(&c[g], kept + 3 * g, sizeof(T));
        __builtin_memcpy(&q[g], kept + 3 * g + 1, sizeof(T));
        __builtin_memcpy(&w[g], kept + 3 * g + 2, sizeof(T));
      }
      const std::ptrdiff_t from = m * S,
                           len = (m + 1 < parts ? (m + 1) * S : n) - from;
      for (std::ptrdiff_t t = 0; t < len; ++t) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          room[t][3 * g] = c[g];
          room[t][3 * g + 1] = q[g];
          room[t][3 * g + 2] = w[g];
          ihcpool_advance(k, gather<T>(x + g * W * stride, stride, from + t),
                          c[g], q[g], w[g]);
        }
      }
      for (std::ptrdiff_t t = len - 1; t >= 0; --t) {
        const std::ptrdiff_t i = from + t;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const std::ptrdiff_t at = g * W * stride;
          b[g].c += gather<T>(dy + at, stride, i);
          const T s_bar =
              ihcpool_reverse(k, gather<T>(x + at, stride, i), room[t][3 * g],
                              room[t][3 * g + 1], room[t][3 * g + 2], b[g]);
          scatter(gather<T>(dx + at, stride, i) + s_bar, dx + at, stride, i);
        }
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(b[g].c, a.grad_cleft + c0 + g * W, 1, 0);
      scatter(b[g].q, a.grad_free_pool + c0 + g * W, 1, 0);
      scatter(b[g].w, a.grad_store + c0 + g * W, 1, 0);
      if (a.grad_coeffs == nullptr) continue;
      for (int f = 0; f < F; ++f)
        scatter(b[g].coeffs[f], a.grad_coeffs + (c0 + g * W) * F, F, f);
    }
  }
};

}  // namespace lanes

// The forms of the reverse run: the lanes, and as the reference the same
// step one channel at a time.
struct IhcpoolAdjointKernel : lanes::LaneForms<lanes::IhcpoolAdjointLanes> {
  static void reference(const IhcpoolAdjointArgs& a) {
    for (int j = 0; j < a.channels; ++j)
      lanes::IhcpoolAdjointLanes::block<double, 1>(a, j);
  }
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_ADJOINT_LANES_H
