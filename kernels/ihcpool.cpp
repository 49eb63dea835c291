/*
 * Builds the coefficients of the cleft, free-pool and store model and steps it over a signal's
 * channels. A design call turns rates and sample rate into step constants and a resting state,
 * ihcpool_start copies that state into each channel, and ihcpool_run advances it in the chosen
 * form. The two whole-signal entry points differ only in their design and share process, which
 * gives every task its own state. ihcpool_run_split instead continues a state that the caller
 * holds and must have started.
 */
#include "kernels/ihcpool.h"

#include <cstddef>

#include "kernels/ihcpool_lanes.h"
#include "kernels/split.h"

namespace earstage {

void IhcpoolKernel::reference(const IhcpoolArgs& a) {
  const IhcpoolStep<double> k = ihcpool_step_of<double>(a.coeffs);
  for (std::ptrdiff_t i = 0; i < a.samples; ++i) {
    for (int j = 0; j < a.channels; ++j) {
      const std::ptrdiff_t at = i + j * a.stride;
      // The state arrays are updated in place, so the output written next is the cleft after
      // sample i, not before it.
      ihcpool_advance(k, a.signal[at], a.cleft[j], a.free_pool[j], a.store[j]);
      a.output[at] = a.cleft[j];
    }
  }
}

IhcpoolCoeffs ihcpool_design(const IhcpoolParams& p, double fs) {
  const double dt = 1.0 / fs;
  IhcpoolCoeffs k;
  k.offset = p.offset;
  k.half_sat = p.half_sat;
  k.gdt = p.max_perm * dt;
  k.ydt = p.replenish * dt;
  k.ldt = p.loss * dt;
  k.rdt = p.reuptake * dt;
  k.xdt = p.reprocess * dt;
  // The fixed point under silence, where the drive is the offset alone. The
  // order of operations is part of the result: with the defaults it gives the
  // stored c0 and w0, and a free pool one unit in the last place above the
  // stored q0.
  const double k0 = (p.max_perm / (p.half_sat + p.offset)) * p.offset;
  // At rest the cleft balances as k0 * q = (r + l) * c and the pool as y * (1 - q) = l * c; solved
  // for c this gives k0 * y / d. With the defaults k0 is about 32.79, d about 127821 and c0 about
  // 0.0012954.
  const double d = p.loss * k0 + p.replenish * (p.reuptake + p.loss);
  k.rest_cleft = (k0 / d) * p.replenish;
  k.rest_free_pool = (k.rest_cleft / k0) * (p.reuptake + p.loss);
  // The store rests where its return x * w equals its uptake r * c.
  k.rest_store = (k.rest_cleft / p.reprocess) * p.reuptake;
  return k;
}

IhcpoolCoeffs ihcpool_fixed_design(double fs) {
  IhcpoolCoeffs k = ihcpool_design(ihcpool_params(kIhcpoolDefaults), fs);
  // The resting state of the standard parameters, stored rather than
  // computed. c0: the closed form's value in double precision. q0: the double
  // just below the closed form's 0.35873544682159786. The store's multiplier
  // is reuptake / reprocess = 6580 / 66.31 in double precision.
  k.rest_cleft = 0.0012953543974203723;
  k.rest_free_pool = 0.3587354468215978;
  k.rest_store = k.rest_cleft * 99.23088523601267;
  return k;
}

// The fields stand in the order of IhcpoolStateField, whose values index the arrays, so the two
// must change together.
StateLayout ihcpool_state_layout(const IhcpoolCoeffs&) {
  return {3, {{"cleft", 1}, {"free_pool", 1}, {"store", 1}}};
}

void ihcpool_start(const IhcpoolCoeffs& coeffs, const StateArrays& state,
                   int channels) {
  for (int j = 0; j < channels; ++j) {
    state[kIhcpoolCleft][j] = coeffs.rest_cleft;
    state[kIhcpoolFreePool][j] = coeffs.rest_free_pool;
    state[kIhcpoolStore][j] = coeffs.rest_store;
  }
}

void ihcpool_run(Form form, const IhcpoolCoeffs& coeffs,
                 const StateArrays& state, const double* signal,
                 std::ptrdiff_t samples, int channels, double* output,
                 std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  // A block of a longer matrix must pass its stride: for 256 rows out of 1000, the default would
  // place column 1 at 256 instead of 1000.
  const IhcpoolArgs a{signal,
                      samples,
                      stride != 0 ? stride : samples,
                      channels,
                      output,
                      coeffs,
                      state[kIhcpoolCleft],
                      state[kIhcpoolFreePool],
                      state[kIhcpoolStore]};
  run_form<IhcpoolKernel>(form, a);
}

namespace {

// Its state is three doubles a channel.
constexpr Split kIhcpoolSplit{60000, 3};

bool process(Form form, const IhcpoolCoeffs& coeffs, const double* signal,
             int samples, int channels, double* output, const Work& work) {
  // A negative count becomes 0 here, so the column offsets below cannot point before the matrices.
  const std::ptrdiff_t n = samples > 0 ? samples : 0;
  const StateLayout layout = ihcpool_state_layout(coeffs);
  return split_channels(
      form, channels, n, kIhcpoolSplit, work,
      [&](int first, int count, Blocks& blocks) {
        TaskState state(layout, count);
        ihcpool_start(coeffs, state, count);
        const double* x = signal + first * n;
        double* y = output + first * n;
        // The state is started once per task and carries over from block to block; starting it
        // inside this loop would put the model back to rest at every block.
        blocks.each([&](std::ptrdiff_t from, std::ptrdiff_t len) {
          ihcpool_run(form, coeffs, state, x + from, len, count, y + from, n);
        });
      });
}

}  // namespace

bool ihcpool_run_split(Form form, const IhcpoolCoeffs& coeffs,
                       const StateArrays& state, const double* signal,
                       std::ptrdiff_t samples, int channels, double* output,
                       const Work& work) {
  if (samples <= 0) return true;
  const std::ptrdiff_t n = samples;
  return split_state(form, ihcpool_state_layout(coeffs), state, channels, n,
                     kIhcpoolSplit, work,
                     [&](const StateArrays& group, int first, int count,
                         std::ptrdiff_t from, std::ptrdiff_t len) {
                       // The group's state counts its channels from 0, but signal and output are
                       // the whole matrices: with n = 1000, channel 8 and row 256 start at 8256.
                       const std::ptrdiff_t at = first * n + from;
                       ihcpool_run(form, coeffs, group, signal + at, len, count,
                                   output + at, n);
                     });
}

bool ihcpool_process(Form form, const double* signal, double fs, int samples,
                     int channels, double* output, const Work& work) {
  return process(form, ihcpool_fixed_design(fs), signal, samples, channels,
                 output, work);
}

bool ihcpool_param_process(Form form, const double* signal, double fs,
                           int samples, int channels,
                           const IhcpoolParams& params, double* output,
                           const Work& work) {
  return process(form, ihcpool_design(params, fs), signal, samples, channels,
                 output, work);
}

}  // namespace earstage
