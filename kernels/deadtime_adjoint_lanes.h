// The dead-time stage's reverse block form, one piece of code for one channel
// (double) and for a vector of channels. Included by deadtime_adjoint.cpp and
// deadtime_adjoint_avx2.cpp only.
#ifndef EARSTAGE_KERNELS_DEADTIME_ADJOINT_LANES_H
#define EARSTAGE_KERNELS_DEADTIME_ADJOINT_LANES_H

#include <algorithm>
#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/deadtime_adjoint.h"
#include "kernels/deadtime_lanes.h"
#include "kernels/lanes.h"

namespace earstage {

// Rows of a stretch: the block is run forward once, keeping the window and
// its sum at every stretch's start, then stretch by stretch from the last,
// each run forward again into rooms that stay in the cache and swept
// backwards. A dead time longer than this makes the stretches as long.
inline constexpr std::ptrdiff_t kDeadtimeStretch = 256;

inline std::ptrdiff_t deadtime_stretch(std::ptrdiff_t dead) {
  return dead > kDeadtimeStretch ? dead : kDeadtimeStretch;
}

// The doubles a channel takes of the scratch: every stretch's window and sum,
// then the rooms: the window and the stretch's outputs (then their
// gradients), the sums before each row, and the gradient of the window that
// the later stretch drops.
inline std::ptrdiff_t deadtime_adjoint_doubles(std::ptrdiff_t dead,
                                               std::ptrdiff_t samples) {
  const std::ptrdiff_t stretch = deadtime_stretch(dead);
  const std::ptrdiff_t parts = (samples + stretch - 1) / stretch;
  return parts * (dead + 1) + (dead + stretch) + stretch + dead;
}

// A reverse run's arguments, as deadtime_adjoint takes them.
struct DeadtimeAdjointArgs {
  const double* signal;
  std::ptrdiff_t samples, stride, dead;
  int channels;
  const double *window, *window_sum,
      *lead_in;  // the state at the block's start
  const double* grad_output;
  double *grad_window, *grad_window_sum,
      *grad_lead_in;    // the end's, then the start's
  double* grad_signal;  // added into
  // deadtime_adjoint_doubles(dead, samples) a channel; each lane group's
  // part holds its lanes side by side, row after row.
  double* scratch;
};

namespace lanes {

// G vectors of channels, from c0, with the forward's own step.
struct DeadtimeAdjointLanes {
  typedef DeadtimeAdjointArgs Args;

  // The rooms lie in the caller's scratch, aligned to a double only: the
  // k-th vector of a room, and its setting.
  template <class T>
  static T at(const double* room, std::ptrdiff_t k) {
    T v;
    __builtin_memcpy(&v, room + k * Traits<T>::width, sizeof(T));
    return v;
  }
  template <class T>
  static void put(double* room, std::ptrdiff_t k, const T& v) {
    __builtin_memcpy(room + k * Traits<T>::width, &v, sizeof(T));
  }

  // Rows from .. from + len - 1 forwards from the window in z[0 .. D) (G
  // vectors a row) and the sums: the outputs into z[D ..), and, where
  // `sums` is not null, the sum before each row.
  template <class T, int G>
  static void forward(const Args& a, int c0, std::ptrdiff_t from,
                      std::ptrdiff_t len, double* z, double* sums, T (&sum)[G],
                      const T (&lead)[G]) {
    constexpr int W = Traits<T>::width;
    const T one = broadcast<T>(1.0), zero = broadcast<T>(0.0);
    const std::ptrdiff_t dead = a.dead,
                         head = dead < a.samples ? dead : a.samples;
    const double* x = a.signal + c0 * a.stride;
    for (std::ptrdiff_t t = 0; t < len; ++t) {
      const std::ptrdiff_t i = from + t;
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        if (sums) put(sums, t * G + g, sum[g]);
        const T oldest = dead > 0 ? at<T>(z, t * G + g) : zero;
        const T before = sum[g];
        const T out = deadtime_step(
            gather<T>(x + g * W * a.stride, a.stride, i), oldest, one, sum[g]);
        if (i < head) {
          const auto still_dead =
              broadcast<T>(static_cast<double>(i)) < lead[g];
          put(z, (dead + t) * G + g, select(still_dead, zero, out));
          sum[g] = select(still_dead, before, sum[g]);
        } else {
          put(z, (dead + t) * G + g, out);
        }
      }
    }
  }

  template <class T, int G>
  static void block(const Args& a, int c0) {
    constexpr int W = Traits<T>::width;
    const T one = broadcast<T>(1.0), zero = broadcast<T>(0.0);
    const std::ptrdiff_t n = a.samples, stride = a.stride, dead = a.dead;
    const std::ptrdiff_t head = dead < n ? dead : n,
                         span = deadtime_stretch(dead);
    const std::ptrdiff_t parts = (n + span - 1) / span;
    // The rooms in doubles, G W of them a row.
    const std::ptrdiff_t row = G * W;
    double* checkpoints = a.scratch + c0 * deadtime_adjoint_doubles(dead, n);
    double* z =
        checkpoints +
        parts * (dead + 1) * row;  // the window, then the stretch's outputs
    double* sums = z + (dead + span) * row;
    double* carry = sums + span * row;
    T sum[G], lead[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      sum[g] = gather<T>(a.window_sum + c0 + g * W, 1, 0);
      lead[g] = gather<T>(a.lead_in + c0 + g * W, 1, 0);
      for (std::ptrdiff_t k = 0; k < dead; ++k) {
        put(z, k * G + g, gather<T>(a.window + (c0 + g * W) * dead, dead, k));
      }
    }
    // Forwards: every stretch's window and sum.
    for (std::ptrdiff_t m = 0; m < parts; ++m) {
      double* kept = checkpoints + m * (dead + 1) * row;
      std::copy_n(z, dead * row, kept);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) put(kept, dead * G + g, sum[g]);
      if (m + 1 == parts) break;
      forward<T, G>(a, c0, m * span, span, z, nullptr, sum, lead);
      // The stretch's last D outputs are the next one's window (a stretch
      // is at least D rows).
      std::copy_n(z + span * row, dead * row, z);
    }
    // Backwards from the end's gradients.
    T gs[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      gs[g] = gather<T>(a.grad_window_sum + c0 + g * W, 1, 0);
      for (std::ptrdiff_t k = 0; k < dead; ++k) {
        put(carry, k * G + g,
            gather<T>(a.grad_window + (c0 + g * W) * dead, dead, k));
      }
    }
    const double* x = a.signal + c0 * stride;
    const double* dy = a.grad_output + c0 * stride;
    double* dx = a.grad_signal + c0 * stride;
    for (std::ptrdiff_t m = parts - 1; m >= 0; --m) {
      const std::ptrdiff_t from = m * span,
                           len = (m + 1 < parts ? from + span : n) - from;
      const double* kept = checkpoints + m * (dead + 1) * row;
      std::copy_n(kept, dead * row, z);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) sum[g] = at<T>(kept, dead * G + g);
      forward<T, G>(a, c0, from, len, z, sums, sum, lead);
      // z becomes the gradients of the window and the outputs: row t's
      // output at D + t, the value that row t drops at t. The later
      // stretch's window is the last D of them.
      double* gz = z;
      std::fill_n(gz, dead * row, 0.0);
      for (std::ptrdiff_t t = 0; t < len; ++t) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          put(gz, (dead + t) * G + g,
              gather<T>(dy + g * W * stride, stride, from + t));
        }
      }
      for (std::ptrdiff_t k = 0; k < dead * row; ++k)
        gz[len * row + k] += carry[k];
      for (std::ptrdiff_t t = len - 1; t >= 0; --t) {
        const std::ptrdiff_t i = from + t;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const std::ptrdiff_t column = g * W * stride;
          const T g_out = at<T>(gz, (dead + t) * G + g) + gs[g];
          const T s = at<T>(sums, t * G + g);
          const T xi = gather<T>(x + column, stride, i);
          T g_x = carried(g_out, one - s);
          T g_oldest = gs[g];
          T g_sum = gs[g] - carried(g_out, xi);
          if (i < head) {
            // A dead row: its output is 0, its sum passes unchanged.
            const auto still_dead =
                broadcast<T>(static_cast<double>(i)) < lead[g];
            g_x = select(still_dead, zero, g_x);
            g_oldest = select(still_dead, zero, g_oldest);
            g_sum = select(still_dead, gs[g], g_sum);
          }
          scatter(gather<T>(dx + column, stride, i) + g_x, dx + column, stride,
                  i);
          if (dead > 0) put(gz, t * G + g, at<T>(gz, t * G + g) - g_oldest);
          gs[g] = g_sum;
        }
      }
      std::copy_n(gz, dead * row, carry);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(gs[g], a.grad_window_sum + c0 + g * W, 1, 0);
      scatter(zero, a.grad_lead_in + c0 + g * W, 1, 0);
      for (std::ptrdiff_t k = 0; k < dead; ++k) {
        scatter(at<T>(carry, k * G + g), a.grad_window + (c0 + g * W) * dead,
                dead, k);
      }
    }
  }
};

}  // namespace lanes

// The forms of the reverse run: the lanes, and as the reference the same
// step one channel at a time.
struct DeadtimeAdjointKernel : lanes::LaneForms<lanes::DeadtimeAdjointLanes> {
  static void reference(const DeadtimeAdjointArgs& a) {
    for (int j = 0; j < a.channels; ++j)
      lanes::DeadtimeAdjointLanes::block<double, 1>(a, j);
  }
};

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_DEADTIME_ADJOINT_LANES_H
