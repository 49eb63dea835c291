// softsat(x): the hyperbolic tangent of every element of the real matrix x
// (a complex x gives that of its real part). The output has x's shape, except
// that a row vector gives a column.
#include "gateway/gateway.h"
#include "kernels/softsat.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("softsat", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(1);
  const earstage::RealMatrix x = gw.real_matrix(1);
  // A row only relabels as a column: same values, same storage order.
  const int rows = x.rows == 1 ? x.cols : x.rows;
  const int cols = x.rows == 1 ? 1 : x.cols;
  double* output = gw.written_output(1, rows, cols);
  gw.finish(earstage::softsat_process(x.data, rows, cols, output, gw.work()));
}
