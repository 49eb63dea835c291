// [y, v] = logtrack(x, fs): every channel of x (samples x channels) through
// the log-domain adaptive network at sample rate fs in hertz. y is the value
// formed from the network's two states, v the adapted signal; both have x's
// shape.
#include "gateway/gateway.h"
#include "kernels/logtrack.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("logtrack", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix signal = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  double* value_out = gw.written_output(1, signal.rows, signal.cols);
  double* adapted_out = gw.written_output(2, signal.rows, signal.cols);
  if (gw.more_channels_than_samples(signal)) return;
  gw.finish(earstage::logtrack_process(earstage::best_form(), signal.data, fs,
                                       signal.rows, signal.cols, value_out,
                                       adapted_out, gw.work()));
}
