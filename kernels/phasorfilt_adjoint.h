// The complex filter bank's adjoint (kernels/adjoint.h): the gradients of one
// block of phasorfilt_run with respect to the signal, every channel's
// complex coefficients and its delay line at the block's start.
#ifndef EARSTAGE_KERNELS_PHASORFILT_ADJOINT_H
#define EARSTAGE_KERNELS_PHASORFILT_ADJOINT_H

#include <cstddef>

#include "kernels/phasorfilt.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The doubles of scratch that phasorfilt_adjoint takes for a block of
// `samples` over `channels` channels: every channel's all-pole output w over
// the block, after its delay line, and its part of the signal's gradient.
std::ptrdiff_t phasorfilt_adjoint_scratch(const PhasorfiltCoeffs& coeffs,
                                          std::ptrdiff_t samples, int channels);

// The reverse of phasorfilt_run(form, coeffs, start, signal, samples,
// channels, ., stride) over one block. A complex quantity's gradient is
// dL/dRe + i dL/dIm, in two planes. `grad_output` (samples x channels,
// columns `stride` apart) is the gradient of the outputs; `grad_state`
// (delay_re, delay_im) that of the delay lines at the block's end on entry
// and at its start on return. Added into: `grad_signal` (`samples`
// values), the gradient of the signal that every channel shares, its
// channels' parts summed in their order; and the gradient planes of the
// coefficients, in the layout of `coeffs`' planes (`bank`
// rows). The filter is smooth in every input: a leading denominator
// coefficient of 0, or an infinite sample, gives what the formulas give in
// plain arithmetic where the gradient that reaches it is not 0
// (kernels/adjoint.h). False when the work was stopped, the gradients then
// being unfinished.
bool phasorfilt_adjoint(const PhasorfiltCoeffs& coeffs,
                        const StateArrays& start, const double* signal,
                        std::ptrdiff_t samples, int channels,
                        std::ptrdiff_t stride, const double* grad_output,
                        const StateArrays& grad_state, double* grad_signal,
                        double* grad_num_re, double* grad_num_im,
                        double* grad_den_re, double* grad_den_im,
                        double* scratch, const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_PHASORFILT_ADJOINT_H
