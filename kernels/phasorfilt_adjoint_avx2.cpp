// The complex filter bank's reverse block form compiled for AVX2 (without FMA).
#include "kernels/phasorfilt_adjoint_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<PhasorfiltAdjointLanes>(const PhasorfiltAdjointArgs&);

}  // namespace earstage::lanes
