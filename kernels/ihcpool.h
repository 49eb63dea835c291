// Inner-hair-cell transmitter model: every channel of a signal matrix drives
// its own three-reservoir model (free pool, cleft, reprocessing store), and
// the output is the cleft content after every sample.
//
// Signals and outputs are `samples` x `channels` matrices, column-major
// (element (i, j) at i + j * samples unless a stride says otherwise); `fs` is
// the sample rate in hertz. Nothing is checked: the formulas apply to whatever
// arrives, and a NaN sample turns its channel NaN from that sample on.
#ifndef EARSTAGE_KERNELS_IHCPOOL_H
#define EARSTAGE_KERNELS_IHCPOOL_H

#include <cmath>
#include <cstddef>
#include <string>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The model's seven parameters, in the order of the parameter vector.
struct IhcpoolParams {
  double offset;    // A, signal units: added to the sample before rectification
  double half_sat;  // B, signal units: drive at half the maximum permeability
  double max_perm;  // g, per second: maximum permeability of the free pool
  double replenish;  // y, per second: refill of the free pool toward 1
  double loss;       // l, per second: loss from the cleft
  double reuptake;   // r, per second: uptake from the cleft into the store
  double reprocess;  // x, per second: return from the store to the free pool
};

// The standard parameters, those of ihcpool, in the order of IhcpoolParams.
inline constexpr double kIhcpoolDefaults[7] = {5.0,    300.0,  2000.0, 5.05,
                                               2500.0, 6580.0, 66.31};

// The parameters from seven values in the order of the parameter vector.
inline IhcpoolParams ihcpool_params(const double* p) {
  return {p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
}

// The refusal of a sample rate `fs` below `lowest` (both as the caller's
// messages print numbers) that every host and the chain give: "the sample
// rate FS Hz is below LOWEST Hz, the lowest at which REASON; resample the
// signal to at least LOWEST Hz".
inline std::string rate_below_lowest(const std::string& fs,
                                     const std::string& lowest,
                                     const std::string& reason) {
  return "the sample rate " + fs + " Hz is below " + lowest +
         " Hz, the lowest at which " + reason +
         "; resample the signal to at least " + lowest + " Hz";
}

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

// The time step's constants at one sample rate, and the resting state that
// every channel starts from.
struct IhcpoolCoeffs {
  double offset, half_sat;  // A and B as given
  // The five rates times the time step dt = 1 / fs: gdt = max_perm * dt,
  // ydt = replenish * dt, ldt = loss * dt, rdt = reuptake * dt,
  // xdt = reprocess * dt.
  double gdt, ydt, ldt, rdt, xdt;
  double rest_cleft, rest_free_pool, rest_store;  // c0, q0, w0
};

// The coefficients of `params` at `fs`, starting from the resting state
// computed from them (ihcpool_param): with the defaults, a free pool one unit
// in the last place above ihcpool's. Parameters are used as given: with
// `offset` or `max_perm` 0 the resting free pool is 0/0 and every output NaN.
IhcpoolCoeffs ihcpool_design(const IhcpoolParams& params, double fs);

// The coefficients of the standard parameters at `fs`, starting from the
// stored resting state (ihcpool).
IhcpoolCoeffs ihcpool_fixed_design(double fs);

// The state, one row per channel in each field: "cleft" (c, the cleft
// content, the value written to the output), "free_pool" (q, free
// transmitter as a fraction of the pool's capacity 1), "store" (w, the
// reprocessing store).
enum IhcpoolStateField { kIhcpoolCleft, kIhcpoolFreePool, kIhcpoolStore };
StateLayout ihcpool_state_layout(const IhcpoolCoeffs& coeffs);

// Sets channels 0 .. channels - 1 of `state` to the resting state.
void ihcpool_start(const IhcpoolCoeffs& coeffs, const StateArrays& state,
                   int channels);

// Advances every channel of `state` over `samples` samples of `signal`
// (samples <= 0: none), writing the cleft content after each into `output`.
// Column j of `signal` and of `output` starts `stride` doubles after column
// j - 1; a stride of 0 means `samples`. Runs of any lengths continue one
// another exactly, in every form.
void ihcpool_run(Form form, const IhcpoolCoeffs& coeffs,
                 const StateArrays& state, const double* signal,
                 std::ptrdiff_t samples, int channels, double* output,
                 std::ptrdiff_t stride = 0);

// The same run on the threads that `work` gives, its channels in groups
// (kernels/split.h), each group in blocks; the outputs' columns are
// `samples` apart. False when the work was stopped: `state` and the outputs
// are then unfinished.
bool ihcpool_run_split(Form form, const IhcpoolCoeffs& coeffs,
                       const StateArrays& state, const double* signal,
                       std::ptrdiff_t samples, int channels, double* output,
                       const Work& work);

// One call of ihcpool: the standard parameters from the stored resting state
// over the whole signal (the starting state, then one run), in `form`, on the
// threads that `work` gives, its channels in groups (kernels/split.h).
// `output` is written in full; with `channels` <= 0 nothing is touched. False
// when the work was stopped, `output` then being unfinished.
bool ihcpool_process(Form form, const double* signal, double fs, int samples,
                     int channels, double* output, const Work& work = Work());

// One call of ihcpool_param: the same with the caller's parameters, from
// their own resting state.
bool ihcpool_param_process(Form form, const double* signal, double fs,
                           int samples, int channels,
                           const IhcpoolParams& params, double* output,
                           const Work& work = Work());

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_H
