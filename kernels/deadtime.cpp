#include "kernels/deadtime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/deadtime_lanes.h"

namespace earstage {

void DeadtimeKernel::reference(const DeadtimeArgs& a) {
  const std::ptrdiff_t dead = a.dead, head = std::min(a.dead, a.samples);
  const double one = 1.0;
  // Rows whose oldest output lies before the block, in the window.
  for (std::ptrdiff_t i = 0; i < head; ++i) {
    for (int j = 0; j < a.channels; ++j) {
      const std::ptrdiff_t at = i + j * a.stride;
      if (static_cast<double>(i) < a.lead_in[j]) {
        a.output[at] = 0.0;
        continue;
      }
      const double oldest = a.window ? a.window[j * dead + i] : 0.0;
      a.output[at] = deadtime_step(a.signal[at], oldest, one, a.window_sum[j]);
    }
  }
  // Rows whose oldest output the block has written, D rows up; with D = 0
  // nothing ever leaves the window.
  for (std::ptrdiff_t i = head; i < a.samples; ++i) {
    for (int j = 0; j < a.channels; ++j) {
      const std::ptrdiff_t at = i + j * a.stride;
      const double oldest = dead > 0 ? a.output[at - dead] : 0.0;
      a.output[at] = deadtime_step(a.signal[at], oldest, one, a.window_sum[j]);
    }
  }
}

DeadtimeCoeffs deadtime_design(double fs) {
  // One millisecond as a product with the double nearest 0.001, not a
  // division by 1000. Testing in double first keeps a NaN, infinite or huge
  // span from ever reaching the integer conversion.
  const double span = std::fabs(fs * 0.001);
  const double longest = static_cast<double>(kDeadtimeLongest);
  return {span < longest ? static_cast<std::ptrdiff_t>(span) : kDeadtimeLongest};
}

StateLayout deadtime_state_layout(const DeadtimeCoeffs& coeffs) {
  return {3, {{"window", coeffs.dead}, {"window_sum", 1}, {"lead_in", 1}}};
}

namespace {

// The start of the running sums; the window is another matter.
void start_sums(const DeadtimeCoeffs& coeffs, double* window_sum, double* lead_in,
                int channels) {
  for (int j = 0; j < channels; ++j) {
    window_sum[j] = 0.0;
    lead_in[j] = static_cast<double>(coeffs.dead);
  }
}

DeadtimeArgs args_of(const DeadtimeCoeffs& coeffs, const double* signal,
                     std::ptrdiff_t samples, int channels, double* output,
                     std::ptrdiff_t stride, const double* window,
                     double* window_sum, const double* lead_in) {
  return {signal, samples, stride != 0 ? stride : samples, coeffs.dead, channels,
          output, window, window_sum, lead_in};
}

// After the block: the last D outputs of the window and the block together,
// and the dead start that is left.
void keep_window(const DeadtimeArgs& a, double* window, double* lead_in) {
  const std::ptrdiff_t dead = a.dead, n = a.samples;
  for (int j = 0; j < a.channels; ++j) {
    double* w = window + j * dead;
    const double* y = a.output + j * a.stride;
    if (n >= dead) {
      std::copy(y + (n - dead), y + n, w);
    } else {
      std::copy(w + n, w + dead, w);
      std::copy(y, y + n, w + (dead - n));
    }
    const double lead = std::min(lead_in[j], static_cast<double>(dead));
    lead_in[j] = lead > static_cast<double>(n) ? lead - static_cast<double>(n) : 0.0;
  }
}

}  // namespace

void deadtime_start(const DeadtimeCoeffs& coeffs, const StateArrays& state,
                    int channels) {
  if (channels <= 0) return;
  std::fill(state[kDeadtimeWindow], state[kDeadtimeWindow] + coeffs.dead * channels,
            0.0);
  start_sums(coeffs, state[kDeadtimeWindowSum], state[kDeadtimeLeadIn], channels);
}

void deadtime_run(Form form, const DeadtimeCoeffs& coeffs, const StateArrays& state,
                  const double* signal, std::ptrdiff_t samples, int channels,
                  double* output, std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  const DeadtimeArgs a =
      args_of(coeffs, signal, samples, channels, output, stride, state[kDeadtimeWindow],
              state[kDeadtimeWindowSum], state[kDeadtimeLeadIn]);
  run_form<DeadtimeKernel>(form, a);
  keep_window(a, state[kDeadtimeWindow], state[kDeadtimeLeadIn]);
}

void deadtime_process_on(Form form, const double* signal, double fs, int samples,
                         int channels, double* output) {
  if (samples <= 0) return;
  const DeadtimeCoeffs coeffs = deadtime_design(fs);
  const std::ptrdiff_t n = samples;
  // The start's window is all 0 and a first block never reads it, nor is
  // the state after the block wanted: the local state leaves it out.
  StateLayout sums = deadtime_state_layout(coeffs);
  sums.fields[kDeadtimeWindow].rows = 0;
  in_local_groups(sums, channels, [&](const StateArrays& state, int first, int count) {
    start_sums(coeffs, state[kDeadtimeWindowSum], state[kDeadtimeLeadIn], count);
    run_form<DeadtimeKernel>(
        form, args_of(coeffs, signal + first * n, n, count, output + first * n, 0,
                      nullptr, state[kDeadtimeWindowSum], state[kDeadtimeLeadIn]));
  });
}

void deadtime_process(const double* signal, double fs, int samples,
                      int channels, double* output) {
  deadtime_process_on(best_form(), signal, fs, samples, channels, output);
}

}  // namespace earstage
