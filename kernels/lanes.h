// SIMD lanes for the multi-channel kernels: GCC/Clang vector types of doubles,
// one channel per lane, and the run-time choice of instruction set.
//
// The lane forms compute exactly what the one-element-at-a-time forms compute:
// vector arithmetic is element-wise IEEE double arithmetic, the builds never
// contract a multiply and an add (-ffp-contract=off, no -mfma) and never use
// fast-math, and every kernel keeps its order of operations in both forms.
//
// Each lane form is a template over the vector type, instantiated once in the
// baseline translation unit and once in a unit compiled with -mavx2
// (NAME_avx2.cpp). The vector types of the two units differ in width, so no
// instantiation compiled for AVX2 can stand in for a baseline one at link time;
// the helpers below are always inlined, so they leave no shared copy either.
#ifndef EARSTAGE_KERNELS_LANES_H
#define EARSTAGE_KERNELS_LANES_H

#include <cstddef>

namespace earstage {

// The forms of a multi-channel kernel, all giving the same bits:
// - `reference`: the straightforward form, one element at a time in the
//   documented loop order (samples outer, channels inner), state in the
//   caller's scratch arrays; kept to check and measure the others against;
// - `baseline`: channels in lanes of what the target always has (SSE2 on
//   x86-64, plain scalar code where there is no vector unit);
// - `avx2`: channels in AVX2 lanes, where the build compiled them.
enum class Form { reference, baseline, avx2 };

// Whether `form` was built and the processor runs it.
bool form_available(Form form);

// The fastest available form, decided once per process: what NAME_process
// runs.
Form best_form();

namespace lanes {

// Native vectors: V2 is the baseline's (one SSE2 register), V4 the AVX2
// unit's (one YMM register). The value types a lane form is instantiated with
// are `double` (one lane, for channels that fill no vector) and V2 in the
// baseline unit, V4 in the AVX2 unit, which instantiates nothing else.
typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));

template <class T> struct Traits { static constexpr int width = 1; };
template <> struct Traits<V2> { static constexpr int width = 2; };
template <> struct Traits<V4> { static constexpr int width = 4; };

#define EARSTAGE_LANES_INLINE [[gnu::always_inline]] inline

// `cond ? a : b` lane by lane. The conditions are ordered comparisons, false
// for a NaN operand, so a NaN selects `b` in every form.
EARSTAGE_LANES_INLINE double select(bool cond, double a, double b) { return cond ? a : b; }
template <class M, class V>
EARSTAGE_LANES_INLINE V select(const M& cond, const V& a, const V& b) {
  return cond ? a : b;
}

template <class T>
EARSTAGE_LANES_INLINE T broadcast(double x) {
  if constexpr (Traits<T>::width == 1) {
    return x;
  } else {
    T r;
#pragma GCC unroll 4
    for (int l = 0; l < Traits<T>::width; ++l) r[l] = x;
    return r;
  }
}

template <class T>
EARSTAGE_LANES_INLINE double lane(const T& x, int l) {
  if constexpr (Traits<T>::width == 1) {
    (void)l;
    return x;
  } else {
    return x[l];
  }
}

template <class T>
EARSTAGE_LANES_INLINE void set_lane(T& x, int l, double value) {
  if constexpr (Traits<T>::width == 1) {
    (void)l;
    x = value;
  } else {
    x[l] = value;
  }
}

// Lane l from `base[at + l * stride]`: element `at` of consecutive columns.
template <class T>
EARSTAGE_LANES_INLINE T gather(const double* base, std::ptrdiff_t stride,
                               std::ptrdiff_t at) {
  T r;
#pragma GCC unroll 4
  for (int l = 0; l < Traits<T>::width; ++l) set_lane(r, l, base[at + l * stride]);
  return r;
}

template <class T>
EARSTAGE_LANES_INLINE void scatter(const T& x, double* base, std::ptrdiff_t stride,
                                   std::ptrdiff_t at) {
#pragma GCC unroll 4
  for (int l = 0; l < Traits<T>::width; ++l) base[at + l * stride] = lane(x, l);
}

// Runs K::block<T, G>(args, c) for every whole block of G vectors of T from
// channel `first` on; returns the first channel left over.
template <class K, class T, int G>
int blocks(const typename K::Args& args, int first, int channels) {
  constexpr int width = G * Traits<T>::width;
  int c = first;
  for (; c + width <= channels; c += width) K::template block<T, G>(args, c);
  return c;
}

// The baseline unit's chain: pairs of V2, single V2, then one channel at a
// time. Instantiate only in the baseline unit.
template <class K>
void baseline_blocks(const typename K::Args& args, int first, int channels) {
  int c = blocks<K, V2, 2>(args, first, channels);
  c = blocks<K, V2, 1>(args, c, channels);
  blocks<K, double, 1>(args, c, channels);
}

}  // namespace lanes
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LANES_H
