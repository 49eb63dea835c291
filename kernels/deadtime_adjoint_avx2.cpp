// The dead-time stage's reverse block form compiled for AVX2 (without FMA).
#include "kernels/deadtime_adjoint_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<DeadtimeAdjointLanes>(const DeadtimeAdjointArgs&);

}  // namespace earstage::lanes
