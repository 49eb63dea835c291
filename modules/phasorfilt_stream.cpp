// [y, state] = phasorfilt_stream(num, den, x [, state]): phasorfilt over one
// block of a signal, continuing from `state`, every channel's delay lines
// (none, or []: phasorfilt's start, every delay line cleared). Output 1 is
// phasorfilt's output 1; output 2 the state after the block.
#include "gateway/gateway.h"
#include "gateway/stream.h"
#include "kernels/phasorfilt.h"
#include "modules/phasorfilt_inputs.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("phasorfilt_stream", nlhs, plhs, nrhs, prhs);
  const earstage::PhasorfiltInputs in = earstage::phasorfilt_inputs(gw);
  earstage::PhasorfiltCoeffs coeffs =
      earstage::phasorfilt_design(in.num.re, in.num.im, in.num.cols, in.den.re,
                                  in.den.im, in.den.cols, in.channels);
  // A bank without channels may have no coefficient at all; its state holds
  // nothing either way.
  if (coeffs.max_len < 1) coeffs.max_len = 1;
  // L, under the name the state's documents give its tag.
  const double max_len = coeffs.max_len;
  const earstage::StateSchema schema{earstage::phasorfilt_state_layout(coeffs),
                                     in.channels,
                                     {{"taps", &max_len, 1}}};
  const earstage::StateArrays state = gw.state_output(2, schema);
  if (!gw.read_state(4, schema, state))
    earstage::phasorfilt_start(coeffs, state, in.channels);
  double* y = gw.written_output(1, in.x.length, in.channels);
  gw.finish(earstage::phasorfilt_run_split(earstage::best_form(), coeffs, state,
                                           in.x.data, in.x.length, in.channels,
                                           y, gw.work()));
}
