// SIMD lanes for the multi-channel kernels: GCC/Clang vector types of doubles,
// one channel per lane, and the chains of blocks that the forms run.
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

#include "kernels/form.h"

namespace earstage {

namespace lanes {

// Native vectors: V2 is the baseline's (one SSE2 register), V4 the AVX2
// unit's (one YMM register). The value types a lane form is instantiated with
// are `double` (one lane, for channels that fill no vector) and V2 in the
// baseline unit, V4 in the AVX2 unit, which instantiates nothing else.
typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));

template <class T>
struct Traits {
  static constexpr int width = 1;
};
template <>
struct Traits<V2> {
  static constexpr int width = 2;
};
template <>
struct Traits<V4> {
  static constexpr int width = 4;
};

#define EARSTAGE_LANES_INLINE [[gnu::always_inline]] inline

// `cond ? a : b` lane by lane. The conditions are ordered comparisons, false
// for a NaN operand, so a NaN selects `b` in every form.
EARSTAGE_LANES_INLINE double select(bool cond, double a, double b) {
  return cond ? a : b;
}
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
  for (int l = 0; l < Traits<T>::width; ++l)
    set_lane(r, l, base[at + l * stride]);
  return r;
}

template <class T>
EARSTAGE_LANES_INLINE void scatter(const T& x, double* base,
                                   std::ptrdiff_t stride, std::ptrdiff_t at) {
#pragma GCC unroll 4
  for (int l = 0; l < Traits<T>::width; ++l) base[at + l * stride] = lane(x, l);
}

// out[r] lane l = in[l] lane r: a square of W x W doubles turned over.
template <class T>
EARSTAGE_LANES_INLINE void transpose(const T (&in)[Traits<T>::width],
                                     T (&out)[Traits<T>::width]) {
  constexpr int W = Traits<T>::width;
  if constexpr (W == 1) {
    out[0] = in[0];
  } else if constexpr (W == 2) {
    out[0] = __builtin_shufflevector(in[0], in[1], 0, 2);
    out[1] = __builtin_shufflevector(in[0], in[1], 1, 3);
  } else {
    static_assert(W == 4, "lanes of 1, 2 or 4 doubles");
    // Pairs within each 128-bit half first, then the halves.
    const T lo01 = __builtin_shufflevector(in[0], in[1], 0, 4, 2, 6);
    const T hi01 = __builtin_shufflevector(in[0], in[1], 1, 5, 3, 7);
    const T lo23 = __builtin_shufflevector(in[2], in[3], 0, 4, 2, 6);
    const T hi23 = __builtin_shufflevector(in[2], in[3], 1, 5, 3, 7);
    out[0] = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
    out[2] = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
    out[3] = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
  }
}

// W consecutive rows of W consecutive columns (W the width of T), one vector
// per row: lane l of rows[r] is base[at + r + l * stride]. Each column's W
// rows are one contiguous load, turned into rows in registers.
template <class T>
EARSTAGE_LANES_INLINE void load_rows(const double* base, std::ptrdiff_t stride,
                                     std::ptrdiff_t at,
                                     T (&rows)[Traits<T>::width]) {
  constexpr int W = Traits<T>::width;
  T cols[W];
#pragma GCC unroll 4
  for (int l = 0; l < W; ++l)
    __builtin_memcpy(&cols[l], base + at + l * stride, sizeof(T));
  transpose(cols, rows);
}

// The converse of load_rows: base[at + r + l * stride] = lane l of rows[r].
template <class T>
EARSTAGE_LANES_INLINE void store_rows(const T (&rows)[Traits<T>::width],
                                      double* base, std::ptrdiff_t stride,
                                      std::ptrdiff_t at) {
  constexpr int W = Traits<T>::width;
  T cols[W];
  transpose(rows, cols);
#pragma GCC unroll 4
  for (int l = 0; l < W; ++l)
    __builtin_memcpy(base + at + l * stride, &cols[l], sizeof(T));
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
// time. Instantiated only in the baseline unit.
template <class K>
void baseline_blocks(const typename K::Args& args, int first, int channels) {
  int c = blocks<K, V2, 2>(args, first, channels);
  c = blocks<K, V2, 1>(args, c, channels);
  blocks<K, double, 1>(args, c, channels);
}

// The AVX2 unit's chain: pairs of V4, then single V4, over args.channels;
// returns the first channel left over, for the baseline's chain. Defined only
// where the unit is compiled for AVX2, and instantiated there by each kernel's
// NAME_avx2.cpp; the baseline unit only calls it.
template <class K>
int avx2_blocks(const typename K::Args& args);

#if defined(__AVX2__)
template <class K>
int avx2_blocks(const typename K::Args& args) {
  const int c = blocks<K, V4, 2>(args, 0, args.channels);
  return blocks<K, V4, 1>(args, c, args.channels);
}
#endif

// The lane forms of a kernel whose block form is K (K::Args, with a
// `channels` member, and K::block<T, G>): the baseline's chain over every
// channel, or the AVX2 chain with the baseline's for the channels left over.
// A kernel's dispatch type derives from this and adds its reference form.
template <class K>
struct LaneForms {
  typedef typename K::Args Args;
  static void baseline(const Args& args) {
    baseline_blocks<K>(args, 0, args.channels);
  }
  static void avx2(const Args& args) {
#if defined(EARSTAGE_HAVE_AVX2)
    baseline_blocks<K>(args, avx2_blocks<K>(args), args.channels);
#else
    baseline(args);
#endif
  }
};

}  // namespace lanes
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LANES_H
