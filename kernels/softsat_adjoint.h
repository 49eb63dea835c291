// The saturation's adjoint (kernels/adjoint.h): the gradient of softsat with
// respect to its signal. It has no state, so a call takes any number of
// elements at once.
#ifndef EARSTAGE_KERNELS_SOFTSAT_ADJOINT_H
#define EARSTAGE_KERNELS_SOFTSAT_ADJOINT_H

#include <cstddef>

#include "kernels/pool.h"

namespace earstage {

// grad_signal[k] += grad_output[k] * (1 - y * y), y = tanh(signal[k]), for
// the `elements` elements (any order, the same in the three arrays), on the
// threads that `work` gives. Where tanh rounds to +-1 (|x| above about 19)
// the derivative is 0; a NaN element gives a NaN gradient (where its
// output's gradient is not 0). False when the work was stopped.
bool softsat_adjoint(const double* signal, std::ptrdiff_t elements,
                     const double* grad_output, double* grad_signal,
                     const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_SOFTSAT_ADJOINT_H
