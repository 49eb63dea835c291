// The filter bank's lane form compiled for AVX2 (without FMA).
#include "kernels/phasorfilt_lanes.h"

namespace earstage {

void phasorfilt_avx2(const PhasorfiltArgs& a) {
  phasorfilt_baseline(a, lanes::avx2_blocks<lanes::PhasorfiltLanes>(a, a.channels));
}

}  // namespace earstage
