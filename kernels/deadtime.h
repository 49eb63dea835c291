// Refractory dead time: every channel's output sample is its input sample
// scaled by the chance that the channel is not still dead from its own output
// in the preceding D samples, D being one millisecond of samples.
#ifndef EARSTAGE_KERNELS_DEADTIME_H
#define EARSTAGE_KERNELS_DEADTIME_H

#include "kernels/lanes.h"

namespace earstage {

// Per-channel working memory, `channels` doubles each, zero-filled by the
// caller and owned by it.
struct deadtime_scratch {
  double* accumulator;  // the sum of the channel's last D outputs
};

// Applies y(i) = x(i) * (1 - (y(i - D) + ... + y(i - 1))) to every column of
// `signal` (samples x channels, column-major, element (i, j) at
// i + j * samples) with D = |fs * 0.001| samples truncated toward zero (fs in
// hertz; D = 0 keeps every earlier output in the window).
//
// `output` has the same shape, is zero-filled on entry and doubles as the
// delay line: the window's oldest value is read back from it. Rows 0 .. D - 1
// stay 0, and when samples <= D (including a rate whose D is not finite or
// beyond the int range) the kernel writes nothing.
void deadtime_process(const double* signal, double fs, int samples,
                      int channels, double* output, deadtime_scratch scratch);

// The same in a given form (which must be available): the lane forms advance
// several channels per step, bit for bit the result of the reference form
// (samples outer, channels inner, the window sums in `scratch`). Every form
// leaves the window sums after the last sample in `scratch`.
void deadtime_process_on(Form form, const double* signal, double fs, int samples,
                         int channels, double* output, deadtime_scratch scratch);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_H
