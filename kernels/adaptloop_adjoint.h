// The adaptation loop's adjoint (kernels/adjoint.h): the gradients of one
// block of adaptloop_run with respect to its signal, its coefficient and its
// state at the block's start.
#ifndef EARSTAGE_KERNELS_ADAPTLOOP_ADJOINT_H
#define EARSTAGE_KERNELS_ADAPTLOOP_ADJOINT_H

#include <cstddef>

#include "kernels/adaptloop.h"
#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The doubles of scratch that adaptloop_adjoint takes for a block of
// `samples` x `channels`: every channel's states at the starts of stretches
// of the block, which the sweep runs forward again one after the other.
std::ptrdiff_t adaptloop_adjoint_scratch(std::ptrdiff_t samples, int channels);

// The reverse of adaptloop_run(form, coeffs, start, signal, samples,
// channels, ., stride) over one block. With y = x / s and s' = coef * s +
// (1 - coef) * y at every step, it walks the block backwards from the
// gradient at its end:
//   g = grad_output + (1 - coef) * g_s',  grad_signal += g / s,
//   grad_coef += g_s' * (s - y),          g_s = coef * g_s' - g * y / s.
// `grad_state` (kAdaptloopLoopState, one per channel) holds g_s at the
// block's end on entry and at its start on return; `grad_signal` (the
// signal's layout) and `grad_coef` (one per channel) are added into;
// `scratch` holds adaptloop_adjoint_scratch(samples, channels) doubles. The
// loop has no kink: a zero, infinite or NaN state gives what the formulas
// give in plain arithmetic, as the forward does, where the gradient that
// reaches it is not 0 (kernels/adjoint.h). The sweep runs in the form's
// lanes, the same arithmetic in every form. False when the work was stopped,
// the gradients then being unfinished.
bool adaptloop_adjoint(Form form, const AdaptloopCoeffs& coeffs,
                       const StateArrays& start, const double* signal,
                       std::ptrdiff_t samples, int channels,
                       std::ptrdiff_t stride, const double* grad_output,
                       const StateArrays& grad_state, double* grad_signal,
                       double* grad_coef, double* scratch,
                       const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADAPTLOOP_ADJOINT_H
