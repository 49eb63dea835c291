#include "kernels/softsat.h"

#include <cmath>
#include <cstddef>

namespace earstage {

void softsat_process(const double* signal, int samples, int channels,
                     double* output) {
  for (int j = 0; j < channels; ++j) {
    for (int i = 0; i < samples; ++i) {
      const std::ptrdiff_t k =
          i + static_cast<std::ptrdiff_t>(j) * samples;
      output[k] = std::tanh(signal[k]);
    }
  }
}

}  // namespace earstage
