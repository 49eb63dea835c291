// What phasorfilt and phasorfilt_stream read alike: the bank's coefficients
// (inputs 1 and 2, with their checks) and the signal (input 3).
#ifndef EARSTAGE_MODULES_PHASORFILT_INPUTS_H
#define EARSTAGE_MODULES_PHASORFILT_INPUTS_H

#include <algorithm>

#include "gateway/gateway.h"
#include "kernels/phasorfilt.h"

namespace earstage {

struct PhasorfiltInputs {
  ComplexMatrix num, den;  // one row per channel
  SignalVector x;
  int channels;  // the rows of num and den
  int max_len;   // L = max(nb, na)
};

inline PhasorfiltInputs phasorfilt_inputs(const Gateway& gw) {
  gw.require_inputs(3);
  const ComplexMatrix num = gw.complex_matrix(1);
  const ComplexMatrix den = gw.complex_matrix(2);
  const int channels = num.rows;
  constexpr int kMax = kPhasorfiltMaxCoefficients;
  if (num.cols > kMax || den.cols > kMax) {
    const int k = num.cols > kMax ? 1 : 2;
    gw.fail("tooManyCoefficients",
            "input %d has %d columns; at most %d coefficients are supported", k,
            k == 1 ? num.cols : den.cols, kMax);
  }
  if (channels > 0 && (num.cols == 0 || den.cols == 0)) {
    gw.fail("noCoefficients",
            "input %d has no columns; every channel needs at least one "
            "coefficient",
            num.cols == 0 ? 1 : 2);
  }
  if (den.rows != channels) {
    gw.fail("rowMismatch",
            "input 2 has %d rows; it must have one row per channel, as input 1 "
            "(%d)",
            den.rows, channels);
  }
  return {num, den, gw.signal_vector(3), channels,
          std::max(num.cols, den.cols)};
}

}  // namespace earstage

#endif  // EARSTAGE_MODULES_PHASORFILT_INPUTS_H
