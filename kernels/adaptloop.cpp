#include "kernels/adaptloop.h"

#include <cstddef>

#include "kernels/adaptloop_lanes.h"

namespace earstage {

void AdaptloopKernel::reference(const AdaptloopArgs& a) {
  const double coef = a.coeffs.coef, complement = a.coeffs.complement;
  for (std::ptrdiff_t i = 0; i < a.samples; ++i) {
    for (int j = 0; j < a.channels; ++j) {
      const std::ptrdiff_t at = i + j * a.stride;
      a.output[at] = adaptloop_step(a.signal[at], coef, complement, a.loop_state[j]);
    }
  }
}

AdaptloopCoeffs adaptloop_design(const AdaptloopParams& params) {
  return {params.coef, 1.0 - params.coef};
}

StateLayout adaptloop_state_layout(const AdaptloopCoeffs&) {
  return {1, {{"loop_state", 1}}};
}

void adaptloop_start(const AdaptloopCoeffs&, const StateArrays& state, int channels) {
  for (int j = 0; j < channels; ++j) state[kAdaptloopLoopState][j] = 1.0;
}

void adaptloop_run(Form form, const AdaptloopCoeffs& coeffs,
                   const StateArrays& state, const double* signal,
                   std::ptrdiff_t samples, int channels, double* output,
                   std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  const AdaptloopArgs a{signal, samples, stride != 0 ? stride : samples, channels,
                        coeffs, output, state[kAdaptloopLoopState]};
  run_form<AdaptloopKernel>(form, a);
}

void adaptloop_process(const double* signal, int samples, double coef,
                       double state, double* output, double* final_state) {
  double s = state;
  adaptloop_run(best_form(), adaptloop_design({coef}), StateArrays{{&s}}, signal,
                samples, 1, output);
  *final_state = s;
}

void adaptloop_multi_process_on(Form form, const double* signal, int samples,
                                int channels, double coef, double* output) {
  if (samples <= 0) return;
  const AdaptloopCoeffs coeffs = adaptloop_design({coef});
  const std::ptrdiff_t n = samples;
  in_local_groups(adaptloop_state_layout(coeffs), channels,
                  [&](const StateArrays& state, int first, int count) {
                    adaptloop_start(coeffs, state, count);
                    adaptloop_run(form, coeffs, state, signal + first * n, n, count,
                                  output + first * n);
                  });
}

void adaptloop_multi_process(const double* signal, int samples, int channels,
                             double coef, double* output) {
  adaptloop_multi_process_on(best_form(), signal, samples, channels, coef, output);
}

}  // namespace earstage
