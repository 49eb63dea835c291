/*
 * Takes the tanh of a block, either in a plain loop over its columns or, on the pool, as one flat
 * run of elements whose ranges each go to that loop as a single column.
 */
#include "kernels/softsat.h"

#include "kernels/split.h"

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

namespace {

// Below 8000 elements a call normally stays on one thread, as 7999 / 4000 is 1.
constexpr Split kSoftsatSplit{4000, 0};

}  // namespace

bool softsat_process(const double* signal, int samples, int channels,
                     double* output, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  // Widened before multiplying: 50000 x 50000 would overflow an int.
  const std::ptrdiff_t elements =
      static_cast<std::ptrdiff_t>(samples) * channels;
  return split_elements(elements, kSoftsatSplit, work,
                        [&](std::ptrdiff_t from, std::ptrdiff_t count) {
                          softsat_run(signal + from, count, 1, output + from);
                        });
}

}  // namespace earstage
