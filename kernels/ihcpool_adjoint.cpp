/*
 * Carries gradients backwards through the transmitter model, from its outputs to the signal, the
 * state, the step coefficients and finally the seven parameters. ihcpool_adjoint splits the
 * channels into tasks and hands each one its own part of the arrays, including scratch that the
 * caller sizes with ihcpool_adjoint_scratch. Once that has finished, ihcpool_param_grad sums the
 * coefficient gradients over the channels and applies the chain rule through ihcpool_design.
 */
#include "kernels/ihcpool_adjoint.h"

#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/ihcpool_adjoint_lanes.h"
#include "kernels/split.h"

namespace earstage {

std::ptrdiff_t ihcpool_adjoint_scratch(std::ptrdiff_t samples, int channels) {
  if (samples <= 0 || channels <= 0) return 0;
  // Three doubles per channel for each stretch, rounded up so that a partial last stretch has room
  // too. If a stretch were 100 rows, 250 samples and 4 channels would take 3 * 3 * 4 = 36.
  return 3 * ((samples + kIhcpoolStretch - 1) / kIhcpoolStretch) * channels;
}

namespace {

// The sweep does about three times the forward's work an element.
constexpr Split kIhcpoolAdjointSplit{20000, 0};

}  // namespace

bool ihcpool_adjoint(Form form, const IhcpoolCoeffs& coeffs,
                     const StateArrays& start, const double* signal,
                     std::ptrdiff_t samples, int channels,
                     std::ptrdiff_t stride, const double* grad_output,
                     const StateArrays& grad_state, double* grad_signal,
                     double* grad_coeffs, double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const std::ptrdiff_t n = samples, columns = stride != 0 ? stride : samples;
  return adjoint_split(
      form, channels, n, kIhcpoolAdjointSplit, work, [&](int first, int count) {
        const std::ptrdiff_t at = first * columns;
        // Matrices move on by whole columns, state arrays by one element a channel. The scratch
        // offset repeats the rounding of ihcpool_adjoint_scratch; if the two differed, tasks could
        // overlap or run past the end.
        const IhcpoolAdjointArgs a{
            signal + at,
            n,
            columns,
            count,
            coeffs,
            start[kIhcpoolCleft] + first,
            start[kIhcpoolFreePool] + first,
            start[kIhcpoolStore] + first,
            grad_output + at,
            grad_state[kIhcpoolCleft] + first,
            grad_state[kIhcpoolFreePool] + first,
            grad_state[kIhcpoolStore] + first,
            grad_signal + at,
            grad_coeffs ? grad_coeffs + first * kIhcpoolCoeffGrads : nullptr,
            scratch +
                3 * first * ((n + kIhcpoolStretch - 1) / kIhcpoolStretch)};
        run_form<IhcpoolAdjointKernel>(form, a);
      });
}

void ihcpool_param_grad(const IhcpoolParams& p, double fs,
                        const double* grad_coeffs, const StateArrays* grad_rest,
                        int channels, double* grad_params) {
  // All channels share one set of coefficients, so their gradients add up.
  double k[kIhcpoolCoeffGrads] = {};
  for (int j = 0; j < channels; ++j) {
    for (int f = 0; f < kIhcpoolCoeffGrads; ++f)
      k[f] += grad_coeffs[j * kIhcpoolCoeffGrads + f];
  }
  // Each rate enters only as its product with dt = 1 / fs.
  const double dt = 1.0 / fs;
  double offset = k[kIhcpoolGradOffset], half_sat = k[kIhcpoolGradHalfSat];
  double max_perm = k[kIhcpoolGradGdt] * dt,
         replenish = k[kIhcpoolGradYdt] * dt;
  double loss = k[kIhcpoolGradLdt] * dt, reuptake = k[kIhcpoolGradRdt] * dt;
  double reprocess = k[kIhcpoolGradXdt] * dt;
  // A null grad_rest leaves out the resting state's share, as suits a start that does not depend
  // on the parameters.
  if (grad_rest != nullptr) {
    double c0_bar = 0.0, q0_bar = 0.0, w0_bar = 0.0;
    for (int j = 0; j < channels; ++j) {
      c0_bar += (*grad_rest)[kIhcpoolCleft][j];
      q0_bar += (*grad_rest)[kIhcpoolFreePool][j];
      w0_bar += (*grad_rest)[kIhcpoolStore][j];
    }
    // The resting state, as ihcpool_design computes it:
    // k0 = (g / (B + A)) A, d = l k0 + y (r + l), c0 = (k0 / d) y,
    // q0 = (c0 / k0) (r + l), w0 = (c0 / x) r; backwards from w0 to k0.
    const double a = p.offset, b = p.half_sat, g = p.max_perm, y = p.replenish;
    const double l = p.loss, r = p.reuptake, x = p.reprocess;
    const double k0 = (g / (b + a)) * a;
    const double d = l * k0 + y * (r + l);
    const double c0 = (k0 / d) * y;
    const double q0 = (c0 / k0) * (r + l);
    const double w0 = (c0 / x) * r;
    reuptake += w0_bar * (c0 / x);
    reprocess -= w0_bar * (w0 / x);
    c0_bar += w0_bar * (r / x);
    reuptake += q0_bar * (c0 / k0);
    loss += q0_bar * (c0 / k0);
    double k0_bar = -q0_bar * (q0 / k0);
    c0_bar += q0_bar * ((r + l) / k0);
    // c0_bar must be complete before it is passed on: both w0 and q0 were computed from c0, and
    // their shares have been added above.
    k0_bar += c0_bar * (y / d);
    replenish += c0_bar * (k0 / d);
    const double d_bar = -c0_bar * (c0 / d);
    loss += d_bar * (k0 + y);
    k0_bar += d_bar * l;
    replenish += d_bar * (r + l);
    reuptake += d_bar * y;
    max_perm += k0_bar * (a / (b + a));
    // The derivative of k0 by A is g * B / (B + A)^2, since A stands in both numerator and
    // denominator; with the defaults about 6.45.
    offset += k0_bar * ((g / (b + a)) * (b / (b + a)));
    half_sat -= k0_bar * (k0 / (b + a));
  }
  const double grads[7] = {offset, half_sat, max_perm, replenish,
                           loss,   reuptake, reprocess};
  // Adds to what grad_params holds, so the caller sets its starting values.
  for (int f = 0; f < 7; ++f) grad_params[f] += grads[f];
}

}  // namespace earstage
