/*
 * Computes the gradients of one filter block in two stages. Groups of channels first sweep
 * independently, each writing its own columns of scratch and its own rows of the coefficient and
 * state gradients. The channels' shares of the signal gradient are then added together over ranges
 * of samples, which needs every share and so starts only after the first stage has finished.
 */
#include "kernels/phasorfilt_adjoint.h"

#include <algorithm>
#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/phasorfilt_adjoint_lanes.h"
#include "kernels/split.h"

namespace earstage {

namespace {

// The sweep does about twice the forward's work a sample.
constexpr Split kPhasorfiltAdjointSplit{25000, 0};

// The sum of the channels' parts: one add an element.
constexpr Split kPhasorfiltSumSplit{100000, 0};

}  // namespace

// Each channel takes two planes of w, delay + samples long, and one column of samples. With
// max_len 3, 100 samples and 2 channels that is (2 * 102 + 100) * 2 = 608 doubles.
std::ptrdiff_t phasorfilt_adjoint_scratch(const PhasorfiltCoeffs& coeffs,
                                          std::ptrdiff_t samples,
                                          int channels) {
  if (samples <= 0 || channels <= 0) return 0;
  return (2 * (coeffs.max_len - 1 + samples) + samples) * channels;
}

bool phasorfilt_adjoint(const PhasorfiltCoeffs& coeffs,
                        const StateArrays& start, const double* signal,
                        std::ptrdiff_t samples, int channels,
                        std::ptrdiff_t stride, const double* grad_output,
                        const StateArrays& grad_state, double* grad_signal,
                        double* grad_num_re, double* grad_num_im,
                        double* grad_den_re, double* grad_den_im,
                        double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  if (stride == 0) stride = samples;
  const Form form = best_form();
  const std::ptrdiff_t delay = coeffs.max_len - 1, room = 2 * (delay + samples);
  // Every channel's part of the signal's gradient, a column each, after the
  // rooms; summed over the channels in their order once all have run.
  double* parts = scratch + room * channels;
  const bool done = adjoint_split(
      form, channels, samples, kPhasorfiltAdjointSplit, work,
      [&](int first, int count) {
        // The sweep adds into its column, so whatever scratch held before must be cleared.
        std::fill_n(parts + first * samples, count * samples, 0.0);
        const PhasorfiltAdjointArgs a{
            phasorfilt_channels(coeffs, first),
            start[kPhasorfiltDelayRe] + first * delay,
            start[kPhasorfiltDelayIm] + first * delay,
            signal,
            samples,
            stride,
            samples,
            count,
            grad_output + first * stride,
            grad_state[kPhasorfiltDelayRe] + first * delay,
            grad_state[kPhasorfiltDelayIm] + first * delay,
            parts + first * samples,
            grad_num_re + first,
            grad_num_im + first,
            grad_den_re + first,
            grad_den_im + first,
            scratch + first * room};
        run_form<PhasorfiltAdjointKernel>(form, a);
      });
  // A stop here leaves grad_signal as it was, though other gradients may already have changed.
  if (!done) return false;
  return split_elements(samples, kPhasorfiltSumSplit, work,
                        [&](std::ptrdiff_t from, std::ptrdiff_t count) {
                          // Each sample adds its channels in ascending order whatever range it
                          // falls in, which keeps the rounding, and so the bits, independent of
                          // the split.
                          for (int c = 0; c < channels; ++c) {
                            const double* part = parts + c * samples;
                            for (std::ptrdiff_t t = from; t < from + count;
                                 ++t) {
                              grad_signal[t] += part[t];
                            }
                          }
                        });
}

}  // namespace earstage
