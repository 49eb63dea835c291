// [y, level, state] = levelchirp_stream(x, fc, fs [, state]): levelchirp over
// one block of a signal, continuing from `state`, the sections' delay lines
// and the level average (none, or []: levelchirp's start). Outputs 1 and 2
// are levelchirp's; output 3 the state after the block.
#include "gateway/gateway.h"
#include "gateway/stream.h"
#include "kernels/levelchirp.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("levelchirp_stream", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(3);
  const earstage::SignalVector x = gw.signal_vector(1);
  const double fc = gw.scalar(2);
  const double fs = gw.scalar(3);
  const earstage::LevelchirpCoeffs coeffs =
      earstage::levelchirp_design({fc}, fs);
  const earstage::StateSchema schema{earstage::levelchirp_state_layout(coeffs),
                                     1,
                                     {{"fc", &fc, 1}, {"fs", &fs, 1}}};
  const earstage::StateArrays state = gw.state_output(3, schema);
  if (!gw.read_state(4, schema, state))
    earstage::levelchirp_start(coeffs, state);
  double* level = gw.real_output(2, x.length, 1);
  double* y = gw.real_output(1, x.length, 1);
  earstage::levelchirp_run(coeffs, state, x.data, x.length, y, level);
}
