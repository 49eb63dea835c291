// Element-wise saturation: the hyperbolic tangent of every element.
#ifndef EARSTAGE_KERNELS_SOFTSAT_H
#define EARSTAGE_KERNELS_SOFTSAT_H

#include <cstddef>

#include "kernels/pool.h"

namespace earstage {

// output[i + j * stride] = tanh(signal[i + j * stride]) for every element of
// a samples x channels column-major block (a stride of 0 means `samples`).
// There is no state: blocks of any split give the whole. Nothing is written
// when either count is 0 or less.
void softsat_run(const double* signal, std::ptrdiff_t samples, int channels,
                 double* output, std::ptrdiff_t stride = 0);

// One call of softsat: output[k] = tanh(signal[k]) for the samples x channels
// elements, on the threads that `work` gives, its elements in ranges
// (kernels/split.h); `output` has the same count and order. False when the
// work was stopped, `output` then being unfinished.
bool softsat_process(const double* signal, int samples, int channels,
                     double* output, const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_SOFTSAT_H
