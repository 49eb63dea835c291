/*
 * Picks the instruction set for the lanes: AVX2 only when both the build and the CPU have it, with
 * the choice cached.
 */
#include "kernels/lanes.h"

namespace earstage {

bool isa_available(Isa isa) {
  switch (isa) {
    case Isa::baseline:
      return true;
    case Isa::avx2:
#if defined(EARSTAGE_HAVE_AVX2)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

Isa best_isa() {
  static const Isa best = isa_available(Isa::avx2) ? Isa::avx2 : Isa::baseline;
  return best;
}

}  // namespace earstage
