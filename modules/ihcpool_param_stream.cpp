// [c, state] = ihcpool_param_stream(x, fs [, p [, state]]): ihcpool_param
// over one block of a signal (samples x channels) with the parameters p(1:7)
// (none, or []: [5 300 2000 5.05 2500 6580 66.31]), continuing from `state`,
// every channel's three reservoirs (none, or []: the resting state of the
// parameters, ihcpool_param's start). Output 1 is ihcpool_param's; output 2
// the state after the block.
#include "gateway/gateway.h"
#include "gateway/stream.h"
#include "kernels/ihcpool.h"
#include "modules/ihcpool_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("ihcpool_param_stream", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  const double* p = earstage::kIhcpoolDefaults;
  if (gw.input_count() >= 3) p = earstage::ihcpool_parameters(gw, 3, true);
  earstage::require_ihcpool_rate(gw, fs, p);
  const earstage::IhcpoolCoeffs coeffs =
      earstage::ihcpool_design(earstage::ihcpool_params(p), fs);
  const earstage::StateSchema schema{earstage::ihcpool_state_layout(coeffs),
                                     x.cols,
                                     {{"fs", &fs, 1}, {"params", p, 7}}};
  const earstage::StateArrays state = gw.state_output(2, schema);
  if (!gw.read_state(4, schema, state))
    earstage::ihcpool_start(coeffs, state, x.cols);
  double* y = gw.written_output(1, x.rows, x.cols);
  gw.finish(earstage::ihcpool_run_split(earstage::best_form(), coeffs, state,
                                        x.data, x.rows, x.cols, y, gw.work()));
}
