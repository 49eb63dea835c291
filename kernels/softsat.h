// Element-wise saturation: the hyperbolic tangent of every element.
#ifndef EARSTAGE_KERNELS_SOFTSAT_H
#define EARSTAGE_KERNELS_SOFTSAT_H

namespace earstage {

// output[i + j * samples] = tanh(signal[i + j * samples]) for every element of
// a samples x channels column-major array; `output` has the same count and
// order. Nothing is written when either count is 0 or less.
void softsat_process(const double* signal, int samples, int channels,
                     double* output);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_SOFTSAT_H
