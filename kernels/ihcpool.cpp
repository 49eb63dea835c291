#include "kernels/ihcpool.h"

#include <cstddef>

namespace earstage {
namespace {

struct Parameters {
  double offset, half_sat, max_perm, replenish, loss, reuptake, reprocess;
};

struct State {
  double cleft, free_pool, store;
};

// Per-call step constants: every rate scaled by the time step once, so that
// the time step keeps a single division.
struct Step {
  double offset, half_sat, gdt, ydt, ldt, rdt, xdt;
};

Step step_constants(const Parameters& p, double fs) {
  const double dt = 1.0 / fs;
  return {p.offset,       p.half_sat,      p.max_perm * dt, p.replenish * dt,
          p.loss * dt,    p.reuptake * dt, p.reprocess * dt};
}

// One forward-Euler step of one channel; all four flows come from the state
// before the step.
inline void advance(const Step& k, double s, double& c, double& q, double& w) {
  // A NaN sum fails the comparison and passes on unclamped.
  const double sum = s + k.offset;
  const double v = sum <= 0.0 ? 0.0 : sum;
  const double kdt = (k.gdt / (v + k.half_sat)) * v;
  // A NaN pool gets no replenishment (the comparison is false).
  const double rep = q < 1.0 ? (1.0 - q) * k.ydt : 0.0;
  const double e = q * kdt;
  const double lo = c * k.ldt;
  const double u = c * k.rdt;
  const double p = w * k.xdt;
  q = ((q - e) + p) + rep;
  c = ((c - u) - lo) + e;
  w = (w - p) + u;
}

void run(const double* signal, double fs, int samples, int channels,
         double* output, const Parameters& parameters, const State& rest,
         const ihcpool_scratch& scratch) {
  if (channels <= 0) return;
  double* cleft = scratch.cleft;
  double* free_pool = scratch.free_pool;
  double* store = scratch.store;
  const Step k = step_constants(parameters, fs);
  cleft[0] = rest.cleft;
  free_pool[0] = rest.free_pool;
  store[0] = rest.store;
  for (int j = 1; j < channels; ++j) {
    cleft[j] = cleft[0];
    free_pool[j] = free_pool[0];
    store[j] = store[0];
  }
  const std::size_t rows = samples > 0 ? static_cast<std::size_t>(samples) : 0;
  for (std::size_t i = 0; i < rows; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::size_t at = i + static_cast<std::size_t>(j) * rows;
      advance(k, signal[at], cleft[j], free_pool[j], store[j]);
      output[at] = cleft[j];
    }
  }
}

}  // namespace

void ihcpool_process(const double* signal, double fs, int samples,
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
  run(signal, fs, samples, channels, output, fixed, {c0, q0, w0}, scratch);
}

void ihcpool_param_process(const double* signal, double fs, int samples,
                           int channels, double* output, double offset,
                           double half_sat, double max_perm, double replenish,
                           double loss, double reuptake, double reprocess,
                           const ihcpool_scratch& scratch) {
  // The fixed point under silence, where the drive is the offset alone. The
  // order of operations is part of the result: with the defaults it gives the
  // stored c0 and w0, and a free pool one unit in the last place above the
  // stored q0.
  const double k0 = (max_perm / (half_sat + offset)) * offset;
  const double d = loss * k0 + replenish * (reuptake + loss);
  const double c0 = (k0 / d) * replenish;
  const double q0 = (c0 / k0) * (reuptake + loss);
  const double w0 = (c0 / reprocess) * reuptake;
  run(signal, fs, samples, channels, output,
      {offset, half_sat, max_perm, replenish, loss, reuptake, reprocess},
      {c0, q0, w0}, scratch);
}

}  // namespace earstage
