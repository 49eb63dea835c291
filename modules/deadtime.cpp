// deadtime(x, fs): a one-millisecond refractory dead time on every channel of
// x (samples x channels) at sample rate fs in hertz; the output has x's shape.
#include "gateway/gateway.h"
#include "kernels/deadtime.h"
#include "modules/deadtime_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("deadtime", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix signal = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  double* output = gw.written_output(1, signal.rows, signal.cols);
  // After the shape check, so that a signal with more channels than samples
  // still gets its message.
  if (gw.more_channels_than_samples(signal)) return;
  earstage::require_finite_dead_time(gw, fs);
  gw.finish(earstage::deadtime_process(earstage::best_form(), signal.data, fs,
                                       signal.rows, signal.cols, output,
                                       gw.work()));
}
