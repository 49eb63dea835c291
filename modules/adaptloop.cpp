// adaptloop(x, coef, state): one divisive adaptation loop over the signal
// vector x, starting from `state`. Output 1 is always a 1 x n row; output 2 is
// the state after the last sample, to be handed to the next call.
#include "gateway/gateway.h"
#include "kernels/adaptloop.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("adaptloop", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(3);
  const earstage::SignalVector x = gw.signal_vector(1);
  const double coef = gw.scalar(2);
  const double state = gw.scalar(3);
  double* y = gw.real_output(1, 1, x.length);
  double* final_state = gw.real_output(2, 1, 1);
  earstage::adaptloop_process(x.data, x.length, coef, state, y, final_state);
}
