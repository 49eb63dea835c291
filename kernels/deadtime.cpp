#include "kernels/deadtime.h"

#include <cmath>
#include <cstddef>

#include "kernels/deadtime_lanes.h"

namespace earstage {

void deadtime_baseline(const DeadtimeArgs& a, int first) {
  lanes::baseline_blocks<lanes::DeadtimeLanes>(a, first, a.channels);
}

void deadtime_process(const double* signal, double fs, int samples,
                      int channels, double* output, deadtime_scratch scratch) {
  deadtime_process_on(best_form(), signal, fs, samples, channels, output, scratch);
}

void deadtime_process_on(Form form, const double* signal, double fs, int samples,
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
  const DeadtimeArgs args{signal, samples, dead, channels, output, accumulator};
  switch (form) {
    case Form::reference:
      break;
    case Form::avx2:
#if defined(EARSTAGE_HAVE_AVX2)
      return deadtime_avx2(args);
#else
      [[fallthrough]];
#endif
    case Form::baseline:
      return deadtime_baseline(args, 0);
  }
  // The reference form: samples outer, channels inner.
  const double one = 1.0;
  for (int i = dead; i < samples; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::ptrdiff_t k =
          i + static_cast<std::ptrdiff_t>(j) * samples;
      // The oldest output leaves the window before this one is written; with
      // D = 0 that is output[k] itself, still 0, so nothing ever leaves.
      output[k] = deadtime_step(signal[k], output[k - dead], one, accumulator[j]);
    }
  }
}

}  // namespace earstage
