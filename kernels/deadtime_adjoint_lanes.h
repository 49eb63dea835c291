// The dead-time stage's reverse block form, one piece of code for one channel
// (double) and for a vector of channels. Included by deadtime_adjoint.cpp and
// deadtime_adjoint_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_DEADTIME_ADJOINT_LANES_H
#define EARSTAGE_KERNELS_DEADTIME_ADJOINT_LANES_H

#include <cstddef>

#include "kernels/deadtime_adjoint.h"
#include "kernels/deadtime_lanes.h"
#include "kernels/lanes.h"

namespace earstage {

// A reverse run's arguments, as deadtime_adjoint takes them.
struct DeadtimeAdjointArgs {
  const double* signal;
  std::ptrdiff_t samples, stride, dead;
  int channels;
  const double *window, *window_sum, *lead_in;  // the state at the block's start
  const double* grad_output;
  double *grad_window, *grad_window_sum, *grad_lead_in;  // the end's, then the start's
  double* grad_signal;                                   // added into
  // Per channel, 2 samples + dead doubles: the window sum before each row,
  // then the window and the block's outputs one after the other (D + samples
  // values: row i's output at D + i, the one it drops at i), which the sweep
  // turns into their gradients.
  double* record;
};

namespace lanes {

// G vectors of channels, from c0: the block forwards with the forward's own
// step, keeping the sums and the outputs, then backwards.
struct DeadtimeAdjointLanes {
  typedef DeadtimeAdjointArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const T one = broadcast<T>(1.0), zero = broadcast<T>(0.0);
    const std::ptrdiff_t n = a.samples, stride = a.stride, dead = a.dead;
    const std::ptrdiff_t kept = 2 * n + dead, head = dead < n ? dead : n;
    const double* x = a.signal + c0 * stride;
    double* sums = a.record + c0 * kept;
    double* z = sums + n;  // the window, then the outputs
    for (int l = 0; l < G * W; ++l) {
      for (std::ptrdiff_t k = 0; k < dead; ++k) z[l * kept + k] = a.window[(c0 + l) * dead + k];
    }
    T sum[G], lead[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      sum[g] = gather<T>(a.window_sum + c0 + g * W, 1, 0);
      lead[g] = gather<T>(a.lead_in + c0 + g * W, 1, 0);
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const T row = broadcast<T>(static_cast<double>(i));
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const std::ptrdiff_t at = g * W * kept;
        scatter(sum[g], sums + at, kept, i);
        const T oldest = dead > 0 ? gather<T>(z + at, kept, i) : zero;
        const T before = sum[g];
        const T out = deadtime_step(gather<T>(x + g * W * stride, stride, i), oldest, one, sum[g]);
        if (i < head) {
          const auto still_dead = row < lead[g];
          scatter(select(still_dead, zero, out), z + at, kept, dead + i);
          sum[g] = select(still_dead, before, sum[g]);
        } else {
          scatter(out, z + at, kept, dead + i);
        }
      }
    }
    // The outputs' gradients in their places; the window's from the rows
    // that drop it, and from the end's window for the last D values.
    for (int l = 0; l < G * W; ++l) {
      double* gz = z + l * kept;
      const double* gw = a.grad_window + (c0 + l) * dead;
      for (std::ptrdiff_t k = 0; k < dead; ++k) gz[k] = 0.0;
      for (std::ptrdiff_t i = 0; i < n; ++i) gz[dead + i] = a.grad_output[(c0 + l) * stride + i];
      for (std::ptrdiff_t k = 0; k < dead; ++k) gz[n + k] += gw[k];
    }
    T gs[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) gs[g] = gather<T>(a.grad_window_sum + c0 + g * W, 1, 0);
    double* dx = a.grad_signal + c0 * stride;
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
      const T row = broadcast<T>(static_cast<double>(i));
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const std::ptrdiff_t at = g * W * kept, column = g * W * stride;
        const T g_out = gather<T>(z + at, kept, dead + i) + gs[g];
        const T s = gather<T>(sums + at, kept, i);
        const T xi = gather<T>(x + column, stride, i);
        T g_x = g_out * (one - s);
        T g_oldest = gs[g];
        T g_sum = gs[g] - g_out * xi;
        if (i < head) {
          // A dead row: its output is 0, its sum passes unchanged.
          const auto still_dead = row < lead[g];
          g_x = select(still_dead, zero, g_x);
          g_oldest = select(still_dead, zero, g_oldest);
          g_sum = select(still_dead, gs[g], g_sum);
        }
        scatter(gather<T>(dx + column, stride, i) + g_x, dx + column, stride, i);
        if (dead > 0) scatter(gather<T>(z + at, kept, i) - g_oldest, z + at, kept, i);
        gs[g] = g_sum;
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(gs[g], a.grad_window_sum + c0 + g * W, 1, 0);
      scatter(zero, a.grad_lead_in + c0 + g * W, 1, 0);
    }
    for (int l = 0; l < G * W; ++l) {
      for (std::ptrdiff_t k = 0; k < dead; ++k) a.grad_window[(c0 + l) * dead + k] = z[l * kept + k];
    }
  }
};

}  // namespace lanes

// The forms of the reverse run: the lanes, and as the reference the same
// step one channel at a time.
struct DeadtimeAdjointKernel : lanes::LaneForms<lanes::DeadtimeAdjointLanes> {
  static void reference(const DeadtimeAdjointArgs& a) {
    for (int j = 0; j < a.channels; ++j) lanes::DeadtimeAdjointLanes::block<double, 1>(a, j);
  }
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_ADJOINT_LANES_H
