// ihcpool(x, fs): the inner-hair-cell transmitter model with fixed parameters
// on every column of x (samples x channels); the output, of x's shape, is the
// cleft content after every sample.
#include "gateway/gateway.h"
#include "kernels/ihcpool.h"
#include "modules/ihcpool_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("ihcpool", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  double* y = gw.written_output(1, x.rows, x.cols);
  if (gw.more_channels_than_samples(x)) return;
  earstage::require_ihcpool_rate(gw, fs, earstage::kIhcpoolDefaults);
  gw.finish(earstage::ihcpool_process(earstage::best_form(), x.data, fs, x.rows,
                                      x.cols, y, gw.work()));
}
