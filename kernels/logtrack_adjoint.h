// The log-domain network's adjoint (kernels/adjoint.h): the gradients of one
// block of logtrack_run with respect to its signal and its two states at the
// block's start. The sample rate, which sets the four step weights, is no
// variable.
//
// The network chooses at every sample: m1 = max(L, p) (L when L >= p),
// m2 = max(q, L - 1) (q when q >= L - 1), the quotient clipped at 300 (the
// clip when r < 300 fails), each state's weight by whether v lies above it.
// The derivative taken is that of the branch chosen, also at a tie: at
// L == p it is L's, at q == L - 1 q's; at v == m1 (or m2), where the new state
// has a kink, the falling weight's; a quotient at or above 300, or NaN, has
// derivative 0. A zero sample (L = -inf) gives the quotient's derivative
// 1 / exp(E) and nothing through L, the derivative from above; a negative
// sample (L NaN) takes m2 = L - 1 with derivative 1 / x, as the comparison
// with a NaN chooses, and its NaN value output turns every gradient that it
// weighs NaN (an output whose gradient is 0 adds nothing, NaN or not).
#ifndef EARSTAGE_KERNELS_LOGTRACK_ADJOINT_H
#define EARSTAGE_KERNELS_LOGTRACK_ADJOINT_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/logtrack.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The doubles of scratch that logtrack_adjoint takes for a block of
// `samples` x `channels`: every channel's two states and two outputs at
// every sample of the block.
std::ptrdiff_t logtrack_adjoint_scratch(std::ptrdiff_t samples, int channels);

// The reverse of logtrack_run(form, coeffs, start, signal, samples, channels,
// ., ., stride) over one block. `grad_value` and `grad_adapted` are the
// gradients of its two outputs (the value 0.14 * 10^(0.14375 (p + q)) - 0.15
// and the adapted sample v), either null for none; `grad_state`
// (logtrack_state_layout) holds the states' gradient at the block's end on
// entry and at its start on return; `grad_signal` (the signal's layout) is
// added into; `scratch` holds logtrack_adjoint_scratch(samples, channels)
// doubles. False when the work was stopped, the gradients then being
// unfinished.
bool logtrack_adjoint(Form form, const LogtrackCoeffs& coeffs,
                      const StateArrays& start, const double* signal,
                      std::ptrdiff_t samples, int channels,
                      std::ptrdiff_t stride, const double* grad_value,
                      const double* grad_adapted, const StateArrays& grad_state,
                      double* grad_signal, double* scratch,
                      const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LOGTRACK_ADJOINT_H
