// Complex IIR filter bank: one real signal through nc filters with complex
// coefficients, each channel returning twice the real part of its output.
#ifndef EARSTAGE_KERNELS_PHASORFILT_H
#define EARSTAGE_KERNELS_PHASORFILT_H

#include "kernels/lanes.h"

namespace earstage {

// Most coefficients a numerator or denominator may have (filter order 6).
constexpr int kPhasorfiltMaxCoefficients = 7;

// Filters `signal` (n = `samples` real values) through `channels` filters.
// Channel c realises (b_c[0] + b_c[1] z^-1 + ...) / (a_c[0] + a_c[1] z^-1 + ...)
// in direct form II; coefficient k of channel c is element c + k * channels of
// the planes `num_re`/`num_im` (num_len coefficients) and `den_re`/`den_im`
// (den_len coefficients), i.e. one row per channel, column-major.
//
// `output` (samples x channels, column-major) receives 2 * Re of every
// channel's output. `state_re`/`state_im` (at least L = max(num_len, den_len)
// elements each) are the delay line: every channel starts by clearing
// elements 0 .. L - 1, and after the call elements 0 .. L - 2 hold the last
// channel's delay line, w[n - 1 - k] at element k. Nothing is written when
// channels <= 0; with L = 1 the delay line has no element.
//
// Requires 1 <= num_len, den_len <= kPhasorfiltMaxCoefficients.
void phasorfilt_process(double* output, const double* signal, int samples,
                        const double* num_re, const double* num_im, int num_len,
                        const double* den_re, const double* den_im, int den_len,
                        double* state_re, double* state_im, int channels);

// The same in a given form (which must be available): the lane forms run
// several channels per step over the shared signal, each channel's delay line
// in registers, bit for bit the result of the reference form.
void phasorfilt_process_on(Form form, double* output, const double* signal,
                           int samples, const double* num_re,
                           const double* num_im, int num_len,
                           const double* den_re, const double* den_im,
                           int den_len, double* state_re, double* state_im,
                           int channels);

// The reference form: channel after channel, one sample at a time, the delay
// line shifted in place in `state_re`/`state_im`.
void phasorfilt_reference(double* output, const double* signal, int samples,
                          const double* num_re, const double* num_im, int num_len,
                          const double* den_re, const double* den_im, int den_len,
                          double* state_re, double* state_im, int channels);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_PHASORFILT_H
