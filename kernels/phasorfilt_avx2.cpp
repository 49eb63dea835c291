// The filter bank's lane form compiled for AVX2 (without FMA).
#include "kernels/phasorfilt_lanes.h"

namespace earstage {

void phasorfilt_avx2(const PhasorfiltArgs& a) {
  using lanes::PhasorfiltLanes;
  int c = lanes::blocks<PhasorfiltLanes, lanes::V4, 2>(a, 0, a.channels);
  c = lanes::blocks<PhasorfiltLanes, lanes::V4, 1>(a, c, a.channels);
  phasorfilt_baseline(a, c);
}

}  // namespace earstage
