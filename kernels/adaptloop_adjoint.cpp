/*
 * Computes the gradients of one adaptation loop block by cutting its channels into groups and
 * running the backward sweep of the chosen form on each group. The caller sizes the scratch with
 * the first function; the second hands every group its own slices of the scratch, the signal and
 * the gradient arrays. No two groups write the same double, so they may run at once.
 */
#include "kernels/adaptloop_adjoint.h"

#include <cstddef>

#include "kernels/adaptloop_adjoint_lanes.h"
#include "kernels/adjoint.h"
#include "kernels/split.h"

namespace earstage {

namespace {

// The sweep does about twice the forward's work an element, so it pays for
// a thread at about half the forward's size.
constexpr Split kAdaptloopAdjointSplit{60000, 1};

}  // namespace

std::ptrdiff_t adaptloop_adjoint_scratch(std::ptrdiff_t samples, int channels) {
  if (samples <= 0 || channels <= 0) return 0;
  // Rounds up, so that a short last stretch has room too: 600 samples make (600 + 255) / 256 = 3
  // stretches, and 9 channels then take 27 doubles.
  return (samples + kAdaptloopStretch - 1) / kAdaptloopStretch * channels;
}

bool adaptloop_adjoint(Form form, const AdaptloopCoeffs& coeffs,
                       const StateArrays& start, const double* signal,
                       std::ptrdiff_t samples, int channels,
                       std::ptrdiff_t stride, const double* grad_output,
                       const StateArrays& grad_state, double* grad_signal,
                       double* grad_coef, double* scratch, const Work& work) {
  // An empty block ends where it starts, so the state's gradient stays as it came and no pointer
  // is read.
  if (samples <= 0 || channels <= 0) return true;
  const std::ptrdiff_t columns = stride != 0 ? stride : samples,
                       parts = adaptloop_adjoint_scratch(samples, 1);
  return adjoint_split(form, channels, samples, kAdaptloopAdjointSplit, work,
                       [&](int first, int count) {
                         // Signal-shaped arrays move on by whole columns, the scratch by one
                         // channel's stretches, and the per-channel arrays by one double.
                         const std::ptrdiff_t at = first * columns;
                         const AdaptloopAdjointArgs a{
                             signal + at,
                             samples,
                             columns,
                             count,
                             coeffs,
                             start[kAdaptloopLoopState] + first,
                             grad_output + at,
                             grad_state[kAdaptloopLoopState] + first,
                             grad_signal + at,
                             grad_coef + first,
                             scratch + first * parts};
                         run_form<AdaptloopAdjointKernel>(form, a);
                       });
}

}  // namespace earstage
