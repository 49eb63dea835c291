#include "kernels/phasorfilt_adjoint.h"

#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/split.h"

namespace earstage {

namespace {

constexpr int kMax = kPhasorfiltMaxCoefficients;

// The sweep does about twice the forward's work a sample.
constexpr Split kPhasorfiltAdjointSplit{25000, 0};

struct Sweep {
  const PhasorfiltCoeffs& k;
  const StateArrays& start;
  const double* signal;
  std::ptrdiff_t samples, stride;
  const double* grad_output;
  const StateArrays& grad_state;
  double *grad_signal, *gnr, *gni, *gdr, *gdi, *scratch;

  void channel(int c) const {
    const int nb = k.num_len, na = k.den_len, taps = k.taps, delay = taps - 1;
    const std::ptrdiff_t n = samples;
    double br[kMax], bi[kMax], ar[kMax], ai[kMax];
    for (int j = 0; j < nb; ++j) {
      br[j] = k.num_re[c + j * k.bank];
      bi[j] = k.num_im[c + j * k.bank];
    }
    for (int j = 0; j < na; ++j) {
      ar[j] = k.den_re[c + j * k.bank];
      ai[j] = k.den_im[c + j * k.bank];
    }
    const double q = ar[0] * ar[0] + ai[0] * ai[0];
    const double rho = ar[0] / q;
    const double iota = ai[0] / q;
    // w over the block after the delay line at its start: s[k] of sample t
    // is w[delay + t - 1 - k].
    double* wr_all = scratch + static_cast<std::ptrdiff_t>(c) * 2 * (delay + n);
    double* wi_all = wr_all + delay + n;
    const std::ptrdiff_t at0 = static_cast<std::ptrdiff_t>(c) * delay;
    for (int j = 0; j < delay; ++j) {
      wr_all[delay - 1 - j] = start[kPhasorfiltDelayRe][at0 + j];
      wi_all[delay - 1 - j] = start[kPhasorfiltDelayIm][at0 + j];
    }
    // The forward again, in the reference form's arithmetic: the same w.
    const double* x = signal;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
      const double* sr = wr_all + delay + t - 1;  // sr[-m] is s[m]
      const double* si = wi_all + delay + t - 1;
      double wr = x[t];
      double wi = 0.0;
      for (int j = 1; j < na; ++j) {
        wr += si[1 - j] * ai[j] - sr[1 - j] * ar[j];
        wi -= sr[1 - j] * ai[j] + si[1 - j] * ar[j];
      }
      wr_all[delay + t] = wr * rho + wi * iota;
      wi_all[delay + t] = wi * rho - wr * iota;
    }
    // The sweep: G[m] the gradient of s[m] after the sample.
    double gr[kMax] = {}, gi[kMax] = {};
    for (int m = 0; m < delay; ++m) {
      gr[m] = grad_state[kPhasorfiltDelayRe][at0 + m];
      gi[m] = grad_state[kPhasorfiltDelayIm][at0 + m];
    }
    double gbr[kMax] = {}, gbi[kMax] = {}, gar[kMax] = {}, gai[kMax] = {};
    const double* gy_all = grad_output + c * stride;
    double* gx_all = grad_signal + c * stride;
    for (std::ptrdiff_t t = n - 1; t >= 0; --t) {
      const double gy2 = 2.0 * gy_all[t];
      const double w_re = wr_all[delay + t], w_im = wi_all[delay + t];
      const double* sr = wr_all + delay + t - 1;
      const double* si = wi_all + delay + t - 1;
      // y = 2 Re(b0 w + sum b_j s[j - 1]); s'[0] = w, s'[m] = s[m - 1].
      const double gw_re = (delay > 0 ? gr[0] : 0.0) + gy2 * br[0];
      const double gw_im = (delay > 0 ? gi[0] : 0.0) - gy2 * bi[0];
      for (int m = 0; m + 1 < delay; ++m) {
        gr[m] = gr[m + 1];
        gi[m] = gi[m + 1];
      }
      if (delay > 0) gr[delay - 1] = gi[delay - 1] = 0.0;
      if (gy2 != 0.0) {
        gbr[0] += gy2 * w_re;
        gbi[0] -= gy2 * w_im;
        for (int j = 1; j < nb; ++j) {
          gr[j - 1] += gy2 * br[j];
          gi[j - 1] -= gy2 * bi[j];
          gbr[j] += gy2 * sr[1 - j];
          gbi[j] -= gy2 * si[1 - j];
        }
      }
      // w = W / a0, W = x - sum a_j s[j - 1].
      const double gW_re = gw_re * rho - gw_im * iota;
      const double gW_im = gw_re * iota + gw_im * rho;
      if (gW_re == 0.0 && gW_im == 0.0) continue;
      gar[0] -= w_re * gW_re + w_im * gW_im;
      gai[0] -= w_re * gW_im - w_im * gW_re;
      gx_all[t] += gW_re;
      for (int j = 1; j < na; ++j) {
        gr[j - 1] -= ar[j] * gW_re + ai[j] * gW_im;
        gi[j - 1] -= ar[j] * gW_im - ai[j] * gW_re;
        gar[j] -= sr[1 - j] * gW_re + si[1 - j] * gW_im;
        gai[j] -= sr[1 - j] * gW_im - si[1 - j] * gW_re;
      }
    }
    for (int m = 0; m < delay; ++m) {
      grad_state[kPhasorfiltDelayRe][at0 + m] = gr[m];
      grad_state[kPhasorfiltDelayIm][at0 + m] = gi[m];
    }
    for (int j = 0; j < nb; ++j) {
      gnr[c + j * k.bank] += gbr[j];
      gni[c + j * k.bank] += gbi[j];
    }
    for (int j = 0; j < na; ++j) {
      gdr[c + j * k.bank] += gar[j];
      gdi[c + j * k.bank] += gai[j];
    }
  }
};

}  // namespace

std::ptrdiff_t phasorfilt_adjoint_scratch(const PhasorfiltCoeffs& coeffs,
                                          std::ptrdiff_t samples, int channels) {
  if (samples <= 0 || channels <= 0) return 0;
  return 2 * (coeffs.taps - 1 + samples) * channels;
}

bool phasorfilt_adjoint(const PhasorfiltCoeffs& coeffs, const StateArrays& start,
                        const double* signal, std::ptrdiff_t samples, int channels,
                        std::ptrdiff_t stride, const double* grad_output,
                        const StateArrays& grad_state, double* grad_signal, double* grad_num_re,
                        double* grad_num_im, double* grad_den_re, double* grad_den_im,
                        double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const Sweep sweep{coeffs, start, signal, samples, stride != 0 ? stride : samples,
                    grad_output, grad_state, grad_signal, grad_num_re, grad_num_im,
                    grad_den_re, grad_den_im, scratch};
  return adjoint_split(best_form(), channels, samples, kPhasorfiltAdjointSplit, work,
                       [&](int first, int count) {
                         for (int c = first; c < first + count; ++c) sweep.channel(c);
                       });
}

}  // namespace earstage
