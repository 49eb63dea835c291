/*
 * Runs a real signal through a bank of complex recursive filters and writes twice the real part of
 * each result. The whole-signal call builds a view of the coefficients, gives each group of
 * channels its own cleared delay lines and feeds it block by block to phasorfilt_run, which hands
 * over to the kernel in the chosen form. The split run does the same from state the caller owns.
 * Only the delay lines carry over between blocks, so a group's blocks must run in time order.
 */
#include "kernels/phasorfilt.h"

#include <algorithm>
#include <cstddef>

#include "kernels/phasorfilt_lanes.h"
#include "kernels/split.h"

namespace earstage {

// Every sample reads the old delay line twice, for the numerator's tail and for the recursion, and
// only then shifts it. The local arrays hold kMax entries, so neither length may exceed that, and
// both must be at least 1 because element 0 is read unconditionally.
void PhasorfiltKernel::reference(const PhasorfiltArgs& a) {
  constexpr int kMax = kPhasorfiltMaxCoefficients;
  const PhasorfiltCoeffs& k = a.coeffs;
  const int num_len = k.num_len, den_len = k.den_len, max_len = k.max_len;
  for (int c = 0; c < a.channels; ++c) {
    double br[kMax], bi[kMax], ar[kMax], ai[kMax];
    for (int j = 0; j < num_len; ++j) {
      br[j] = k.num_re[c + j * k.bank];
      bi[j] = k.num_im[c + j * k.bank];
    }
    for (int j = 0; j < den_len; ++j) {
      ar[j] = k.den_re[c + j * k.bank];
      ai[j] = k.den_im[c + j * k.bank];
    }
    double* sr = a.delay_re + static_cast<std::ptrdiff_t>(c) * (max_len - 1);
    double* si = a.delay_im + static_cast<std::ptrdiff_t>(c) * (max_len - 1);
    // 1 / a[0] = rho - i * iota, so the sample loop has no division.
    const double q = ar[0] * ar[0] + ai[0] * ai[0];
    // For a[0] = 3 + 4i, q is 25, rho 0.12 and iota 0.16, and 0.12 - 0.16i is 1 / a[0].
    const double rho = ar[0] / q;
    const double iota = ai[0] / q;

    double* y = a.output + c * a.stride;
    for (std::ptrdiff_t t = 0; t < a.samples; ++t) {
      double acc = 0.0;
      // Only the real part of the sum is kept, since the output uses nothing else. Term 0 has to
      // wait until this sample's w is known.
      for (int j = 1; j < num_len; ++j) {
        acc += br[j] * sr[j - 1] - bi[j] * si[j - 1];
      }
      double wr = a.signal[t];
      double wi = 0.0;
      for (int j = 1; j < den_len; ++j) {
        // W -= a[j] * s[j - 1], each plane changed by one expression.
        wr += si[j - 1] * ai[j] - sr[j - 1] * ar[j];
        wi -= sr[j - 1] * ai[j] + si[j - 1] * ar[j];
      }
      const double w_re = wr * rho + wi * iota;
      const double w_im = wi * rho - wr * iota;
      y[t] = 2.0 * (br[0] * w_re - bi[0] * w_im + acc);
      // With one coefficient on each side the delay line has no elements, so even the store to
      // element 0 would land outside it.
      if (max_len > 1) {
        // The shift starts at the oldest entry so that none is overwritten before it is copied:
        // with max_len 4, s[1] goes to s[2], s[0] to s[1], then w enters at s[0].
        for (int j = max_len - 2; j > 0; --j) {
          sr[j] = sr[j - 1];
          si[j] = si[j - 1];
        }
        sr[0] = w_re;
        si[0] = w_im;
      }
    }
  }
}

namespace {

// Elements below which one more thread does not pay (kernels/split.h); the
// state rows of a split follow the coefficients.
constexpr std::ptrdiff_t kPhasorfiltMinElements = 50000;

}  // namespace

PhasorfiltCoeffs phasorfilt_design(const double* num_re, const double* num_im,
                                   int num_len, const double* den_re,
                                   const double* den_im, int den_len,
                                   int channels) {
  return {num_re, num_im,  num_len,  den_re,
          den_im, den_len, channels, std::max(num_len, den_len)};
}

PhasorfiltCoeffs phasorfilt_channels(const PhasorfiltCoeffs& coeffs,
                                     int first) {
  // bank keeps the full row count, as it is the step between coefficients: with 5 channels and
  // first = 2, coefficient 1 of the group's channel 0 is still element 2 + 5 = 7 of the whole
  // plane.
  PhasorfiltCoeffs group = coeffs;
  group.num_re += first;
  group.num_im += first;
  group.den_re += first;
  group.den_im += first;
  return group;
}

StateLayout phasorfilt_state_layout(const PhasorfiltCoeffs& coeffs) {
  const std::ptrdiff_t delay = coeffs.max_len - 1;
  return {2, {{"delay_re", delay}, {"delay_im", delay}}};
}

void phasorfilt_start(const PhasorfiltCoeffs& coeffs, const StateArrays& state,
                      int channels) {
  if (channels <= 0) return;
  const std::ptrdiff_t doubles =
      (coeffs.max_len - 1) * static_cast<std::ptrdiff_t>(channels);
  std::fill(state[kPhasorfiltDelayRe], state[kPhasorfiltDelayRe] + doubles,
            0.0);
  std::fill(state[kPhasorfiltDelayIm], state[kPhasorfiltDelayIm] + doubles,
            0.0);
}

void phasorfilt_run(Form form, const PhasorfiltCoeffs& coeffs,
                    const StateArrays& state, const double* signal,
                    std::ptrdiff_t samples, int channels, double* output,
                    std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  const PhasorfiltArgs a{signal,
                         samples,
                         stride != 0 ? stride : samples,
                         channels,
                         output,
                         coeffs,
                         state[kPhasorfiltDelayRe],
                         state[kPhasorfiltDelayIm]};
  run_form<PhasorfiltKernel>(form, a);
}

bool phasorfilt_process(Form form, const double* signal, int samples,
                        const double* num_re, const double* num_im, int num_len,
                        const double* den_re, const double* den_im, int den_len,
                        int channels, double* output, double* state_re,
                        double* state_im, const Work& work) {
  if (channels <= 0) return true;
  const PhasorfiltCoeffs coeffs = phasorfilt_design(
      num_re, num_im, num_len, den_re, den_im, den_len, channels);
  const std::ptrdiff_t n = samples > 0 ? samples : 0;
  const int delay = coeffs.max_len - 1;
  const StateLayout layout = phasorfilt_state_layout(coeffs);
  const Split split{kPhasorfiltMinElements, layout.rows()};
  return split_channels(
      form, channels, n, split, work,
      [&](int first, int count, Blocks& blocks) {
        TaskState state(layout, count);
        const PhasorfiltCoeffs group = phasorfilt_channels(coeffs, first);
        phasorfilt_start(group, state, count);
        double* y = output + first * n;
        blocks.each([&](std::ptrdiff_t from, std::ptrdiff_t len) {
          // The stride is passed as n because the default of 0 would space the columns by this
          // block's len instead of the whole signal's length.
          phasorfilt_run(form, group, state, signal + from, len, count,
                         y + from, n);
        });
        // Only the group that ends with the last channel goes on to write state_re and state_im.
        if (first + count < channels) return;
        // Output 2: the last channel's delay line, then the element that was
        // cleared and never shifted into.
        const StateArrays& s = state;
        const std::ptrdiff_t last =
            (count - 1) * static_cast<std::ptrdiff_t>(delay);
        std::copy_n(s[kPhasorfiltDelayRe] + last, delay, state_re);
        std::copy_n(s[kPhasorfiltDelayIm] + last, delay, state_im);
        state_re[delay] = 0.0;
        state_im[delay] = 0.0;
      });
}

bool phasorfilt_run_split(Form form, const PhasorfiltCoeffs& coeffs,
                          const StateArrays& state, const double* signal,
                          std::ptrdiff_t samples, int channels, double* output,
                          const Work& work) {
  if (samples <= 0) return true;
  const std::ptrdiff_t n = samples;
  const StateLayout layout = phasorfilt_state_layout(coeffs);
  return split_state(form, layout, state, channels, n,
                     Split{kPhasorfiltMinElements, layout.rows()}, work,
                     [&](const StateArrays& group, int first, int count,
                         std::ptrdiff_t from, std::ptrdiff_t len) {
                       // The signal is shared, so it moves by from alone, while the output also
                       // moves by whole columns of n; group is indexed from the group's own first
                       // channel.
                       phasorfilt_run(form, phasorfilt_channels(coeffs, first),
                                      group, signal + from, len, count,
                                      output + first * n + from, n);
                     });
}

}  // namespace earstage
