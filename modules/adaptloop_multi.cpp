// adaptloop_multi(x, coef): a divisive adaptation loop on every column of x
// (samples x channels), each starting from state 1. Output 1 has x's shape.
#include "gateway/gateway.h"
#include "kernels/adaptloop.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("adaptloop_multi", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  // The check prints once before the coefficient is read and once, prefixed,
  // after the output exists; both texts end up on one console line.
  const bool refused = gw.more_channels_than_samples(x);
  const double coef = gw.scalar(2);
  double* y = gw.written_output(1, x.rows, x.cols);
  if (refused) {
    gw.print("Adaptloop: More channels than samples?");
    return;
  }
  gw.finish(earstage::adaptloop_multi_process(
      earstage::best_form(), x.data, x.rows, x.cols, coef, y, gw.work()));
}
