// The peak arithmetic in AVX2 lanes (built with -mavx2 -mno-fma).
#include "bench/kernels/peak.h"

namespace earstage::bench {

void phasorfilt_order4_peak_avx2(benchmark::State& state,
                                 std::size_t elements) {
  peak_arithmetic<lanes::V4, kPhasorfiltOrder4Muls, kPhasorfiltOrder4Adds>(
      state, elements);
}

}  // namespace earstage::bench
