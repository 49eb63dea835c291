// The dead-time stage's block form compiled for AVX2 (without FMA).
#include "kernels/deadtime_lanes.h"

namespace earstage {

void deadtime_avx2(const DeadtimeArgs& a) {
  using lanes::DeadtimeLanes;
  int c = lanes::blocks<DeadtimeLanes, lanes::V4, 2>(a, 0, a.channels);
  c = lanes::blocks<DeadtimeLanes, lanes::V4, 1>(a, c, a.channels);
  deadtime_baseline(a, c);
}

}  // namespace earstage
