// The adaptation loop's block form: several channels' loops advanced per
// step, through the same step as the one-channel loop. Included by
// adaptloop.cpp and adaptloop_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_ADAPTLOOP_LANES_H
#define EARSTAGE_KERNELS_ADAPTLOOP_LANES_H

#include <cstddef>

#include "kernels/adaptloop.h"
#include "kernels/lanes.h"

namespace earstage {

struct AdaptloopArgs {
  const double* signal;
  std::ptrdiff_t rows;
  int channels;
  double coef, complement;
  double* output;
  double* loop_state;  // every channel's starting state
};

// Channels from `first` on in the baseline's lanes.
void adaptloop_multi_baseline(const AdaptloopArgs& a, int first);
// Blocks of eight and four channels in AVX2 lanes, the rest in the baseline's.
void adaptloop_multi_avx2(const AdaptloopArgs& a);

namespace lanes {

// G vectors of channels, from c0, through every sample. The division sits on
// each loop's recursion; G independent vectors overlap their divisions.
struct AdaptloopLanes {
  typedef AdaptloopArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const T coef = broadcast<T>(a.coef), complement = broadcast<T>(a.complement);
    const std::ptrdiff_t rows = a.rows;
    T s[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) s[g] = gather<T>(a.loop_state + c0 + g * W, 1, 0);
    const double* x = a.signal + c0 * rows;
    double* y = a.output + c0 * rows;
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const T out = adaptloop_step(gather<T>(x + g * W * rows, rows, i), coef,
                                     complement, s[g]);
        scatter(out, y + g * W * rows, rows, i);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) scatter(s[g], a.loop_state + c0 + g * W, 1, 0);
  }
};

}  // namespace lanes
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADAPTLOOP_LANES_H
