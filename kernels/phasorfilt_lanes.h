// The filter bank's lane form: W channels advanced together over the shared
// signal, each channel's delay line held in locals (registers) and its
// coefficients gathered once. Included by phasorfilt.cpp (Pack<V2, 2> and
// double) and phasorfilt_avx2.cpp (Pack<V4, 2>) only.
#ifndef EARSTAGE_KERNELS_PHASORFILT_LANES_H
#define EARSTAGE_KERNELS_PHASORFILT_LANES_H

#include <cstddef>
#include <utility>

#include "kernels/lanes.h"
#include "kernels/phasorfilt.h"

namespace earstage {

// The kernel's arguments, as phasorfilt_process takes them.
struct PhasorfiltArgs {
  double* output;
  const double* signal;
  int samples;
  const double *num_re, *num_im;
  int num_len;
  const double *den_re, *den_im;
  int den_len;
  double *state_re, *state_im;
  int channels;
};

// Channels from `first` on in the baseline's lanes.
void phasorfilt_baseline(const PhasorfiltArgs& a, int first);
// Blocks of eight and four channels in AVX2 lanes, the rest in the baseline's.
void phasorfilt_avx2(const PhasorfiltArgs& a);

namespace lanes {

// Channels c0 .. c0 + G * W - 1 (G vectors of W lanes, whose recursions
// overlap) with NB numerator and NA denominator coefficients. Every operation
// is the one-element form's, in its order, lane by lane.
template <class V, int G, int NB, int NA>
void phasorfilt_block(const PhasorfiltArgs& a, int c0) {
  constexpr int W = Traits<V>::width;
  constexpr int L = NB > NA ? NB : NA;
  constexpr int S = L - 1;  // delay elements in use
  const std::ptrdiff_t nc = a.channels;

  V br[G][NB], bi[G][NB], ar[G][NA], ai[G][NA], rho[G], iota[G];
  for (int g = 0; g < G; ++g) {
    for (int l = 0; l < W; ++l) {
      const int c = c0 + g * W + l;
      for (int k = 0; k < NB; ++k) {
        set_lane(br[g][k], l, a.num_re[c + k * nc]);
        set_lane(bi[g][k], l, a.num_im[c + k * nc]);
      }
      for (int k = 0; k < NA; ++k) {
        set_lane(ar[g][k], l, a.den_re[c + k * nc]);
        set_lane(ai[g][k], l, a.den_im[c + k * nc]);
      }
      const double ar0 = lane(ar[g][0], l), ai0 = lane(ai[g][0], l);
      const double q = ar0 * ar0 + ai0 * ai0;
      set_lane(rho[g], l, ar0 / q);
      set_lane(iota[g], l, ai0 / q);
    }
  }

  V sr[G][S > 0 ? S : 1], si[G][S > 0 ? S : 1];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
#pragma GCC unroll 8
    for (int k = 0; k < S; ++k) sr[g][k] = si[g][k] = broadcast<V>(0.0);
  }

  const std::ptrdiff_t n = a.samples;
  double* y = a.output + c0 * n;
  const V zero = broadcast<V>(0.0), two = broadcast<V>(2.0);
  for (std::ptrdiff_t t = 0; t < n; ++t) {
    const V x = broadcast<V>(a.signal[t]);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      V acc = zero;
#pragma GCC unroll 8
      for (int k = 1; k < NB; ++k) acc += br[g][k] * sr[g][k - 1] - bi[g][k] * si[g][k - 1];
      V wr = x;
      V wi = zero;
#pragma GCC unroll 8
      for (int k = 1; k < NA; ++k) {
        wr += si[g][k - 1] * ai[g][k] - sr[g][k - 1] * ar[g][k];
        wi -= sr[g][k - 1] * ai[g][k] + si[g][k - 1] * ar[g][k];
      }
      const V w_re = wr * rho[g] + wi * iota[g];
      const V w_im = wi * rho[g] - wr * iota[g];
      scatter(two * (br[g][0] * w_re - bi[g][0] * w_im + acc), y + g * W * n, n, t);
#pragma GCC unroll 8
      for (int k = S - 1; k > 0; --k) {
        sr[g][k] = sr[g][k - 1];
        si[g][k] = si[g][k - 1];
      }
      if constexpr (S > 0) {
        sr[g][0] = w_re;
        si[g][0] = w_im;
      }
    }
  }

  if (c0 + G * W == a.channels) {
    // The last channel's delay line; element L - 1 was cleared and never
    // shifted into.
    for (int k = 0; k < S; ++k) {
      a.state_re[k] = lane(sr[G - 1][k], W - 1);
      a.state_im[k] = lane(si[G - 1][k], W - 1);
    }
    a.state_re[L - 1] = 0.0;
    a.state_im[L - 1] = 0.0;
  }
}

template <class V, int G, int NB, int... NA>
void phasorfilt_block_den(const PhasorfiltArgs& a, int c0,
                          std::integer_sequence<int, NA...>) {
  ((a.den_len == NA + 1 ? phasorfilt_block<V, G, NB, NA + 1>(a, c0) : void()), ...);
}

template <class V, int G, int... NB>
void phasorfilt_block_num(const PhasorfiltArgs& a, int c0,
                          std::integer_sequence<int, NB...>) {
  using Lengths = std::make_integer_sequence<int, kPhasorfiltMaxCoefficients>;
  ((a.num_len == NB + 1 ? phasorfilt_block_den<V, G, NB + 1>(a, c0, Lengths{})
                        : void()),
   ...);
}

// The block form for lanes::blocks: the lengths picked at run time, the
// block compiled for each pair.
struct PhasorfiltLanes {
  typedef PhasorfiltArgs Args;
  template <class V, int G>
  static void block(const Args& a, int c0) {
    using Lengths = std::make_integer_sequence<int, kPhasorfiltMaxCoefficients>;
    phasorfilt_block_num<V, G>(a, c0, Lengths{});
  }
};

}  // namespace lanes
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_PHASORFILT_LANES_H
