// n_old = earstage_threads (n): the count of threads that the modules' calls
// run on. With no input it only reads; n sets it, 0 restoring the default
// (EARSTAGE_THREADS, or the cores the process may run on). Output 1 is the
// count in use before, 1 x 1.
#include <cmath>
#include <cstdio>

#include "gateway/gateway.h"
#include "kernels/pool.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The count belongs to the whole system, so its refusals carry its name:
  // earstage:badThreadCount.
  earstage::Gateway gw("earstage", nlhs, plhs, nrhs, prhs);
  int old = earstage::thread_count();
  if (gw.input_count() == 1) {
    const char* give = "; give a whole number from 0 (the default) to 1024";
    const mxArray* n = prhs[0];
    if (!mxIsNumeric(n)) {
      gw.fail("badThreadCount", "the thread count must be a number, not %s%s",
              mxGetClassName(n), give);
    }
    if (gw.element_count(1) != 1) {
      gw.fail("badThreadCount", "the thread count must be one number, not %zu%s",
              gw.element_count(1), give);
    }
    if (mxIsComplex(n)) {
      gw.fail("badThreadCount", "the thread count must be a real number%s", give);
    }
    const double value = mxGetScalar(n);
    if (const char* why = earstage::thread_count_refusal(value)) {
      char text[32];
      if (std::isnan(value)) {
        std::snprintf(text, sizeof text, "NaN");
      } else if (std::isinf(value)) {
        std::snprintf(text, sizeof text, value > 0 ? "Inf" : "-Inf");
      } else {
        std::snprintf(text, sizeof text, "%.15g", value);
      }
      gw.fail("badThreadCount", "the thread count %s %s%s", text, why, give);
    }
    old = earstage::set_thread_count(static_cast<int>(value));
  }
  gw.real_output(1, 1, 1)[0] = old;
}
