// The adaptation loop's block form compiled for AVX2 (without FMA).
#include "kernels/adaptloop_lanes.h"

namespace earstage {

void adaptloop_multi_avx2(const AdaptloopArgs& a) {
  adaptloop_multi_baseline(a, lanes::avx2_blocks<lanes::AdaptloopLanes>(a, a.channels));
}

}  // namespace earstage
