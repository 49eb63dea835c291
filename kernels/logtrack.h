// Log-domain adaptive network: every channel's two states follow the natural
// logarithm of the signal, the signal is divided by the exponential of their
// mean, and a value is formed from the two states.
#ifndef EARSTAGE_KERNELS_LOGTRACK_H
#define EARSTAGE_KERNELS_LOGTRACK_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The step weights of the two states at one sample rate: each its constant
// divided by fs (a division, not a product with 1 / fs), and none limited
// (below 100 Hz p_fall exceeds 1).
struct LogtrackCoeffs {
  double p_rise;  // 1 / fs: p moves up toward the adapted sample
  double p_fall;  // 100 / fs: p moves down
  double q_rise;  // 10 / fs
  double q_fall;  // 7.5 / fs
};

LogtrackCoeffs logtrack_design(double fs);

// The state, one row per channel in each field: "state_p" (p, raised to
// ln(x) - 3.5 when that is higher) and "state_q" (q, raised to ln(x) - 4.5
// when that is higher); both 0 at the start.
enum LogtrackStateField { kLogtrackStateP, kLogtrackStateQ };
StateLayout logtrack_state_layout(const LogtrackCoeffs& coeffs);

void logtrack_start(const LogtrackCoeffs& coeffs, const StateArrays& state,
                    int channels);

// Advances every channel of `state` over `samples` samples of `signal`
// (samples <= 0: none). `adapted_out` receives the adapted sample (the
// quotient, clipped at 300) and `value_out` the value
// 0.14 * 10^(0.025 * 5.75 * (p + q)) - 0.15 of the two new states. Column j
// of `signal` and of both outputs starts `stride` doubles after column j - 1;
// a stride of 0 means `samples`. A null `value_out` asks for output 2 alone:
// the value and its power of 10, which nothing of the recursion reads, are
// then not computed, and output 2 and the state keep their bits. Runs of any
// lengths continue one another exactly, in every form.
//
// The reference form runs samples outer, channels inner, one element at a
// time; the baseline and AVX2 forms are one chunked form, which takes a
// block of channels and a chunk of samples at a time and passes over the
// chunk three times (levels, recursions side by side, values) so that the
// library calls off the recursion do not wait on it.
void logtrack_run(Form form, const LogtrackCoeffs& coeffs,
                  const StateArrays& state, const double* signal,
                  std::ptrdiff_t samples, int channels, double* value_out,
                  double* adapted_out, std::ptrdiff_t stride = 0);

// The same run on the threads that `work` gives, its channels in groups
// (kernels/split.h), each group in blocks; the outputs' columns are
// `samples` apart (`value_out` may be null, as above). False when the work
// was stopped: `state` and the outputs
// are then unfinished.
bool logtrack_run_split(Form form, const LogtrackCoeffs& coeffs,
                        const StateArrays& state, const double* signal,
                        std::ptrdiff_t samples, int channels, double* value_out,
                        double* adapted_out, const Work& work);

// One call of logtrack over `signal` (samples x channels, column-major): both
// states of every channel from 0, then one run, in `form`, on the threads that
// `work` gives, its channels in groups (kernels/split.h). `value_out` receives
// output 1, the value formed from the two new states, and `adapted_out`
// output 2. Nothing is written when samples <= 0 or channels <= 0. False when
// the work was stopped, the outputs then being unfinished.
bool logtrack_process(Form form, const double* signal, double fs, int samples,
                      int channels, double* value_out, double* adapted_out,
                      const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LOGTRACK_H
