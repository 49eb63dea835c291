// The transmitter model's block form compiled for AVX2 (without FMA).
#include "kernels/ihcpool_lanes.h"

namespace earstage {

void ihcpool_avx2(const IhcpoolArgs& a) {
  ihcpool_baseline(a, lanes::avx2_blocks<lanes::IhcpoolLanes>(a, a.channels));
}

}  // namespace earstage
