// The filter bank's lane form: W channels advanced together over the shared
// signal, each channel's delay line held in locals (registers) and its
// coefficients gathered once. Included by phasorfilt.cpp (blocks of V2 and of
// double) and phasorfilt_avx2.cpp (blocks of V4) only.
#ifndef EARSTAGE_KERNELS_PHASORFILT_LANES_H
#define EARSTAGE_KERNELS_PHASORFILT_LANES_H

#include <cstddef>
#include <utility>

#include "kernels/lanes.h"
#include "kernels/phasorfilt.h"

namespace earstage {

// A run's arguments, as phasorfilt_run takes them.
struct PhasorfiltArgs {
  const double* signal;
  std::ptrdiff_t samples, stride;
  int channels;
  double* output;
  PhasorfiltCoeffs coeffs;
  double *delay_re, *delay_im;  // L - 1 rows per channel, advanced in place
};

namespace lanes {

// Channels c0 .. c0 + G * W - 1 (G vectors of W lanes, whose recursions
// overlap) with NB numerator and NA denominator coefficients. Every operation
// is the one-element form's, in its order, lane by lane.
template <class V, int G, int NB, int NA>
void phasorfilt_block(const PhasorfiltArgs& a, int c0) {
  constexpr int W = Traits<V>::width;
  constexpr int L = NB > NA ? NB : NA;
  constexpr int S = L - 1;  // delay elements in use
  const PhasorfiltCoeffs& k = a.coeffs;
  const std::ptrdiff_t nc = k.bank;

  V br[G][NB], bi[G][NB], ar[G][NA], ai[G][NA], rho[G], iota[G];
  for (int g = 0; g < G; ++g) {
    for (int l = 0; l < W; ++l) {
      const int c = c0 + g * W + l;
      for (int j = 0; j < NB; ++j) {
        set_lane(br[g][j], l, k.num_re[c + j * nc]);
        set_lane(bi[g][j], l, k.num_im[c + j * nc]);
      }
      for (int j = 0; j < NA; ++j) {
        set_lane(ar[g][j], l, k.den_re[c + j * nc]);
        set_lane(ai[g][j], l, k.den_im[c + j * nc]);
      }
      const double ar0 = lane(ar[g][0], l), ai0 = lane(ai[g][0], l);
      const double q = ar0 * ar0 + ai0 * ai0;
      set_lane(rho[g], l, ar0 / q);
      set_lane(iota[g], l, ai0 / q);
    }
  }

  // Lane l of delay element j: element j of channel c0 + g * W + l's line.
  V sr[G][S > 0 ? S : 1], si[G][S > 0 ? S : 1];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(c0 + g * W) * S;
#pragma GCC unroll 8
    for (int j = 0; j < S; ++j) {
      sr[g][j] = gather<V>(a.delay_re + line + j, S, 0);
      si[g][j] = gather<V>(a.delay_im + line + j, S, 0);
    }
  }

  const std::ptrdiff_t n = a.samples, stride = a.stride;
  const double* signal = a.signal;
  double* y = a.output + c0 * stride;
  const V zero = broadcast<V>(0.0), two = broadcast<V>(2.0);
  for (std::ptrdiff_t t = 0; t < n; ++t) {
    const V x = broadcast<V>(signal[t]);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      V acc = zero;
#pragma GCC unroll 8
      for (int j = 1; j < NB; ++j)
        acc += br[g][j] * sr[g][j - 1] - bi[g][j] * si[g][j - 1];
      V wr = x;
      V wi = zero;
#pragma GCC unroll 8
      for (int j = 1; j < NA; ++j) {
        wr += si[g][j - 1] * ai[g][j] - sr[g][j - 1] * ar[g][j];
        wi -= sr[g][j - 1] * ai[g][j] + si[g][j - 1] * ar[g][j];
      }
      const V w_re = wr * rho[g] + wi * iota[g];
      const V w_im = wi * rho[g] - wr * iota[g];
      scatter(two * (br[g][0] * w_re - bi[g][0] * w_im + acc),
              y + g * W * stride, stride, t);
#pragma GCC unroll 8
      for (int j = S - 1; j > 0; --j) {
        sr[g][j] = sr[g][j - 1];
        si[g][j] = si[g][j - 1];
      }
      if constexpr (S > 0) {
        sr[g][0] = w_re;
        si[g][0] = w_im;
      }
    }
  }

  for (int g = 0; g < G; ++g) {
    const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(c0 + g * W) * S;
#pragma GCC unroll 8
    for (int j = 0; j < S; ++j) {
      scatter(sr[g][j], a.delay_re + line + j, S, 0);
      scatter(si[g][j], a.delay_im + line + j, S, 0);
    }
  }
}

template <class V, int G, int NB, int... NA>
void phasorfilt_block_den(const PhasorfiltArgs& a, int c0,
                          std::integer_sequence<int, NA...>) {
  ((a.coeffs.den_len == NA + 1 ? phasorfilt_block<V, G, NB, NA + 1>(a, c0)
                               : void()),
   ...);
}

template <class V, int G, int... NB>
void phasorfilt_block_num(const PhasorfiltArgs& a, int c0,
                          std::integer_sequence<int, NB...>) {
  using Lengths = std::make_integer_sequence<int, kPhasorfiltMaxCoefficients>;
  ((a.coeffs.num_len == NB + 1
        ? phasorfilt_block_den<V, G, NB + 1>(a, c0, Lengths{})
        : void()),
   ...);
}

// The block form for the chains of blocks: the lengths picked at run time,
// the block compiled for each pair.
struct PhasorfiltLanes {
  typedef PhasorfiltArgs Args;
  template <class V, int G>
  static void block(const Args& a, int c0) {
    using Lengths = std::make_integer_sequence<int, kPhasorfiltMaxCoefficients>;
    phasorfilt_block_num<V, G>(a, c0, Lengths{});
  }
};

}  // namespace lanes

// The forms of phasorfilt_run.
struct PhasorfiltKernel : lanes::LaneForms<lanes::PhasorfiltLanes> {
  // Channel after channel, one sample at a time, the delay line shifted in
  // place in the state.
  static void reference(const PhasorfiltArgs& a);
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_PHASORFILT_LANES_H
