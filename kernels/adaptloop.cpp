#include "kernels/adaptloop.h"

#include <cstddef>

#include "kernels/adaptloop_lanes.h"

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

void adaptloop_multi_baseline(const AdaptloopArgs& a, int first) {
  lanes::baseline_blocks<lanes::AdaptloopLanes>(a, first, a.channels);
}

void adaptloop_multi_process(const double* signal, int samples, int channels,
                             double coef, double* output,
                             const adaptloop_multi_scratch& scratch) {
  adaptloop_multi_process_on(best_form(), signal, samples, channels, coef, output,
                             scratch);
}

void adaptloop_multi_process_on(Form form, const double* signal, int samples,
                                int channels, double coef, double* output,
                                const adaptloop_multi_scratch& scratch) {
  if (samples <= 0 || channels <= 0) return;
  double* loop_state = scratch.loop_state;
  for (int j = 0; j < channels; ++j) loop_state[j] = 1.0;
  const double complement = 1.0 - coef;
  const AdaptloopArgs a{signal, samples, channels, coef, complement, output,
                        loop_state};
  switch (form) {
    case Form::reference:
      break;
    case Form::avx2:
#if defined(EARSTAGE_HAVE_AVX2)
      return adaptloop_multi_avx2(a);
#else
      [[fallthrough]];
#endif
    case Form::baseline:
      return adaptloop_multi_baseline(a, 0);
  }
  // The reference form: samples outer, channels inner.
  for (int i = 0; i < samples; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::ptrdiff_t at =
          i + static_cast<std::ptrdiff_t>(j) * samples;
      output[at] = adaptloop_step(signal[at], coef, complement, loop_state[j]);
    }
  }
}

}  // namespace earstage
