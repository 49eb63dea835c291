// What deadtime and deadtime_stream check alike.
#ifndef EARSTAGE_MODULES_DEADTIME_INPUTS_H
#define EARSTAGE_MODULES_DEADTIME_INPUTS_H

#include <cmath>

#include "gateway/gateway.h"

namespace earstage {

// A rate without a finite dead time is refused; any finite rate is run, and
// the kernel itself leaves the output zero while its dead time lasts,
// however long.
inline void require_finite_dead_time(const Gateway& gw, double fs) {
  if (!std::isfinite(fs)) {
    gw.fail("badSampleRate", "input 2 (the sample rate) must be finite; got %g",
            fs);
  }
}

}  // namespace earstage

#endif  // EARSTAGE_MODULES_DEADTIME_INPUTS_H
