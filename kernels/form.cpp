/*
 * Tests at run time which forms this build and processor support, and fixes the preferred one at
 * the first request for all later ones.
 */
#include "kernels/form.h"

namespace earstage {

bool form_available(Form form) {
  switch (form) {
    case Form::reference:
    case Form::baseline:
      return true;
    case Form::avx2:
#if defined(EARSTAGE_HAVE_AVX2)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

Form best_form() {
  static const Form best =
      form_available(Form::avx2) ? Form::avx2 : Form::baseline;
  return best;
}

}  // namespace earstage
