#include "kernels/logtrack.h"

#include <cmath>
#include <cstddef>

namespace earstage {

void logtrack_process(const double* signal, double fs, int samples,
                      int channels, double* state_out, double* adapted_out,
                      logtrack_scratch scratch) {
  // Each weight is its constant divided by fs (not a product with 1/fs), and
  // none is limited: below 100 Hz p_fall exceeds 1.
  const double p_rise = 1.0 / fs;
  const double p_fall = 100.0 / fs;
  const double q_rise = 10.0 / fs;
  const double q_fall = 7.5 / fs;

  double* state_p = scratch.state_p;
  double* state_q = scratch.state_q;
  // Every comparison below is written so that a NaN operand makes it false
  // and selects the second alternative.
  for (int i = 0; i < samples; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::ptrdiff_t k =
          i + static_cast<std::ptrdiff_t>(j) * samples;
      const double x = signal[k];
      const double p = state_p[j];
      const double q = state_q[j];

      // A zero sample gives L = -inf: both states stay, r = 0.
      const double level = std::log(x) - 3.5;
      const double m1 = level >= p ? level : p;
      const double m2 = q >= level - 1.0 ? q : level - 1.0;
      const double mean = (m1 + m2) * 0.5;
      const double r = x / std::exp(mean);
      const double v = r < 300.0 ? r : 300.0;
      adapted_out[k] = v;

      const double wp = v > m1 ? p_rise : p_fall;
      const double p_new = (1.0 - wp) * m1 + wp * v;
      state_p[j] = p_new;
      const double wq = v > m2 ? q_rise : q_fall;
      const double q_new = (1.0 - wq) * m2 + wq * v;
      state_q[j] = q_new;

      // 5.75 and then 0.025, one after the other: folding them into one
      // constant would round differently.
      const double exponent = ((q_new + p_new) * 5.75) * 0.025;
      state_out[k] = 0.14 * std::pow(10.0, exponent) - 0.15;
    }
  }
}

}  // namespace earstage
