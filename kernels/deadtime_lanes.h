// The dead-time stage's step, one piece of code for one channel (double) and
// for a vector of channels, and the block form that runs it on several
// channels at once. Included by deadtime.cpp and deadtime_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_DEADTIME_LANES_H
#define EARSTAGE_KERNELS_DEADTIME_LANES_H

#include <cstddef>

#include "kernels/deadtime.h"
#include "kernels/lanes.h"

namespace earstage {

// One sample: returns y = (1 - a) * x, with a the window sum before the
// sample, and moves the window on by dropping `oldest` and taking y.
template <class T>
[[gnu::always_inline]] inline T deadtime_step(T x, T oldest, T one,
                                              T& window_sum) {
  const T a = window_sum;
  const T y = (one - a) * x;
  window_sum = (a - oldest) + y;
  return y;
}

// A run's arguments. The window itself is brought up to date after the lane
// forms have run (deadtime_run), from the block's outputs.
struct DeadtimeArgs {
  const double* signal;
  std::ptrdiff_t samples, stride, dead;
  int channels;
  double* output;
  // Every channel's last D outputs before the block, oldest first, D rows per
  // channel; null for a start, whose window is all 0 and never read.
  const double* window;
  double* window_sum;     // advanced in place
  const double* lead_in;  // rows of the dead start still to come
};

namespace lanes {

// G vectors of channels, from c0, through every row of the block. Each row i
// drops the output D rows before it: from the window while i < D, from the
// block's own output (read back before row i is written) after that. While a
// lane is in its dead start, its output is 0 and its sum stays. From row D on
// no lane is, and rows go W at a time (W the width of T), each column's W rows
// one load or store turned into rows in registers, as long as the read-back
// rows lie before the current W (or, with D = 0, no row is read back); the
// rest go a row at a time.
struct DeadtimeLanes {
  typedef DeadtimeArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const T one = broadcast<T>(1.0), zero = broadcast<T>(0.0);
    const std::ptrdiff_t n = a.samples, stride = a.stride, dead = a.dead;
    T sum[G], lead[G];
    // The rows at whose start every lane of the block is still dead.
    double all_dead = static_cast<double>(dead);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      sum[g] = gather<T>(a.window_sum + c0 + g * W, 1, 0);
      lead[g] = gather<T>(a.lead_in + c0 + g * W, 1, 0);
      for (int l = 0; l < W; ++l) {
        const double rows = lane(lead[g], l);
        if (!(rows >= all_dead)) all_dead = rows > 0.0 ? rows : 0.0;
      }
    }
    const double* x = a.signal + c0 * stride;
    double* y = a.output + c0 * stride;
    const std::ptrdiff_t head = dead < n ? dead : n;
    std::ptrdiff_t i = 0;
    for (; i < head && static_cast<double>(i) < all_dead; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) scatter(zero, y + g * W * stride, stride, i);
    }
    for (; i < head; ++i) {
      const T row = broadcast<T>(static_cast<double>(i));
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const T oldest =
            a.window ? gather<T>(a.window + (c0 + g * W) * dead, dead, i)
                     : zero;
        const T kept = sum[g];
        const T out = deadtime_step(gather<T>(x + g * W * stride, stride, i),
                                    oldest, one, sum[g]);
        const auto still_dead = row < lead[g];
        scatter(select(still_dead, zero, out), y + g * W * stride, stride, i);
        sum[g] = select(still_dead, kept, sum[g]);
      }
    }
    if (dead == 0 || dead >= W) {
      for (; i + W <= n; i += W) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          T in[W], oldest[W], out[W];
          load_rows(x + g * W * stride, stride, i, in);
          if (dead == 0) {
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r) oldest[r] = zero;
          } else {
            load_rows(y + g * W * stride, stride, i - dead, oldest);
          }
#pragma GCC unroll 4
          for (int r = 0; r < W; ++r)
            out[r] = deadtime_step(in[r], oldest[r], one, sum[g]);
          store_rows(out, y + g * W * stride, stride, i);
        }
      }
    }
    for (; i < n; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const T oldest =
            dead == 0 ? zero : gather<T>(y + g * W * stride, stride, i - dead);
        const T out = deadtime_step(gather<T>(x + g * W * stride, stride, i),
                                    oldest, one, sum[g]);
        scatter(out, y + g * W * stride, stride, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
      scatter(sum[g], a.window_sum + c0 + g * W, 1, 0);
  }
};

}  // namespace lanes

// The forms of deadtime_run.
struct DeadtimeKernel : lanes::LaneForms<lanes::DeadtimeLanes> {
  // Samples outer, channels inner.
  static void reference(const DeadtimeArgs& a);
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_LANES_H
