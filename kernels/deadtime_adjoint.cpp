/*
 * Runs the reverse sweep of one dead-time block, splitting its channels into groups. Sizing and
 * sweep use the same per-channel scratch formula, so the scratch must be sized for the same D,
 * samples and channels that the sweep is given.
 */
#include "kernels/deadtime_adjoint.h"

#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/deadtime_adjoint_lanes.h"
#include "kernels/split.h"

namespace earstage {

namespace {

// The sweep does about three times the forward's work an element.
constexpr Split kDeadtimeAdjointSplit{50000, 0};

}  // namespace

std::ptrdiff_t deadtime_adjoint_scratch(const DeadtimeCoeffs& coeffs,
                                        std::ptrdiff_t samples, int channels) {
  // With D = 3, 4 samples and 1 channel there is one stretch of 256 rows: 1 * (3 + 1) + (3 + 256)
  // + 256 + 3 = 522 doubles.
  return samples > 0 && channels > 0
             ? deadtime_adjoint_doubles(coeffs.dead, samples) * channels
             : 0;
}

bool deadtime_adjoint(Form form, const DeadtimeCoeffs& coeffs,
                      const StateArrays& start, const double* signal,
                      std::ptrdiff_t samples, int channels,
                      std::ptrdiff_t stride, const double* grad_output,
                      const StateArrays& grad_state, double* grad_signal,
                      double* scratch, const Work& work) {
  // An empty block leaves grad_state untouched, lead_in included: the end's gradients are already
  // the start's.
  if (samples <= 0 || channels <= 0) return true;
  // The kernel multiplies by the stride as given, so a 0 left in place would put every channel on
  // column 0.
  const std::ptrdiff_t n = samples, columns = stride != 0 ? stride : samples,
                       dead = coeffs.dead;
  return adjoint_split(
      form, channels, n, kDeadtimeAdjointSplit, work,
      [&](int first, int count) {
        const std::ptrdiff_t at = first * columns;
        // Every pointer moves to the group's first channel, since the kernel counts channels from
        // 0; the groups' gradients and scratch never overlap.
        const DeadtimeAdjointArgs a{
            signal + at,
            n,
            columns,
            dead,
            count,
            start[kDeadtimeWindow] + first * dead,
            start[kDeadtimeWindowSum] + first,
            start[kDeadtimeLeadIn] + first,
            grad_output + at,
            grad_state[kDeadtimeWindow] + first * dead,
            grad_state[kDeadtimeWindowSum] + first,
            grad_state[kDeadtimeLeadIn] + first,
            grad_signal + at,
            scratch + first * deadtime_adjoint_doubles(dead, n)};
        run_form<DeadtimeAdjointKernel>(form, a);
      });
}

}  // namespace earstage
