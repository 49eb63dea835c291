// ihcpool(x, fs): the inner-hair-cell transmitter model with fixed parameters
// on every column of x (samples x channels); the output, of x's shape, is the
// cleft content after every sample.
#include "gateway/gateway.h"
#include "kernels/ihcpool.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("ihcpool", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  double* y = gw.written_output(1, x.rows, x.cols);
  if (gw.more_channels_than_samples(x)) return;
  // Below the rate at which the forward-Euler step stays in range the cleft
  // content goes negative and diverges: refused rather than returned.
  const double* p = earstage::kIhcpoolDefaults;
  gw.require_sample_rate(
      fs, earstage::ihcpool_lowest_rate(p[2], p[3], p[4], p[5], p[6]),
      "the transmitter step stays in range");
  gw.finish(earstage::ihcpool_process(x.data, fs, x.rows, x.cols, y, gw.work()));
}
