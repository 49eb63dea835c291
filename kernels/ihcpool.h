// Inner-hair-cell transmitter model: every channel of a signal matrix drives
// its own three-reservoir model (free pool, cleft, reprocessing store), and
// the output is the cleft content after every sample.
//
// Both kernels take `signal` and `output` as `samples` x `channels` matrices,
// column-major (element (i, j) at i + j * samples); `output` is written in
// full. `fs` is the sample rate in hertz. Every channel starts at rest and
// nothing is kept between calls; with `channels` <= 0 nothing is touched.
#ifndef EARSTAGE_KERNELS_IHCPOOL_H
#define EARSTAGE_KERNELS_IHCPOOL_H

#include <cmath>

#include "kernels/lanes.h"

namespace earstage {

// The per-channel state, one element per channel in each array, owned by the
// caller (the host's scratch memory in the gateways): cleft content c, free
// transmitter q (fraction of the pool's capacity 1), reprocessing store w.
struct ihcpool_scratch {
  double* cleft;
  double* free_pool;
  double* store;
};

// The model's standard parameters, in the order of ihcpool_param_process's
// parameters: offset 5 and half saturation 300 (signal units), maximum
// permeability 2000, replenishment 5.05, loss 2500, reuptake 6580 and
// reprocessing 66.31 (per second).
inline constexpr double kIhcpoolDefaults[7] = {5.0,    300.0,  2000.0, 5.05,
                                               2500.0, 6580.0, 66.31};

// The lowest sample rate in hertz at which the model's forward-Euler step
// stays in range for the given rates (per second): every reservoir stays
// non-negative while dt * (loss + reuptake), dt * max_perm, dt * replenish and
// dt * reprocess are at most 1, that is while fs >= the largest of these
// rates; below it the cleft content goes negative and then diverges. 9080 Hz
// for the standard parameters. NaN when a rate is not a finite number: the
// resting state, and so every output, is NaN then at any sample rate, so no
// rate is too low.
inline double ihcpool_lowest_rate(double max_perm, double replenish,
                                  double loss, double reuptake,
                                  double reprocess) {
  if (!std::isfinite(max_perm) || !std::isfinite(replenish) ||
      !std::isfinite(loss) || !std::isfinite(reuptake) ||
      !std::isfinite(reprocess)) {
    return std::nan("");
  }
  double lowest = loss + reuptake;  // the cleft's two outflows in one step
  if (max_perm > lowest) lowest = max_perm;
  if (replenish > lowest) lowest = replenish;
  if (reprocess > lowest) lowest = reprocess;
  return lowest;
}

// The model with the standard parameters, started from the stored resting
// state.
void ihcpool_process(const double* signal, double fs, int samples,
                     int channels, double* output,
                     const ihcpool_scratch& scratch);

// The same model with the caller's parameters (signal units for `offset` and
// `half_sat`, per second for the five rates), started from the resting state
// computed from them. Parameters are used as given: with `offset` or
// `max_perm` 0 the resting free pool is 0/0 and every output is NaN.
void ihcpool_param_process(const double* signal, double fs, int samples,
                           int channels, double* output, double offset,
                           double half_sat, double max_perm, double replenish,
                           double loss, double reuptake, double reprocess,
                           const ihcpool_scratch& scratch);

// The same kernels in a given form (which must be available): the lane forms
// advance several channels per step, bit for bit the result of the reference
// form (samples outer, channels inner, the state in `scratch`). Every form
// leaves the state after the last sample in `scratch`.
void ihcpool_process_on(Form form, const double* signal, double fs, int samples,
                        int channels, double* output,
                        const ihcpool_scratch& scratch);
void ihcpool_param_process_on(Form form, const double* signal, double fs,
                              int samples, int channels, double* output,
                              double offset, double half_sat, double max_perm,
                              double replenish, double loss, double reuptake,
                              double reprocess, const ihcpool_scratch& scratch);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_H
