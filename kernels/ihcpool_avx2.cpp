// The transmitter model's block form compiled for AVX2 (without FMA).
#include "kernels/ihcpool_lanes.h"

namespace earstage::lanes {

template int avx2_blocks<IhcpoolLanes>(const IhcpoolArgs&);

}  // namespace earstage::lanes
