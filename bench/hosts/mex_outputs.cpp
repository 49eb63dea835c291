// mex_outputs (KIND, ROWS, COLS): what a MEX module's output costs in Octave,
// apart from any computing: an output made by mxCreateDoubleMatrix (KIND 1),
// by mxCreateUninitNumericMatrix (2), the same written on every core, each
// thread its own columns (3), and a block from mxMalloc set into an empty
// array (4). Built by bench/kernels/threads.sh with mkoctfile --mex; not a
// module.
#include <mex.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 3)
    mexErrMsgIdAndTxt("mex_outputs:inputs", "mex_outputs (KIND, ROWS, COLS)");
  const int kind = static_cast<int>(mxGetScalar(prhs[0]));
  const std::size_t m = static_cast<std::size_t>(mxGetScalar(prhs[1]));
  const std::size_t n = static_cast<std::size_t>(mxGetScalar(prhs[2]));
  mxArray* a;
  if (kind == 4) {
    a = mxCreateDoubleMatrix(0, 0, mxREAL);
    mxSetM(a, m);
    mxSetN(a, n);
    mxSetPr(a, static_cast<double*>(mxMalloc(m * n * sizeof(double))));
  } else if (kind == 1) {
    a = mxCreateDoubleMatrix(m, n, mxREAL);
  } else {
    a = mxCreateUninitNumericMatrix(m, n, mxDOUBLE_CLASS, mxREAL);
  }
  if (kind == 3) {
    double* p = mxGetPr(a);
    const std::size_t threads =
        std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> team;
    for (std::size_t k = 0; k < threads; ++k) {
      team.emplace_back([=] {
        for (std::size_t c = n * k / threads; c < n * (k + 1) / threads; ++c) {
          std::fill(p + c * m, p + (c + 1) * m, 1.0);
        }
      });
    }
    for (std::thread& t : team) t.join();
  }
  plhs[0] = a;
}
