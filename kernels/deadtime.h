// Refractory dead time: every channel's output sample is its input sample
// scaled by the chance that the channel is not still dead from its own output
// in the preceding D samples, D being one millisecond of samples:
//
//   y(i) = x(i) * (1 - (y(i - D) + ... + y(i - 1))),
//
// and the first D outputs of a signal are 0 (its dead start).
#ifndef EARSTAGE_KERNELS_DEADTIME_H
#define EARSTAGE_KERNELS_DEADTIME_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The longest dead time, in samples: the largest row count that a module
// takes, so that a longer one leaves any such signal all dead.
inline constexpr std::ptrdiff_t kDeadtimeLongest = 2147483647;

struct DeadtimeCoeffs {
  std::ptrdiff_t dead;  // D
};

// D = |fs * 0.001| truncated toward zero (fs in hertz; the product with the
// double nearest one thousandth, so that fs = 3000 gives exactly 3); any |fs|
// below 1000 Hz gives 0, which keeps every earlier output in the window. A
// rate whose D is not finite or exceeds kDeadtimeLongest gives
// kDeadtimeLongest.
DeadtimeCoeffs deadtime_design(double fs);

// The state, per channel: "window" (D rows: the last D outputs, oldest
// first), "window_sum" (one row: their sum, as the running sum carries it)
// and "lead_in" (one row: the rows of the dead start still to come, a whole
// number from 0 to D; D at the start).
enum DeadtimeStateField {
  kDeadtimeWindow,
  kDeadtimeWindowSum,
  kDeadtimeLeadIn
};
StateLayout deadtime_state_layout(const DeadtimeCoeffs& coeffs);

// Sets channels 0 .. channels - 1 of `state` to the start: an empty window and
// the whole dead start to come.
void deadtime_start(const DeadtimeCoeffs& coeffs, const StateArrays& state,
                    int channels);

// Advances every channel of `state` over `samples` samples of `signal`
// (samples <= 0: none), writing every output sample, 0 in the dead start.
// Column j of `signal` and of `output` starts `stride` doubles after column
// j - 1; a stride of 0 means `samples`. Runs of any lengths, shorter than D or
// ending inside the dead time, continue one another exactly, in every form.
void deadtime_run(Form form, const DeadtimeCoeffs& coeffs,
                  const StateArrays& state, const double* signal,
                  std::ptrdiff_t samples, int channels, double* output,
                  std::ptrdiff_t stride = 0);

// The same run on the threads that `work` gives, its channels in groups
// (kernels/split.h), each group in blocks; the outputs' columns are
// `samples` apart. False when the work was stopped: `state` and the outputs
// are then unfinished.
bool deadtime_run_split(Form form, const DeadtimeCoeffs& coeffs,
                        const StateArrays& state, const double* signal,
                        std::ptrdiff_t samples, int channels, double* output,
                        const Work& work);

// One call of deadtime over `signal` (samples x channels, column-major): the
// start, then one run, in `form`, on the threads that `work` gives, its
// channels in groups (kernels/split.h). Rows 0 .. D - 1 of `output` are 0, and
// all of it when samples <= D. A dead time too long for a task's room runs in
// one block without a window, so it needs no room for one, however long.
// False when the work was stopped, `output` then being unfinished.
bool deadtime_process(Form form, const double* signal, double fs, int samples,
                      int channels, double* output, const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_H
