// The dead-time stage's block form compiled for AVX2 (without FMA).
#include "kernels/deadtime_lanes.h"

namespace earstage {

void deadtime_avx2(const DeadtimeArgs& a) {
  deadtime_baseline(a, lanes::avx2_blocks<lanes::DeadtimeLanes>(a, a.channels));
}

}  // namespace earstage
