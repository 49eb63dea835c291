// levelchirp(x, fc, fs): one channel through the level-dependent compensation
// filter centred on fc (hertz) at sample rate fs (hertz). Output 1 is the
// filtered signal, output 2 the level track in dB; both are n x 1 columns, also
// for a row input.
#include "gateway/gateway.h"
#include "kernels/levelchirp.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("levelchirp", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(3);
  const earstage::SignalVector x = gw.signal_vector(1);
  const double fc = gw.scalar(2);
  const double fs = gw.scalar(3);

  // The kernel writes the level track whatever the caller asked for.
  double* level = gw.real_output(2, x.length, 1);
  double* y = gw.real_output(1, x.length, 1);
  earstage::levelchirp_process(x.data, x.length, fc, fs, y, level);
}
