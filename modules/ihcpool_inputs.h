// What the transmitter modules (ihcpool, ihcpool_param and their stream
// forms) check alike: the parameter vector and the lowest sample rate.
#ifndef EARSTAGE_MODULES_IHCPOOL_INPUTS_H
#define EARSTAGE_MODULES_IHCPOOL_INPUTS_H

#include <cstddef>

#include "gateway/gateway.h"
#include "kernels/ihcpool.h"

namespace earstage {

// Input k as the parameter vector: its first seven values. With
// `empty_is_default`, an empty one ([]) stands for the standard parameters.
inline const double* ihcpool_parameters(const Gateway& gw, int k,
                                        bool empty_is_default = false) {
  const RealMatrix given = gw.real_matrix(k);
  const std::size_t count = gw.element_count(k);
  if (count == 0 && empty_is_default) return kIhcpoolDefaults;
  if (count < 7) {
    gw.fail("shortParameters",
            "input %d has %zu elements; it needs 7 (offset, half_sat, "
            "max_perm, replenish, loss, reuptake, reprocess)",
            k, count);
  }
  return given.data;
}

// Below the rate at which the forward-Euler step stays in range the cleft
// content goes negative and diverges: refused rather than returned. The
// limit is that of the parameters `p` in use; a rate parameter that is not a
// finite number sets none (every output is NaN then).
inline void require_ihcpool_rate(const Gateway& gw, double fs,
                                 const double* p) {
  gw.require_sample_rate(fs, ihcpool_lowest_rate(p[2], p[3], p[4], p[5], p[6]),
                         "the transmitter step stays in range");
}

}  // namespace earstage

#endif  // EARSTAGE_MODULES_IHCPOOL_INPUTS_H
