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
[[gnu::always_inline]] inline T deadtime_step(T x, T oldest, T one, T& window) {
  const T a = window;
  const T y = (one - a) * x;
  window = (a - oldest) + y;
  return y;
}

struct DeadtimeArgs {
  const double* signal;
  std::ptrdiff_t rows, dead;
  int channels;
  double* output;       // zero-filled on entry; also the delay line
  double* accumulator;  // every channel's window sum, 0 on entry
};

// Channels from `first` on in the baseline's lanes.
void deadtime_baseline(const DeadtimeArgs& a, int first);
// Blocks of eight and four channels in AVX2 lanes, the rest in the baseline's.
void deadtime_avx2(const DeadtimeArgs& a);

namespace lanes {

// G vectors of channels, from c0, through rows D .. rows - 1. The window's
// oldest output is read back D rows up before the current row is written.
// Rows go W at a time (W the width of T), each column's W rows one load or
// store turned into rows in registers, as long as the read-back rows lie
// before the current W (or, with D = 0, are the current rows, still 0); the
// rest go a row at a time.
struct DeadtimeLanes {
  typedef DeadtimeArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const T one = broadcast<T>(1.0);
    const std::ptrdiff_t rows = a.rows, dead = a.dead;
    T window[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) window[g] = gather<T>(a.accumulator + c0 + g * W, 1, 0);
    const double* x = a.signal + c0 * rows;
    double* y = a.output + c0 * rows;
    std::ptrdiff_t i = dead;
    if (dead == 0 || dead >= W) {
      for (; i + W <= rows; i += W) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          T in[W], oldest[W], out[W];
          load_rows(x + g * W * rows, rows, i, in);
          load_rows(y + g * W * rows, rows, i - dead, oldest);
#pragma GCC unroll 4
          for (int r = 0; r < W; ++r) out[r] = deadtime_step(in[r], oldest[r], one, window[g]);
          store_rows(out, y + g * W * rows, rows, i);
        }
      }
    }
    for (; i < rows; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const T oldest = gather<T>(y + g * W * rows, rows, i - dead);
        const T out = deadtime_step(gather<T>(x + g * W * rows, rows, i), oldest, one,
                                    window[g]);
        scatter(out, y + g * W * rows, rows, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) scatter(window[g], a.accumulator + c0 + g * W, 1, 0);
  }
};

}  // namespace lanes
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_LANES_H
