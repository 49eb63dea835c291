// phasorfilt(num, den, x [, state]): a bank of complex IIR filters over one
// real signal. Output 1 is samples x channels, twice the real part of every
// channel's output; output 2 is the last channel's delay line, 1 x (L + 1).
#include <algorithm>
#include <cstddef>

#include "gateway/gateway.h"
#include "kernels/phasorfilt.h"
#include "modules/phasorfilt_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("phasorfilt", nlhs, plhs, nrhs, prhs);
  const earstage::PhasorfiltInputs in = earstage::phasorfilt_inputs(gw);
  const int max_len = in.max_len;

  double* y = gw.written_output(1, in.x.length, in.channels);
  const earstage::ComplexOutput state = gw.complex_output(2, 1, max_len + 1);
  if (gw.input_count() == 4) {
    const earstage::ComplexMatrix given = gw.complex_matrix(4);
    if (given.count < static_cast<std::size_t>(max_len)) {
      gw.fail("shortState",
              "input 4 has %zu elements; it needs at least %d (the longer "
              "coefficient row)",
              given.count, max_len);
    }
    std::copy(given.re, given.re + max_len, state.re);
    std::copy(given.im, given.im + max_len, state.im);
  }
  gw.finish(earstage::phasorfilt_process(
      earstage::best_form(), in.x.data, in.x.length, in.num.re, in.num.im,
      in.num.cols, in.den.re, in.den.im, in.den.cols, in.channels, y, state.re,
      state.im, gw.work()));
}
