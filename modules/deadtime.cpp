// deadtime(x, fs): a one-millisecond refractory dead time on every channel of
// x (samples x channels) at sample rate fs in hertz; the output has x's shape.
#include <cmath>

#include "gateway/gateway.h"
#include "kernels/deadtime.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("deadtime", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix signal = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  double* output = gw.written_output(1, signal.rows, signal.cols);
  if (gw.more_channels_than_samples(signal)) return;
  // A rate without a finite dead time is refused (after the shape check, so a
  // signal with more channels than samples still gets its message); any finite
  // rate is run, and the kernel itself leaves the output zero when its dead
  // time reaches the row count, however large.
  if (!std::isfinite(fs)) {
    gw.fail("badSampleRate", "input 2 (the sample rate) must be finite; got %g",
            fs);
  }
  gw.finish(earstage::deadtime_process(signal.data, fs, signal.rows, signal.cols, output,
                                       gw.work()));
}
