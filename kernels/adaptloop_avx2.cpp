// The adaptation loop's block form compiled for AVX2 (without FMA).
#include "kernels/adaptloop_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<AdaptloopLanes>(const AdaptloopArgs&);

}  // namespace earstage::lanes
