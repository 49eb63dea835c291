// Divisive adaptation loops: every sample is divided by the loop's state, and
// the state is a first-order smoothed copy of the loop's own output, so under
// a constant positive input x state and output settle at sqrt(x).
#ifndef EARSTAGE_KERNELS_ADAPTLOOP_H
#define EARSTAGE_KERNELS_ADAPTLOOP_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

struct AdaptloopParams {
  double coef;  // the weight that the old state keeps in each update, used as
                // given
};

struct AdaptloopCoeffs {
  double coef;
  double complement;  // 1 - coef
};

AdaptloopCoeffs adaptloop_design(const AdaptloopParams& params);

// One loop step: returns y = x / state and advances `state` to
// coef * state + complement * y, both from the state before the step. T is
// double, or a vector of doubles that steps one channel per lane.
template <class T>
[[gnu::always_inline]] inline T adaptloop_step(T x, T coef, T complement,
                                               T& state) {
  const T y = x / state;
  state = coef * state + complement * y;
  return y;
}

// The state: "loop_state", one row per channel, the divisor of the next
// sample.
enum AdaptloopStateField { kAdaptloopLoopState };
StateLayout adaptloop_state_layout(const AdaptloopCoeffs& coeffs);

// Sets channels 0 .. channels - 1 of `state` to 1, adaptloop_multi's start.
void adaptloop_start(const AdaptloopCoeffs& coeffs, const StateArrays& state,
                     int channels);

// Advances every channel's loop over `samples` samples of `signal` (samples
// <= 0: none), writing the quotients into `output`. Column j of `signal` and
// of `output` starts `stride` doubles after column j - 1; a stride of 0 means
// `samples`. Runs of any lengths continue one another exactly, in every form.
void adaptloop_run(Form form, const AdaptloopCoeffs& coeffs,
                   const StateArrays& state, const double* signal,
                   std::ptrdiff_t samples, int channels, double* output,
                   std::ptrdiff_t stride = 0);

// The same run on the threads that `work` gives, its channels in groups
// (kernels/split.h), each group in blocks; the outputs' columns are
// `samples` apart. False when the work was stopped: `state` and the outputs
// are then unfinished.
bool adaptloop_run_split(Form form, const AdaptloopCoeffs& coeffs,
                         const StateArrays& state, const double* signal,
                         std::ptrdiff_t samples, int channels, double* output,
                         const Work& work);

// One call of adaptloop: one loop over `signal` (`samples` values; zero or
// negative means none) from `state`. `output` receives the `samples`
// quotients and `*final_state` the state after the last sample (`state`
// itself when there is no sample). Carrying `*final_state` into the next call
// continues the signal exactly as if it were one piece.
void adaptloop_process(const double* signal, int samples, double coef,
                       double state, double* output, double* final_state);

// One call of adaptloop_multi: one loop per channel of `signal` (samples x
// channels, column-major), every channel from state 1, all sharing `coef`,
// in `form`, on the threads that `work` gives, its channels in groups
// (kernels/split.h). `output` has the same shape. Nothing happens when
// `samples` or `channels` is zero or negative. False when the work was
// stopped, `output` then being unfinished.
bool adaptloop_multi_process(Form form, const double* signal, int samples,
                             int channels, double coef, double* output,
                             const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADAPTLOOP_H
