#include "kernels/softsat.h"

#include <cmath>
#include <cstddef>

namespace earstage {

void softsat_run(const double* signal, std::ptrdiff_t samples, int channels,
                 double* output, std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  if (stride == 0) stride = samples;
  for (int j = 0; j < channels; ++j) {
    const double* x = signal + j * stride;
    double* y = output + j * stride;
    for (std::ptrdiff_t i = 0; i < samples; ++i) y[i] = std::tanh(x[i]);
  }
}

void softsat_process(const double* signal, int samples, int channels,
                     double* output) {
  softsat_run(signal, samples, channels, output);
}

}  // namespace earstage
