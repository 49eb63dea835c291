// The adaptation loop's block form compiled for AVX2 (without FMA).
#include "kernels/adaptloop_lanes.h"

namespace earstage {

void adaptloop_multi_avx2(const AdaptloopArgs& a) {
  using lanes::AdaptloopLanes;
  int c = lanes::blocks<AdaptloopLanes, lanes::V4, 2>(a, 0, a.channels);
  c = lanes::blocks<AdaptloopLanes, lanes::V4, 1>(a, c, a.channels);
  adaptloop_multi_baseline(a, c);
}

}  // namespace earstage
