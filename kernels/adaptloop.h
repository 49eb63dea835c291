// Divisive adaptation loops: every sample is divided by the loop's state, and
// the state is a first-order smoothed copy of the loop's own output, so under
// a constant positive input x state and output settle at sqrt(x).
#ifndef EARSTAGE_KERNELS_ADAPTLOOP_H
#define EARSTAGE_KERNELS_ADAPTLOOP_H

#include "kernels/lanes.h"

namespace earstage {

// One loop step: returns y = x / state and advances `state` to
// coef * state + complement * y, both from the state before the step.
// `complement` is 1 - coef, formed once per call by the caller. T is double,
// or a vector of doubles that steps one channel per lane.
template <class T>
[[gnu::always_inline]] inline T adaptloop_step(T x, T coef, T complement, T& state) {
  const T y = x / state;
  state = coef * state + complement * y;
  return y;
}

// Runs one loop over `signal` (`samples` values; zero or negative means none),
// starting from `state`. `output` receives the `samples` quotients and
// `*final_state` the state after the last sample (`state` itself when there is
// no sample). Carrying `*final_state` into the next call continues the signal
// exactly as if it were one piece. `coef` is used as given.
void adaptloop_process(const double* signal, int samples, double coef,
                       double state, double* output, double* final_state);

// Per-channel state of adaptloop_multi_process: `loop_state` holds `channels`
// doubles, owned by the caller.
struct adaptloop_multi_scratch {
  double* loop_state;
};

// Runs one loop per channel of `signal` (samples x channels, column-major,
// element (i, j) at i + j * samples), every channel starting from state 1 and
// sharing `coef`. `output` has the same shape and order. Nothing happens when
// `samples` or `channels` is zero or negative.
void adaptloop_multi_process(const double* signal, int samples, int channels,
                             double coef, double* output,
                             const adaptloop_multi_scratch& scratch);

// The same in a given form (which must be available): the lane forms advance
// several channels per step, bit for bit the result of the reference form
// (samples outer, channels inner, the states in `scratch`). Every form leaves
// the states after the last sample in `scratch`.
void adaptloop_multi_process_on(Form form, const double* signal, int samples,
                                int channels, double coef, double* output,
                                const adaptloop_multi_scratch& scratch);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADAPTLOOP_H
