// [c, state] = ihcpool_stream(x, fs [, state]): ihcpool over one block of a
// signal (samples x channels), continuing from `state`, every channel's three
// reservoirs (none, or []: ihcpool's stored resting state). Output 1 is
// ihcpool's; output 2 the state after the block.
#include "gateway/gateway.h"
#include "gateway/stream.h"
#include "kernels/ihcpool.h"
#include "modules/ihcpool_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("ihcpool_stream", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  earstage::require_ihcpool_rate(gw, fs, earstage::kIhcpoolDefaults);
  const earstage::IhcpoolCoeffs coeffs = earstage::ihcpool_fixed_design(fs);
  const earstage::StateSchema schema{
      earstage::ihcpool_state_layout(coeffs), x.cols, {{"fs", &fs, 1}}};
  const earstage::StateArrays state = gw.state_output(2, schema);
  if (!gw.read_state(3, schema, state))
    earstage::ihcpool_start(coeffs, state, x.cols);
  double* y = gw.written_output(1, x.rows, x.cols);
  gw.finish(earstage::ihcpool_run_split(earstage::best_form(), coeffs, state,
                                        x.data, x.rows, x.cols, y, gw.work()));
}
