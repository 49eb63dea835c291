// The dead-time stage's block form compiled for AVX2 (without FMA).
#include "kernels/deadtime_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<DeadtimeLanes>(const DeadtimeArgs&);

}  // namespace earstage::lanes
