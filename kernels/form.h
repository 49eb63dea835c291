// The forms in which a multi-channel kernel runs, all giving the same bits,
// and the one dispatch through which every such kernel picks its form.
#ifndef EARSTAGE_KERNELS_FORM_H
#define EARSTAGE_KERNELS_FORM_H

namespace earstage {

// - `reference`: the straightforward form, one element at a time in the
//   documented loop order (samples outer, channels inner); kept to check and
//   measure the others against;
// - `baseline`: channels in lanes of what the target always has (SSE2 on
//   x86-64, plain scalar code where there is no vector unit);
// - `avx2`: channels in AVX2 lanes, where the build compiled them and the
//   processor has them.
enum class Form { reference, baseline, avx2 };

// Whether `form` was built and the processor runs it.
bool form_available(Form form);

// The fastest available form, decided once per process: the one that the
// modules hand to the kernels.
Form best_form();

// Runs kernel K on `args` in `form`. K names its argument type K::Args and
// provides the static functions reference(args), baseline(args) and
// avx2(args); an AVX2 form that the build or the processor lacks runs as the
// baseline.
template <class K>
void run_form(Form form, const typename K::Args& args) {
  switch (form) {
    case Form::reference:
      return K::reference(args);
    case Form::avx2:
      if (best_form() == Form::avx2) return K::avx2(args);
      break;
    case Form::baseline:
      break;
  }
  K::baseline(args);
}

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_FORM_H
