// Complex IIR filter bank: one real signal through nc filters with complex
// coefficients, each channel returning twice the real part of its output.
#ifndef EARSTAGE_KERNELS_PHASORFILT_H
#define EARSTAGE_KERNELS_PHASORFILT_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// Most coefficients a numerator or denominator may have (filter order 6).
constexpr int kPhasorfiltMaxCoefficients = 7;

// A bank of filters over the caller's coefficient planes, which must outlive
// it. Channel c realises (b_c[0] + b_c[1] z^-1 + ...) / (a_c[0] + a_c[1] z^-1
// + ...) in direct form II; coefficient k of channel c is element c + k * bank
// of the planes `num_re`/`num_im` (num_len coefficients) and `den_re`/`den_im`
// (den_len coefficients): one row per channel, column-major.
struct PhasorfiltCoeffs {
  const double *num_re, *num_im;
  int num_len;
  const double *den_re, *den_im;
  int den_len;
  std::ptrdiff_t bank;  // rows of the planes
  int max_len;          // L = max(num_len, den_len), one more than a delay line
};

// The bank of `channels` filters over those planes. Requires
// 1 <= num_len, den_len <= kPhasorfiltMaxCoefficients.
PhasorfiltCoeffs phasorfilt_design(const double* num_re, const double* num_im,
                                   int num_len, const double* den_re,
                                   const double* den_im, int den_len,
                                   int channels);

// Channels first, first + 1, ... of the bank: what a run over a group of
// channels takes, with the group's state and output.
PhasorfiltCoeffs phasorfilt_channels(const PhasorfiltCoeffs& coeffs, int first);

// The state: every channel's delay line, L - 1 complex values s[0 .. L - 2]
// with s[k] = w[t - 1 - k] (w the output of the all-pole part), in the fields
// "delay_re" and "delay_im" of L - 1 rows per channel; all 0 at the start.
enum PhasorfiltStateField { kPhasorfiltDelayRe, kPhasorfiltDelayIm };
StateLayout phasorfilt_state_layout(const PhasorfiltCoeffs& coeffs);

void phasorfilt_start(const PhasorfiltCoeffs& coeffs, const StateArrays& state,
                      int channels);

// Filters `samples` samples of `signal` (shared by every channel; samples <=
// 0: none) through channels 0 .. channels - 1 of the bank, advancing their
// delay lines in `state`. Column c of `output` (twice the real part of
// channel c's output) starts `stride` doubles after column c - 1; a stride of
// 0 means `samples`. The lane forms run several channels per step, each
// channel's delay line in registers. Runs of any lengths continue one another
// exactly, in every form.
void phasorfilt_run(Form form, const PhasorfiltCoeffs& coeffs,
                    const StateArrays& state, const double* signal,
                    std::ptrdiff_t samples, int channels, double* output,
                    std::ptrdiff_t stride = 0);

// The same run on the threads that `work` gives, its channels in groups
// (kernels/split.h), each group in blocks; the outputs' columns are
// `samples` apart. False when the work was stopped: `state` and the outputs
// are then unfinished.
bool phasorfilt_run_split(Form form, const PhasorfiltCoeffs& coeffs,
                          const StateArrays& state, const double* signal,
                          std::ptrdiff_t samples, int channels, double* output,
                          const Work& work);

// One call of phasorfilt: every channel from a cleared delay line, then one
// run over `signal`, in `form`, on the threads that `work` gives, its channels
// in groups (kernels/split.h). `output` (samples x channels, column-major)
// receives the channels' outputs. `state_re`/`state_im` (at least L elements
// each) receive output 2, the last channel's delay line: w[n - 1 - k] at
// element k for k = 0 .. L - 2 and 0 at element L - 1. Nothing is written
// when channels <= 0. False when the work was stopped, the outputs then being
// unfinished.
bool phasorfilt_process(Form form, const double* signal, int samples,
                        const double* num_re, const double* num_im, int num_len,
                        const double* den_re, const double* den_im, int den_len,
                        int channels, double* output, double* state_re,
                        double* state_im, const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_PHASORFILT_H
