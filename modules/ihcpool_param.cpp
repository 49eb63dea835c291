// ihcpool_param(x, fs [, p]): the inner-hair-cell transmitter model on every
// column of x (samples x channels) with the parameters p(1:7) = [offset,
// half_sat, max_perm, replenish, loss, reuptake, reprocess], each channel
// starting at the resting state of those parameters. Only a call with exactly
// three inputs reads p; any other uses [5 300 2000 5.05 2500 6580 66.31].
#include "gateway/gateway.h"
#include "kernels/ihcpool.h"
#include "modules/ihcpool_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("ihcpool_param", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  const double* p = earstage::kIhcpoolDefaults;
  if (gw.input_count() == 3) p = earstage::ihcpool_parameters(gw, 3);
  double* y = gw.written_output(1, x.rows, x.cols);
  if (gw.more_channels_than_samples(x)) return;
  earstage::require_ihcpool_rate(gw, fs, p);
  gw.finish(earstage::ihcpool_param_process(
      earstage::best_form(), x.data, fs, x.rows, x.cols,
      earstage::ihcpool_params(p), y, gw.work()));
}
