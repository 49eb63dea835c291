// Log-domain adaptive network: every channel's two states follow the natural
// logarithm of the signal, the signal is divided by the exponential of their
// mean, and a value is formed from the two states.
#ifndef EARSTAGE_KERNELS_LOGTRACK_H
#define EARSTAGE_KERNELS_LOGTRACK_H

#include "kernels/lanes.h"

namespace earstage {

// Per-channel working memory, `channels` doubles each, zero-filled by the
// caller (the network's starting state) and owned by it.
struct logtrack_scratch {
  double* state_p;  // first state, raised to ln(x) - 3.5 when that is higher
  double* state_q;  // second state, raised to ln(x) - 4.5 when that is higher
};

// Runs every column of `signal` (samples x channels, column-major, element
// (i, j) at i + j * samples) through the network at sample rate `fs` in hertz.
// `adapted_out` receives the adapted sample (the quotient, clipped at 300) and
// `state_out` the value 0.14 * 10^(0.025 * 5.75 * (p + q)) - 0.15 of the two
// new states; both have the shape of `signal`. Nothing is written when
// samples <= 0 or channels <= 0.
void logtrack_process(const double* signal, double fs, int samples,
                      int channels, double* state_out, double* adapted_out,
                      logtrack_scratch scratch);

// The same in a given form (which must be available). The reference form runs
// samples outer, channels inner, one element at a time; the others take a
// block of channels and a chunk of samples at a time, and pass over the chunk
// three times (levels, recursions side by side, values) so that the library
// calls off the recursion do not wait on it. All give the same bits, and leave
// the states after the last sample in `scratch`.
void logtrack_process_on(Form form, const double* signal, double fs, int samples,
                         int channels, double* state_out, double* adapted_out,
                         logtrack_scratch scratch);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LOGTRACK_H
