#include "kernels/deadtime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/deadtime_lanes.h"
#include "kernels/split.h"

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
  return {span < longest ? static_cast<std::ptrdiff_t>(span)
                         : kDeadtimeLongest};
}

StateLayout deadtime_state_layout(const DeadtimeCoeffs& coeffs) {
  return {3, {{"window", coeffs.dead}, {"window_sum", 1}, {"lead_in", 1}}};
}

namespace {

// Elements below which one more thread does not pay (kernels/split.h); the
// state rows of a split follow the dead time.
constexpr std::ptrdiff_t kDeadtimeMinElements = 150000;

// The start of the running sums; the window is another matter.
void start_sums(const DeadtimeCoeffs& coeffs, double* window_sum,
                double* lead_in, int channels) {
  for (int j = 0; j < channels; ++j) {
    window_sum[j] = 0.0;
    lead_in[j] = static_cast<double>(coeffs.dead);
  }
}

DeadtimeArgs args_of(const DeadtimeCoeffs& coeffs, const double* signal,
                     std::ptrdiff_t samples, int channels, double* output,
                     std::ptrdiff_t stride, const double* window,
                     double* window_sum, const double* lead_in) {
  return {signal,      samples,    stride != 0 ? stride : samples,
          coeffs.dead, channels,   output,
          window,      window_sum, lead_in};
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
    lead_in[j] =
        lead > static_cast<double>(n) ? lead - static_cast<double>(n) : 0.0;
  }
}

}  // namespace

void deadtime_start(const DeadtimeCoeffs& coeffs, const StateArrays& state,
                    int channels) {
  if (channels <= 0) return;
  std::fill(state[kDeadtimeWindow],
            state[kDeadtimeWindow] + coeffs.dead * channels, 0.0);
  start_sums(coeffs, state[kDeadtimeWindowSum], state[kDeadtimeLeadIn],
             channels);
}

void deadtime_run(Form form, const DeadtimeCoeffs& coeffs,
                  const StateArrays& state, const double* signal,
                  std::ptrdiff_t samples, int channels, double* output,
                  std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  const DeadtimeArgs a = args_of(
      coeffs, signal, samples, channels, output, stride, state[kDeadtimeWindow],
      state[kDeadtimeWindowSum], state[kDeadtimeLeadIn]);
  run_form<DeadtimeKernel>(form, a);
  keep_window(a, state[kDeadtimeWindow], state[kDeadtimeLeadIn]);
}

bool deadtime_run_split(Form form, const DeadtimeCoeffs& coeffs,
                        const StateArrays& state, const double* signal,
                        std::ptrdiff_t samples, int channels, double* output,
                        const Work& work) {
  if (samples <= 0) return true;
  const std::ptrdiff_t n = samples;
  return split_state(form, deadtime_state_layout(coeffs), state, channels, n,
                     Split{kDeadtimeMinElements, 0}, work,
                     [&](const StateArrays& group, int first, int count,
                         std::ptrdiff_t from, std::ptrdiff_t len) {
                       const std::ptrdiff_t at = first * n + from;
                       deadtime_run(form, coeffs, group, signal + at, len,
                                    count, output + at, n);
                     });
}

bool deadtime_process(Form form, const double* signal, double fs, int samples,
                      int channels, double* output, const Work& work) {
  if (samples <= 0) return true;
  const DeadtimeCoeffs coeffs = deadtime_design(fs);
  const std::ptrdiff_t n = samples;
  const StateLayout layout = deadtime_state_layout(coeffs);
  // A task's channels keep their windows, so that the run can go block by
  // block, unless one window alone is too long for a task's room.
  const bool windowed = coeffs.dead <= kTaskRoom - 2;
  const Split split{kDeadtimeMinElements, windowed ? coeffs.dead + 2 : 2};
  return split_channels(
      form, channels, n, split, work,
      [&](int first, int count, Blocks& blocks) {
        const double* x = signal + first * n;
        double* y = output + first * n;
        if (windowed) {
          TaskState state(layout, count);
          deadtime_start(coeffs, state, count);
          blocks.each([&](std::ptrdiff_t from, std::ptrdiff_t len) {
            deadtime_run(form, coeffs, state, x + from, len, count, y + from,
                         n);
          });
          return;
        }
        // The whole run in one block, which never reads the
        // start's window (all 0), nor is the state after it
        // wanted: no room for a window, however long.
        double window_sum[kLocalChannels], lead_in[kLocalChannels];
        start_sums(coeffs, window_sum, lead_in, count);
        run_form<DeadtimeKernel>(form, args_of(coeffs, x, n, count, y, 0,
                                               nullptr, window_sum, lead_in));
      });
}

}  // namespace earstage
