/*
 * Scales each output gradient by the slope of tanh and adds it to the signal's gradient, in ranges
 * that never overlap, so threads need no lock.
 */
#include "kernels/softsat_adjoint.h"

#include <cmath>
#include <cstddef>

#include "kernels/split.h"

namespace earstage {

namespace {

constexpr Split kSoftsatAdjointSplit{4000, 0};

}  // namespace

bool softsat_adjoint(const double* signal, std::ptrdiff_t elements,
                     const double* grad_output, double* grad_signal,
                     const Work& work) {
  return split_elements(elements, kSoftsatAdjointSplit, work,
                        [&](std::ptrdiff_t from, std::ptrdiff_t count) {
                          for (std::ptrdiff_t k = from; k < from + count; ++k) {
                            // Skipping a zero keeps a NaN signal out of the gradient, since 0 *
                            // NaN is NaN.
                            if (grad_output[k] == 0.0) continue;
                            const double y = std::tanh(signal[k]);
                            grad_signal[k] += grad_output[k] * (1.0 - y * y);
                          }
                        });
}

}  // namespace earstage
