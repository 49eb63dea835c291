#include "kernels/adaptloop.h"

#include <cstddef>

namespace earstage {

void adaptloop_process(const double* signal, int samples, double coef,
                       double state, double* output, double* final_state) {
  const double complement = 1.0 - coef;
  double s = state;
  for (int i = 0; i < samples; ++i) {
    output[i] = adaptloop_step(signal[i], coef, complement, s);
  }
  *final_state = s;
}

void adaptloop_multi_process(const double* signal, int samples, int channels,
                             double coef, double* output,
                             const adaptloop_multi_scratch& scratch) {
  if (samples <= 0 || channels <= 0) return;
  double* loop_state = scratch.loop_state;
  for (int j = 0; j < channels; ++j) loop_state[j] = 1.0;
  const double complement = 1.0 - coef;
  for (int i = 0; i < samples; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::ptrdiff_t at =
          i + static_cast<std::ptrdiff_t>(j) * samples;
      output[at] = adaptloop_step(signal[at], coef, complement, loop_state[j]);
    }
  }
}

}  // namespace earstage
