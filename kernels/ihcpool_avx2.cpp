// The transmitter model's block form compiled for AVX2 (without FMA).
#include "kernels/ihcpool_lanes.h"

namespace earstage {

void ihcpool_avx2(const IhcpoolArgs& a) {
  using lanes::IhcpoolLanes;
  int c = lanes::blocks<IhcpoolLanes, lanes::V4, 2>(a, 0, a.channels);
  c = lanes::blocks<IhcpoolLanes, lanes::V4, 1>(a, c, a.channels);
  ihcpool_baseline(a, c);
}

}  // namespace earstage
