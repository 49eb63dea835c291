#include "kernels/deadtime.h"

#include <cmath>
#include <cstddef>

namespace earstage {

void deadtime_process(const double* signal, double fs, int samples,
                      int channels, double* output, deadtime_scratch scratch) {
  // One millisecond as a product with the double nearest 0.001, not a
  // division by 1000 (fs = 3000 must give exactly 3).
  const double span = std::fabs(fs * 0.001);
  // samples <= trunc(span) exactly when samples <= span, as samples is whole.
  // Testing in double first keeps a NaN, infinite or huge span from ever
  // reaching the int conversion; all of them leave the output zero.
  if (!(span < static_cast<double>(samples))) return;
  const int dead = static_cast<int>(span);

  double* accumulator = scratch.accumulator;
  for (int i = dead; i < samples; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::ptrdiff_t k =
          i + static_cast<std::ptrdiff_t>(j) * samples;
      const double a = accumulator[j];
      const double y = (1.0 - a) * signal[k];
      // The oldest output leaves the window before this one is written; with
      // D = 0 that is output[k] itself, still 0, so nothing ever leaves.
      accumulator[j] = (a - output[k - dead]) + y;
      output[k] = y;
    }
  }
}

}  // namespace earstage
