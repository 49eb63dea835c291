// The level-dependent filter's adjoint (kernels/adjoint.h): the gradients of
// one block of levelchirp_run with respect to its signal, its centre
// frequency and its state at the block's start (the sections' delay lines
// and the level average). The sample rate is no variable (it sets the
// per-call constants and the level's time constant).
//
// Independent signals, each with its own state, are channels here: one
// column a channel, each filtered as levelchirp_run filters one.
//
// The derivatives at the filter's kinks, each the branch's that the forward
// takes: the half-wave rectifier max(y, 0) has derivative 0 where y <= 0 (a
// NaN output passes, derivative 1); |c| in the sections' widths has
// derivative +1 at c = 0, where every section takes half the sample rate as
// its reference, the choice of c > 0; each section's reference point (0 Hz
// or half the sample rate) is held where it is chosen. A NaN sample turns the
// gradients that reach through it NaN.
#ifndef EARSTAGE_KERNELS_LEVELCHIRP_ADJOINT_H
#define EARSTAGE_KERNELS_LEVELCHIRP_ADJOINT_H

#include <cstddef>

#include "kernels/levelchirp.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// levelchirp_run over `channels` independent signals, each from its own
// state (levelchirp_state_layout, one column a channel), advanced in place:
// signal, output and level `samples` x `channels`, columns `stride` doubles
// apart (0: `samples`). One task a channel on the threads that `work` gives;
// every channel's bits are levelchirp_run's. False when the work was
// stopped, some channels then not run.
bool levelchirp_run_channels(const LevelchirpCoeffs& coeffs,
                             const StateArrays& state, const double* signal,
                             std::ptrdiff_t samples, int channels,
                             std::ptrdiff_t stride, double* output,
                             double* level, const Work& work = Work());

// The doubles of scratch that levelchirp_adjoint takes for a block of
// `samples` x `channels`: every channel's state before each sample and the
// sections designed from it (46 doubles a sample).
std::ptrdiff_t levelchirp_adjoint_scratch(std::ptrdiff_t samples, int channels);

// The reverse of levelchirp_run(coeffs, start, signal, samples, ., .) over one
// block of each channel (`params` and `fs` being those of `coeffs`).
// `grad_output` and `grad_level` are the gradients of the filtered signal and
// of the level track in dB (either null for none), in the signal's layout;
// `grad_state` (levelchirp_state_layout, one column a channel) holds the
// state's gradient at the block's end on entry and at its start on return;
// `grad_signal` (the signal's layout) and `grad_fc` (one a channel) are added
// into; `scratch` holds levelchirp_adjoint_scratch(samples, channels)
// doubles. One task a channel on the threads that `work` gives. The sweep
// reads the sections' designs that its re-run of the forward kept, and takes
// the angles' sines and cosines for their derivatives from one sine and one
// cosine a sample by the double-angle formulas, so that a sample costs about
// 15 library calls to the forward's 13. False when the work was stopped, the
// gradients then being unfinished.
bool levelchirp_adjoint(const LevelchirpParams& params, double fs,
                        const StateArrays& start, const double* signal,
                        std::ptrdiff_t samples, int channels,
                        std::ptrdiff_t stride, const double* grad_output,
                        const double* grad_level, const StateArrays& grad_state,
                        double* grad_signal, double* grad_fc, double* scratch,
                        const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LEVELCHIRP_ADJOINT_H
