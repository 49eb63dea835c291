// [y, state] = adaptloop_multi_stream(x, coef [, state]): adaptloop_multi over
// one block of a signal (samples x channels), continuing from `state`, every
// channel's loop state (none, or []: adaptloop_multi's start, 1). Output 1 is
// adaptloop_multi's; output 2 the state after the block.
#include "gateway/gateway.h"
#include "gateway/stream.h"
#include "kernels/adaptloop.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("adaptloop_multi_stream", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double coef = gw.scalar(2);
  const earstage::AdaptloopCoeffs coeffs = earstage::adaptloop_design({coef});
  const earstage::StateSchema schema{
      earstage::adaptloop_state_layout(coeffs), x.cols, {{"coef", &coef, 1}}};
  const earstage::StateArrays state = gw.state_output(2, schema);
  if (!gw.read_state(3, schema, state))
    earstage::adaptloop_start(coeffs, state, x.cols);
  double* y = gw.written_output(1, x.rows, x.cols);
  gw.finish(earstage::adaptloop_run_split(earstage::best_form(), coeffs, state,
                                          x.data, x.rows, x.cols, y,
                                          gw.work()));
}
