// n_old = earstage_threads (n): the count of threads that the modules' calls
// run on. With no input it only reads; n sets it, 0 restoring the default
// (EARSTAGE_THREADS, or the cores the process may run on). Output 1 is the
// count in use before, 1 x 1.
#include <string>

#include "gateway/gateway.h"
#include "gateway/number.h"
#include "kernels/pool.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The count belongs to the whole system, so its refusals carry its name:
  // earstage:badThreadCount.
  earstage::Gateway gw("earstage", nlhs, plhs, nrhs, prhs);
  int old = earstage::thread_count();
  if (gw.input_count() == 1) {
    const std::string advice = "; " + earstage::thread_count_advice();
    const char* give = advice.c_str();
    const mxArray* n = prhs[0];
    if (!mxIsNumeric(n)) {
      gw.fail("badThreadCount", "the thread count must be a number, not %s%s",
              mxGetClassName(n), give);
    }
    if (gw.element_count(1) != 1) {
      gw.fail("badThreadCount",
              "the thread count must be one number, not %zu%s",
              gw.element_count(1), give);
    }
    if (mxIsComplex(n)) {
      gw.fail("badThreadCount", "the thread count must be a real number%s",
              give);
    }
    const double value = mxGetScalar(n);
    if (const char* why = earstage::thread_count_refusal(value)) {
      gw.fail("badThreadCount", "the thread count %s %s%s",
              earstage::NumberText(value).text, why, give);
    }
    old = earstage::set_thread_count(static_cast<int>(value));
  }
  gw.real_output(1, 1, 1)[0] = old;
}
