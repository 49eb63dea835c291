#include "kernels/ihcpool_adjoint.h"

#include <cstddef>

#include "kernels/ihcpool_adjoint_lanes.h"
#include "kernels/split.h"

namespace earstage {

std::ptrdiff_t ihcpool_adjoint_scratch(std::ptrdiff_t samples, int channels) {
  return samples > 0 && channels > 0 ? 3 * samples * channels : 0;
}

bool ihcpool_adjoint(Form form, const IhcpoolCoeffs& coeffs, const StateArrays& state,
                     const double* signal, std::ptrdiff_t samples, int channels,
                     const double* output_grad, const StateArrays& state_grad,
                     double* signal_grad, double* coeffs_grad, double* scratch,
                     const Work& work) {
  if (samples <= 0) return true;
  const std::ptrdiff_t n = samples;
  // A reverse step costs about three forward steps.
  return split_channels(form, channels, n, Split{20000, 0}, work,
                        [&](int first, int count, Blocks&) {
                          const std::ptrdiff_t at = first * n;
                          const IhcpoolAdjointArgs a{
                              signal + at,
                              n,
                              n,
                              count,
                              coeffs,
                              state[kIhcpoolCleft] + first,
                              state[kIhcpoolFreePool] + first,
                              state[kIhcpoolStore] + first,
                              output_grad + at,
                              state_grad[kIhcpoolCleft] + first,
                              state_grad[kIhcpoolFreePool] + first,
                              state_grad[kIhcpoolStore] + first,
                              signal_grad + at,
                              coeffs_grad ? coeffs_grad + first * kIhcpoolCoeffGrads : nullptr,
                              scratch + 3 * at};
                          run_form<IhcpoolAdjointKernel>(form, a);
                        });
}

void ihcpool_param_grad(const IhcpoolParams& p, double fs, const double* coeffs_grad,
                        const StateArrays* rest_grad, int channels, double* params_grad) {
  double k[kIhcpoolCoeffGrads] = {};
  for (int j = 0; j < channels; ++j) {
    for (int f = 0; f < kIhcpoolCoeffGrads; ++f) k[f] += coeffs_grad[j * kIhcpoolCoeffGrads + f];
  }
  // Each rate enters only as its product with dt = 1 / fs.
  const double dt = 1.0 / fs;
  double offset = k[kIhcpoolGradOffset], half_sat = k[kIhcpoolGradHalfSat];
  double max_perm = k[kIhcpoolGradGdt] * dt, replenish = k[kIhcpoolGradYdt] * dt;
  double loss = k[kIhcpoolGradLdt] * dt, reuptake = k[kIhcpoolGradRdt] * dt;
  double reprocess = k[kIhcpoolGradXdt] * dt;
  if (rest_grad != nullptr) {
    double c0_bar = 0.0, q0_bar = 0.0, w0_bar = 0.0;
    for (int j = 0; j < channels; ++j) {
      c0_bar += (*rest_grad)[kIhcpoolCleft][j];
      q0_bar += (*rest_grad)[kIhcpoolFreePool][j];
      w0_bar += (*rest_grad)[kIhcpoolStore][j];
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
    k0_bar += c0_bar * (y / d);
    replenish += c0_bar * (k0 / d);
    const double d_bar = -c0_bar * (c0 / d);
    loss += d_bar * (k0 + y);
    k0_bar += d_bar * l;
    replenish += d_bar * (r + l);
    reuptake += d_bar * y;
    max_perm += k0_bar * (a / (b + a));
    offset += k0_bar * ((g / (b + a)) * (b / (b + a)));
    half_sat -= k0_bar * (k0 / (b + a));
  }
  const double grads[7] = {offset, half_sat, max_perm, replenish, loss, reuptake, reprocess};
  for (int f = 0; f < 7; ++f) params_grad[f] += grads[f];
}

}  // namespace earstage
