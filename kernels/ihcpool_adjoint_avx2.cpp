// The transmitter model's reverse block form compiled for AVX2 (without FMA).
#include "kernels/ihcpool_adjoint_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<IhcpoolAdjointLanes>(const IhcpoolAdjointArgs&);

}  // namespace earstage::lanes
