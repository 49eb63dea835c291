// The complex filter bank's reverse block form: several channels' sweeps a
// step, one channel per lane, the samples outside. Included by
// phasorfilt_adjoint.cpp and phasorfilt_adjoint_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_PHASORFILT_ADJOINT_LANES_H
#define EARSTAGE_KERNELS_PHASORFILT_ADJOINT_LANES_H

#include <cstddef>

#include "kernels/lanes.h"
#include "kernels/phasorfilt.h"
#include "kernels/state.h"

namespace earstage {

// An adjoint's arguments, as phasorfilt_adjoint takes them.
struct PhasorfiltAdjointArgs {
  PhasorfiltCoeffs k;
  const double *start_re, *start_im;
  const double* signal;
  std::ptrdiff_t samples, stride;  // stride: of grad_output's columns
  std::ptrdiff_t part_stride;      // of grad_signal's (one a channel)
  int channels;
  const double* grad_output;
  double *grad_re, *grad_im;  // the delay lines' gradient, in place
  double *grad_signal, *gnr, *gni, *gdr, *gdi, *scratch;
};

namespace lanes {

template <class T>
EARSTAGE_LANES_INLINE T load(const double* at) {
  T r;
  __builtin_memcpy(&r, at, sizeof(T));
  return r;
}

template <class T>
EARSTAGE_LANES_INLINE void store(double* at, const T& v) {
  __builtin_memcpy(at, &v, sizeof(T));
}

// G vectors of channels from c0: the forward again (the reference form's
// arithmetic, so the same w), its all-pole outputs w kept in the scratch
// sample after sample, then the sweep backwards. w of sample t (from
// -delay: the delay line at the block's start) of vector g is at
// ((delay + t) * G + g) * W doubles of the block's room.
struct PhasorfiltAdjointLanes {
  typedef PhasorfiltAdjointArgs Args;
  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width, kMax = kPhasorfiltMaxCoefficients;
    const PhasorfiltCoeffs& k = a.k;
    const int nb = k.num_len, na = k.den_len, delay = k.max_len - 1;
    const std::ptrdiff_t n = a.samples, stride = a.stride;
    const T zero = broadcast<T>(0.0), two = broadcast<T>(2.0);
    T br[kMax][G], bi[kMax][G], ar[kMax][G], ai[kMax][G], rho[G], iota[G];
    for (int g = 0; g < G; ++g) {
      const int c = c0 + g * W;
      for (int m = 0; m < nb; ++m) {
        br[m][g] = gather<T>(k.num_re + c + m * k.bank, 1, 0);
        bi[m][g] = gather<T>(k.num_im + c + m * k.bank, 1, 0);
      }
      for (int m = 0; m < na; ++m) {
        ar[m][g] = gather<T>(k.den_re + c + m * k.bank, 1, 0);
        ai[m][g] = gather<T>(k.den_im + c + m * k.bank, 1, 0);
      }
      const T q = ar[0][g] * ar[0][g] + ai[0][g] * ai[0][g];
      rho[g] = ar[0][g] / q;
      iota[g] = ai[0][g] / q;
    }
    const std::ptrdiff_t room = (delay + n) * G * W;
    double* wr_all =
        a.scratch + static_cast<std::ptrdiff_t>(c0) * 2 * (delay + n);
    double* wi_all = wr_all + room;
    const auto at = [&](std::ptrdiff_t t, int g) {
      return ((delay + t) * G + g) * W;
    };
    for (int g = 0; g < G; ++g) {
      const std::ptrdiff_t line =
          static_cast<std::ptrdiff_t>(c0 + g * W) * delay;
      for (int m = 0; m < delay; ++m) {
        store(wr_all + at(-1 - m, g),
              gather<T>(a.start_re + line + m, delay, 0));
        store(wi_all + at(-1 - m, g),
              gather<T>(a.start_im + line + m, delay, 0));
      }
    }
    for (std::ptrdiff_t t = 0; t < n; ++t) {
      const T xt = broadcast<T>(a.signal[t]);
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
        T wr = xt;
        T wi = zero;
        for (int m = 1; m < na; ++m) {
          const T sr = load<T>(wr_all + at(t - m, g)),
                  si = load<T>(wi_all + at(t - m, g));
          wr += si * ai[m][g] - sr * ar[m][g];
          wi -= sr * ai[m][g] + si * ar[m][g];
        }
        store(wr_all + at(t, g), wr * rho[g] + wi * iota[g]);
        store(wi_all + at(t, g), wi * rho[g] - wr * iota[g]);
      }
    }
    // The sweep: G[m] the gradient of s[m] after the sample. A lane whose
    // incoming gradient is 0 adds nothing (kernels/adjoint.h).
    T gr[kMax][G], gi[kMax][G], gbr[kMax][G], gbi[kMax][G], gar[kMax][G],
        gai[kMax][G];
    for (int g = 0; g < G; ++g) {
      const std::ptrdiff_t line =
          static_cast<std::ptrdiff_t>(c0 + g * W) * delay;
      for (int m = 0; m < kMax; ++m) {
        gr[m][g] = gi[m][g] = gbr[m][g] = gbi[m][g] = gar[m][g] = gai[m][g] =
            zero;
      }
      for (int m = 0; m < delay; ++m) {
        gr[m][g] = gather<T>(a.grad_re + line + m, delay, 0);
        gi[m][g] = gather<T>(a.grad_im + line + m, delay, 0);
      }
    }
    for (std::ptrdiff_t t = n - 1; t >= 0; --t) {
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
        const std::ptrdiff_t column = (c0 + g * W) * stride;
        const T gy2 = two * gather<T>(a.grad_output + column, stride, t);
        const T w_re = load<T>(wr_all + at(t, g)),
                w_im = load<T>(wi_all + at(t, g));
        // y = 2 Re(b0 w + sum b_m s[m - 1]); s'[0] = w, s'[m] = s[m - 1].
        const T gw_re = gr[0][g] + gy2 * br[0][g];
        const T gw_im = gi[0][g] - gy2 * bi[0][g];
        for (int m = 0; m + 1 < delay; ++m) {
          gr[m][g] = gr[m + 1][g];
          gi[m][g] = gi[m + 1][g];
        }
        if (delay > 0) gr[delay - 1][g] = gi[delay - 1][g] = zero;
        const auto used = gy2 != zero;
        gbr[0][g] += select(used, gy2 * w_re, zero);
        gbi[0][g] -= select(used, gy2 * w_im, zero);
        for (int m = 1; m < nb; ++m) {
          gr[m - 1][g] += gy2 * br[m][g];
          gi[m - 1][g] -= gy2 * bi[m][g];
          gbr[m][g] += select(used, gy2 * load<T>(wr_all + at(t - m, g)), zero);
          gbi[m][g] -= select(used, gy2 * load<T>(wi_all + at(t - m, g)), zero);
        }
        // w = W / a0, W = x - sum a_m s[m - 1].
        const T gW_re = gw_re * rho[g] - gw_im * iota[g];
        const T gW_im = gw_re * iota[g] + gw_im * rho[g];
        const auto reached = (gW_re != zero) | (gW_im != zero);
        gar[0][g] -= select(reached, w_re * gW_re + w_im * gW_im, zero);
        gai[0][g] -= select(reached, w_re * gW_im - w_im * gW_re, zero);
        double* part = a.grad_signal + (c0 + g * W) * a.part_stride;
        scatter(gather<T>(part, a.part_stride, t) + gW_re, part, a.part_stride,
                t);
        for (int m = 1; m < na; ++m) {
          const T sr = load<T>(wr_all + at(t - m, g)),
                  si = load<T>(wi_all + at(t - m, g));
          gr[m - 1][g] -= ar[m][g] * gW_re + ai[m][g] * gW_im;
          gi[m - 1][g] -= ar[m][g] * gW_im - ai[m][g] * gW_re;
          gar[m][g] -= select(reached, sr * gW_re + si * gW_im, zero);
          gai[m][g] -= select(reached, sr * gW_im - si * gW_re, zero);
        }
      }
    }
    for (int g = 0; g < G; ++g) {
      const int c = c0 + g * W;
      const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(c) * delay;
      for (int m = 0; m < delay; ++m) {
        scatter(gr[m][g], a.grad_re + line + m, delay, 0);
        scatter(gi[m][g], a.grad_im + line + m, delay, 0);
      }
      const auto add = [&](double* plane, int m, const T& v) {
        scatter(gather<T>(plane + c + m * k.bank, 1, 0) + v,
                plane + c + m * k.bank, 1, 0);
      };
      for (int m = 0; m < nb; ++m) {
        add(a.gnr, m, gbr[m][g]);
        add(a.gni, m, gbi[m][g]);
      }
      for (int m = 0; m < na; ++m) {
        add(a.gdr, m, gar[m][g]);
        add(a.gdi, m, gai[m][g]);
      }
    }
  }
};

}  // namespace lanes

// The forms of the sweep: every form is the lanes' (the sweep has no
// reference of its own; the finite differences check it).
struct PhasorfiltAdjointKernel
    : lanes::LaneForms<lanes::PhasorfiltAdjointLanes> {
  static void reference(const PhasorfiltAdjointArgs& a) { baseline(a); }
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_PHASORFILT_ADJOINT_LANES_H
