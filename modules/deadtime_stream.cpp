// [y, state] = deadtime_stream(x, fs [, state]): deadtime over one block of a
// signal (samples x channels), continuing from `state`, every channel's last
// dead time of outputs, their sum and the dead start still to come (none, or
// []: deadtime's start). Output 1 is deadtime's; output 2 the state after the
// block.
#include <cmath>

#include "gateway/gateway.h"
#include "gateway/number.h"
#include "gateway/stream.h"
#include "kernels/deadtime.h"
#include "modules/deadtime_inputs.h"

namespace {

// The longest dead time that a state keeps, in samples: its window holds one
// dead time of outputs for every channel, 512 KiB a channel at this length. The
// one-shot module keeps no window and takes any rate.
constexpr std::ptrdiff_t kLongestWindow = 1 << 16;

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  earstage::Gateway gw("deadtime_stream", nlhs, plhs, nrhs, prhs);
  gw.require_inputs(2);
  const earstage::RealMatrix x = gw.real_matrix(1);
  const double fs = gw.scalar(2);
  earstage::require_finite_dead_time(gw, fs);
  const earstage::DeadtimeCoeffs coeffs = earstage::deadtime_design(fs);
  if (coeffs.dead > kLongestWindow) {
    // The rates whose dead time, |fs * 0.001| truncated, is at most the
    // longest lie below this one.
    const double above = static_cast<double>(kLongestWindow + 1) * 1000.0;
    gw.fail("sampleRateTooHigh",
            "the sample rate %s Hz gives a dead time of %lld samples; a state "
            "keeps one of "
            "at most %lld samples a channel (a rate below %.0f Hz)",
            earstage::NumberText(fs).text, static_cast<long long>(coeffs.dead),
            static_cast<long long>(kLongestWindow), above);
  }
  const earstage::StateSchema schema{
      earstage::deadtime_state_layout(coeffs), x.cols, {{"fs", &fs, 1}}};
  const earstage::StateArrays state = gw.state_output(2, schema);
  if (!gw.read_state(3, schema, state))
    earstage::deadtime_start(coeffs, state, x.cols);
  double* y = gw.written_output(1, x.rows, x.cols);
  gw.finish(earstage::deadtime_run_split(earstage::best_form(), coeffs, state,
                                         x.data, x.rows, x.cols, y, gw.work()));
}
