// The dead-time stage's adjoint (kernels/adjoint.h): the gradients of one
// block of deadtime_run with respect to its signal and its state at the
// block's start (the window of the last D outputs and its running sum).
//
// Not differentiable, and given no gradient: the sample rate, which sets the
// whole number D of dead samples, and the state's lead_in, the count of dead
// rows still to come. Where a row lies in the dead start its output is 0
// whatever its sample, so its sample's gradient is 0 and its output's
// gradient goes nowhere; the rows after it take the derivative of
// y = (1 - S) x with S the window's sum as the forward has it.
#ifndef EARSTAGE_KERNELS_DEADTIME_ADJOINT_H
#define EARSTAGE_KERNELS_DEADTIME_ADJOINT_H

#include <cstddef>

#include "kernels/deadtime.h"
#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The doubles of scratch that deadtime_adjoint takes for a block of
// `samples` x `channels` with a dead time of `coeffs.dead` samples: every
// channel's window and its sum at every 256th row (every Dth, for a longer
// dead time), from which the sweep runs the block forward again a stretch at
// a time, and the rooms of a stretch.
std::ptrdiff_t deadtime_adjoint_scratch(const DeadtimeCoeffs& coeffs,
                                        std::ptrdiff_t samples, int channels);

// The reverse of deadtime_run(form, coeffs, start, signal, samples, channels,
// ., stride) over one block. With y = (1 - S) x and S' = (S - oldest) + y at
// every live row, oldest being the output D rows before, it walks the block
// backwards from the gradient gS of the sum after each row:
//   g = grad_output + (gradients from the rows that drop it) + gS,
//   grad_signal += g (1 - S),  gS := gS - g x,  g_oldest -= gS (before the
//   step's update).
// `grad_state` (deadtime_state_layout) holds the gradient at the block's end
// on entry (of the window's D outputs, oldest first, and of its sum) and at
// its start on return; its lead_in is set to 0. `grad_signal` (the signal's
// layout) is added into; `scratch` holds deadtime_adjoint_scratch(coeffs,
// samples, channels) doubles. The sweep runs in the form's lanes, the same
// arithmetic in every form. False when the work was stopped, the gradients
// then being unfinished.
bool deadtime_adjoint(Form form, const DeadtimeCoeffs& coeffs,
                      const StateArrays& start, const double* signal,
                      std::ptrdiff_t samples, int channels,
                      std::ptrdiff_t stride, const double* grad_output,
                      const StateArrays& grad_state, double* grad_signal,
                      double* scratch, const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_ADJOINT_H
