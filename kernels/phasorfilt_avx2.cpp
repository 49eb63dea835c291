// The filter bank's lane form compiled for AVX2 (without FMA).
#include "kernels/phasorfilt_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<PhasorfiltLanes>(const PhasorfiltArgs&);

}  // namespace earstage::lanes
