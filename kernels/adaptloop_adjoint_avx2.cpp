// The adaptation loop's reverse block form compiled for AVX2 (without FMA).
#include "kernels/adaptloop_adjoint_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<AdaptloopAdjointLanes>(const AdaptloopAdjointArgs&);

}  // namespace earstage::lanes
