/*
 * Runs divisive feedback loops over column-major signals, one state value per channel, dividing
 * each sample by the state and smoothing the quotient back into it. The single-signal,
 * multichannel and split entry points all end in adaptloop_run, which hands one argument block to
 * the kernel in the requested form. Since the state is the only memory between calls, a channel's
 * samples must be run in time order.
 */
#include "kernels/adaptloop.h"

#include <cstddef>

#include "kernels/adaptloop_lanes.h"
#include "kernels/split.h"

namespace earstage {

// With coef 0.75, state 1 and a constant input of 4, the first output is 4 and the state becomes
// 1.75; the second output is then about 2.29.
void AdaptloopKernel::reference(const AdaptloopArgs& a) {
  const double coef = a.coeffs.coef, complement = a.coeffs.complement;
  for (std::ptrdiff_t i = 0; i < a.samples; ++i) {
    for (int j = 0; j < a.channels; ++j) {
      const std::ptrdiff_t at = i + j * a.stride;
      a.output[at] =
          adaptloop_step(a.signal[at], coef, complement, a.loop_state[j]);
    }
  }
}

AdaptloopCoeffs adaptloop_design(const AdaptloopParams& params) {
  return {params.coef, 1.0 - params.coef};
}

StateLayout adaptloop_state_layout(const AdaptloopCoeffs&) {
  return {1, {{"loop_state", 1}}};
}

void adaptloop_start(const AdaptloopCoeffs&, const StateArrays& state,
                     int channels) {
  // A start of 1 passes the first sample through unchanged, where 0 would divide by zero.
  for (int j = 0; j < channels; ++j) state[kAdaptloopLoopState][j] = 1.0;
}

void adaptloop_run(Form form, const AdaptloopCoeffs& coeffs,
                   const StateArrays& state, const double* signal,
                   std::ptrdiff_t samples, int channels, double* output,
                   std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  const AdaptloopArgs a{
      signal, samples, stride != 0 ? stride : samples, channels,
      coeffs, output,  state[kAdaptloopLoopState]};
  run_form<AdaptloopKernel>(form, a);
}

void adaptloop_process(const double* signal, int samples, double coef,
                       double state, double* output, double* final_state) {
  // The run updates this copy in place; with no samples it stays equal to `state`, which is what
  // the caller gets back.
  double s = state;
  adaptloop_run(best_form(), adaptloop_design({coef}), StateArrays{{&s}},
                signal, samples, 1, output);
  *final_state = s;
}

namespace {

// Its state is one double a channel.
constexpr Split kAdaptloopSplit{120000, 1};

}  // namespace

bool adaptloop_run_split(Form form, const AdaptloopCoeffs& coeffs,
                         const StateArrays& state, const double* signal,
                         std::ptrdiff_t samples, int channels, double* output,
                         const Work& work) {
  if (samples <= 0) return true;
  const std::ptrdiff_t n = samples;
  return split_state(form, adaptloop_state_layout(coeffs), state, channels, n,
                     kAdaptloopSplit, work,
                     [&](const StateArrays& group, int first, int count,
                         std::ptrdiff_t from, std::ptrdiff_t len) {
                       // With n = 1000, first = 3 and from = 200, the block starts at 3200, sample
                       // 200 of channel 3. The stride stays n, since a block shorter than the
                       // signal still has its columns n apart.
                       const std::ptrdiff_t at = first * n + from;
                       adaptloop_run(form, coeffs, group, signal + at, len,
                                     count, output + at, n);
                     });
}

bool adaptloop_multi_process(Form form, const double* signal, int samples,
                             int channels, double coef, double* output,
                             const Work& work) {
  if (samples <= 0) return true;
  const AdaptloopCoeffs coeffs = adaptloop_design({coef});
  const StateLayout layout = adaptloop_state_layout(coeffs);
  const std::ptrdiff_t n = samples;
  return split_channels(
      form, channels, n, kAdaptloopSplit, work,
      [&](int first, int count, Blocks& blocks) {
        // Made once per channel group, outside the block loop, so each block continues from the
        // state the previous one left instead of restarting at 1.
        TaskState state(layout, count);
        adaptloop_start(coeffs, state, count);
        const double* x = signal + first * n;
        double* y = output + first * n;
        blocks.each([&](std::ptrdiff_t from, std::ptrdiff_t len) {
          adaptloop_run(form, coeffs, state, x + from, len, count, y + from, n);
        });
      });
}

}  // namespace earstage
