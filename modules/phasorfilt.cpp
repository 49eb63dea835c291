// phasorfilt(num, den, x [, state]): a bank of complex IIR filters over one
// real signal. Output 1 is samples x channels, twice the real part of every
// channel's output; output 2 is the last channel's delay line, 1 x (L + 1).
#include <algorithm>
#include <cstddef>

#include "gateway/gateway.h"
#include "kernels/phasorfilt.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("phasorfilt", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(3);
  const earstage::ComplexMatrix num = gw.complex_matrix(1);
  const earstage::ComplexMatrix den = gw.complex_matrix(2);
  const int channels = num.rows;
  constexpr int kMax = earstage::kPhasorfiltMaxCoefficients;
  if (num.cols > kMax || den.cols > kMax) {
    const int k = num.cols > kMax ? 1 : 2;
    gw.fail("tooManyCoefficients",
            "input %d has %d columns; at most %d coefficients are supported", k,
            k == 1 ? num.cols : den.cols, kMax);
  }
  if (channels > 0 && (num.cols == 0 || den.cols == 0)) {
    gw.fail("noCoefficients",
            "input %d has no columns; every channel needs at least one "
            "coefficient", num.cols == 0 ? 1 : 2);
  }
  if (den.rows != channels) {
    gw.fail("rowMismatch",
            "input 2 has %d rows; it must have one row per channel, as input 1 "
            "(%d)", den.rows, channels);
  }
  const earstage::SignalVector x = gw.signal_vector(3);
  const int taps = std::max(num.cols, den.cols);

  double* y = gw.written_output(1, x.length, channels);
  const earstage::ComplexOutput state = gw.complex_output(2, 1, taps + 1);
  if (gw.input_count() == 4) {
    const earstage::ComplexMatrix given = gw.complex_matrix(4);
    if (given.count < static_cast<std::size_t>(taps)) {
      gw.fail("shortState",
              "input 4 has %zu elements; it needs at least %d (the longer "
              "coefficient row)", given.count, taps);
    }
    std::copy(given.re, given.re + taps, state.re);
    std::copy(given.im, given.im + taps, state.im);
  }
  gw.finish(earstage::phasorfilt_process(y, x.data, x.length, num.re, num.im, num.cols,
                                         den.re, den.im, den.cols, state.re, state.im,
                                         channels, gw.work()));
}
