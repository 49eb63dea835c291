#include "kernels/phasorfilt.h"

#include <algorithm>
#include <cstddef>

#include "kernels/phasorfilt_lanes.h"

namespace earstage {

void phasorfilt_baseline(const PhasorfiltArgs& a, int first) {
  lanes::baseline_blocks<lanes::PhasorfiltLanes>(a, first, a.channels);
}

void phasorfilt_process_on(Form form, double* output, const double* signal,
                           int samples, const double* num_re,
                           const double* num_im, int num_len,
                           const double* den_re, const double* den_im,
                           int den_len, double* state_re, double* state_im,
                           int channels) {
  if (form == Form::reference) {
    return phasorfilt_reference(output, signal, samples, num_re, num_im, num_len,
                                den_re, den_im, den_len, state_re, state_im,
                                channels);
  }
  if (channels <= 0) return;
  const PhasorfiltArgs a{output, signal,   samples,  num_re,   num_im,  num_len,
                         den_re, den_im,   den_len,  state_re, state_im, channels};
#if defined(EARSTAGE_HAVE_AVX2)
  if (form == Form::avx2) return phasorfilt_avx2(a);
#endif
  phasorfilt_baseline(a, 0);
}

void phasorfilt_process(double* output, const double* signal, int samples,
                        const double* num_re, const double* num_im, int num_len,
                        const double* den_re, const double* den_im, int den_len,
                        double* state_re, double* state_im, int channels) {
  phasorfilt_process_on(best_form(), output, signal, samples, num_re, num_im,
                        num_len, den_re, den_im, den_len, state_re, state_im,
                        channels);
}

void phasorfilt_reference(double* output, const double* signal, int samples,
                        const double* num_re, const double* num_im, int num_len,
                        const double* den_re, const double* den_im, int den_len,
                        double* state_re, double* state_im, int channels) {
  const int taps = std::max(num_len, den_len);
  if (channels <= 0) return;
  constexpr int kMax = kPhasorfiltMaxCoefficients;

  for (int c = 0; c < channels; ++c) {
    double br[kMax], bi[kMax], ar[kMax], ai[kMax];
    for (int k = 0; k < num_len; ++k) {
      br[k] = num_re[c + static_cast<std::ptrdiff_t>(k) * channels];
      bi[k] = num_im[c + static_cast<std::ptrdiff_t>(k) * channels];
    }
    for (int k = 0; k < den_len; ++k) {
      ar[k] = den_re[c + static_cast<std::ptrdiff_t>(k) * channels];
      ai[k] = den_im[c + static_cast<std::ptrdiff_t>(k) * channels];
    }
    double* sr = state_re;
    double* si = state_im;
    for (int k = 0; k < taps; ++k) {
      sr[k] = 0.0;
      si[k] = 0.0;
    }
    // 1 / a[0] = rho - i * iota, so the sample loop has no division.
    const double q = ar[0] * ar[0] + ai[0] * ai[0];
    const double rho = ar[0] / q;
    const double iota = ai[0] / q;

    double* y = output + static_cast<std::ptrdiff_t>(c) * samples;
    for (int t = 0; t < samples; ++t) {
      double acc = 0.0;
      for (int k = 1; k < num_len; ++k) {
        acc += br[k] * sr[k - 1] - bi[k] * si[k - 1];
      }
      double wr = signal[t];
      double wi = 0.0;
      for (int k = 1; k < den_len; ++k) {
        // W -= a[k] * s[k - 1], each plane changed by one expression.
        wr += si[k - 1] * ai[k] - sr[k - 1] * ar[k];
        wi -= sr[k - 1] * ai[k] + si[k - 1] * ar[k];
      }
      const double w_re = wr * rho + wi * iota;
      const double w_im = wi * rho - wr * iota;
      y[t] = 2.0 * (br[0] * w_re - bi[0] * w_im + acc);
      if (taps > 1) {
        for (int k = taps - 2; k > 0; --k) {
          sr[k] = sr[k - 1];
          si[k] = si[k - 1];
        }
        sr[0] = w_re;
        si[0] = w_im;
      }
    }
  }
}

}  // namespace earstage
