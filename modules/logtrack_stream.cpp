// [y, v, state] = logtrack_stream(x, fs [, state]): logtrack over one block of
// a signal (samples x channels), continuing from `state`, every channel's two
// network states (none, or []: logtrack's start, both 0). Outputs 1 and 2 are
// logtrack's; output 3 the state after the block.
#include "gateway/gateway.h"
#include "gateway/stream.h"
#include "kernels/logtrack.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("logtrack_stream", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  const earstage::LogtrackCoeffs coeffs = earstage::logtrack_design(fs);
  const earstage::StateSchema schema{
      earstage::logtrack_state_layout(coeffs), x.cols, {{"fs", &fs, 1}}};
  const earstage::StateArrays state = gw.state_output(3, schema);
  if (!gw.read_state(3, schema, state))
    earstage::logtrack_start(coeffs, state, x.cols);
  double* value = gw.written_output(1, x.rows, x.cols);
  double* adapted = gw.written_output(2, x.rows, x.cols);
  gw.finish(earstage::logtrack_run_split(earstage::best_form(), coeffs, state,
                                         x.data, x.rows, x.cols, value, adapted,
                                         gw.work()));
}
