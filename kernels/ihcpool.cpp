#include "kernels/ihcpool.h"

#include <cstddef>

#include "kernels/ihcpool_lanes.h"

namespace earstage {
namespace {

struct Parameters {
  double offset, half_sat, max_perm, replenish, loss, reuptake, reprocess;
};

struct State {
  double cleft, free_pool, store;
};

IhcpoolStep<double> step_constants(const Parameters& p, double fs) {
  const double dt = 1.0 / fs;
  return {p.offset,       p.half_sat,      p.max_perm * dt, p.replenish * dt,
          p.loss * dt,    p.reuptake * dt, p.reprocess * dt, 0.0, 1.0};
}

// The reference form: samples outer, channels inner, the state in the
// scratch arrays.
void reference(const IhcpoolArgs& a) {
  double* cleft = a.scratch.cleft;
  double* free_pool = a.scratch.free_pool;
  double* store = a.scratch.store;
  for (std::ptrdiff_t i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.channels; ++j) {
      const std::ptrdiff_t at = i + static_cast<std::ptrdiff_t>(j) * a.rows;
      ihcpool_advance(a.step, a.signal[at], cleft[j], free_pool[j], store[j]);
      a.output[at] = cleft[j];
    }
  }
}

void run(Form form, const double* signal, double fs, int samples, int channels,
         double* output, const Parameters& parameters, const State& rest,
         const ihcpool_scratch& scratch) {
  if (channels <= 0) return;
  double* cleft = scratch.cleft;
  double* free_pool = scratch.free_pool;
  double* store = scratch.store;
  cleft[0] = rest.cleft;
  free_pool[0] = rest.free_pool;
  store[0] = rest.store;
  for (int j = 1; j < channels; ++j) {
    cleft[j] = cleft[0];
    free_pool[j] = free_pool[0];
    store[j] = store[0];
  }
  const IhcpoolArgs a{signal, samples > 0 ? samples : 0, output,
                      step_constants(parameters, fs), scratch, channels};
  switch (form) {
    case Form::reference:
      return reference(a);
    case Form::avx2:
#if defined(EARSTAGE_HAVE_AVX2)
      return ihcpool_avx2(a);
#else
      [[fallthrough]];
#endif
    case Form::baseline:
      return ihcpool_baseline(a, 0);
  }
}

}  // namespace

void ihcpool_baseline(const IhcpoolArgs& a, int first) {
  lanes::baseline_blocks<lanes::IhcpoolLanes>(a, first, a.channels);
}

void ihcpool_process(const double* signal, double fs, int samples,
                     int channels, double* output,
                     const ihcpool_scratch& scratch) {
  ihcpool_process_on(best_form(), signal, fs, samples, channels, output, scratch);
}

void ihcpool_param_process(const double* signal, double fs, int samples,
                           int channels, double* output, double offset,
                           double half_sat, double max_perm, double replenish,
                           double loss, double reuptake, double reprocess,
                           const ihcpool_scratch& scratch) {
  ihcpool_param_process_on(best_form(), signal, fs, samples, channels, output,
                           offset, half_sat, max_perm, replenish, loss, reuptake,
                           reprocess, scratch);
}

void ihcpool_process_on(Form form, const double* signal, double fs, int samples,
                        int channels, double* output,
                        const ihcpool_scratch& scratch) {
  const double* d = kIhcpoolDefaults;
  const Parameters fixed = {d[0], d[1], d[2], d[3], d[4], d[5], d[6]};
  // The resting state of the fixed parameters, stored rather than computed.
  // c0: the closed form's value in double precision. q0: the double just
  // below the closed form's 0.35873544682159786. The store's multiplier is
  // reuptake / reprocess = 6580 / 66.31 in double precision.
  const double c0 = 0.0012953543974203723;
  const double q0 = 0.3587354468215978;
  const double w0 = c0 * 99.23088523601267;
  run(form, signal, fs, samples, channels, output, fixed, {c0, q0, w0}, scratch);
}

void ihcpool_param_process_on(Form form, const double* signal, double fs,
                              int samples, int channels, double* output,
                              double offset, double half_sat, double max_perm,
                              double replenish, double loss, double reuptake,
                              double reprocess, const ihcpool_scratch& scratch) {
  // The fixed point under silence, where the drive is the offset alone. The
  // order of operations is part of the result: with the defaults it gives the
  // stored c0 and w0, and a free pool one unit in the last place above the
  // stored q0.
  const double k0 = (max_perm / (half_sat + offset)) * offset;
  const double d = loss * k0 + replenish * (reuptake + loss);
  const double c0 = (k0 / d) * replenish;
  const double q0 = (c0 / k0) * (reuptake + loss);
  const double w0 = (c0 / reprocess) * reuptake;
  run(form, signal, fs, samples, channels, output,
      {offset, half_sat, max_perm, replenish, loss, reuptake, reprocess},
      {c0, q0, w0}, scratch);
}

}  // namespace earstage
