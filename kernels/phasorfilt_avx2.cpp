// The filter bank's lane form compiled for AVX2 (without FMA): eight channels
// per step (two YMM registers).
#include "kernels/phasorfilt_lanes.h"

namespace earstage {

void phasorfilt_avx2(const PhasorfiltArgs& a) {
  phasorfilt_baseline(a, lanes::phasorfilt_blocks<lanes::V4, 2>(a, 0));
}

}  // namespace earstage
