#include "kernels/adaptloop_adjoint.h"

#include <algorithm>
#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/split.h"

namespace earstage {

namespace {

// The sweep does about twice the forward's work an element, so it pays for
// a thread at about half the forward's size.
constexpr Split kAdaptloopAdjointSplit{60000, 1};

// Samples of a stretch: the block is run forward once, keeping the states
// at every stretch's start in the scratch, then stretch after stretch from
// the last, each run forward again into a room that stays in the cache and
// swept backwards.
constexpr std::ptrdiff_t kStretch = 256;

std::ptrdiff_t stretches(std::ptrdiff_t samples) {
  return (samples + kStretch - 1) / kStretch;
}

// Channels first .. first + count - 1 (count <= kAdjointLanes), side by
// side, through the loop's own step (the forward's bits).
struct Sweep {
  AdaptloopCoeffs coeffs;
  const double* start;
  const double* signal;
  std::ptrdiff_t samples, stride;
  const double* grad_output;
  double *grad_state, *grad_signal, *grad_coef, *scratch;

  void operator()(int first, int count) const {
    const double coef = coeffs.coef, complement = coeffs.complement;
    const std::ptrdiff_t n = samples, parts = stretches(n);
    const double* x = signal + first * stride;
    double* starts =
        scratch + first * parts;  // channel j's at starts[j * parts + k]
    double s[kAdjointLanes];
    for (int j = 0; j < count; ++j) s[j] = start[first + j];
    for (std::ptrdiff_t k = 0; k < parts; ++k) {
      for (int j = 0; j < count; ++j) starts[j * parts + k] = s[j];
      const std::ptrdiff_t end = std::min(n, (k + 1) * kStretch);
      for (std::ptrdiff_t t = k * kStretch; t < end; ++t) {
        for (int j = 0; j < count; ++j)
          adaptloop_step(x[j * stride + t], coef, complement, s[j]);
      }
    }
    double ys[kStretch][kAdjointLanes], ss[kStretch][kAdjointLanes];
    double gs[kAdjointLanes], gc[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      gs[j] = grad_state[first + j];
      gc[j] = 0.0;
    }
    const double* gy = grad_output + first * stride;
    double* gx = grad_signal + first * stride;
    for (std::ptrdiff_t k = parts - 1; k >= 0; --k) {
      const std::ptrdiff_t from = k * kStretch,
                           len = std::min(n, from + kStretch) - from;
      for (int j = 0; j < count; ++j) s[j] = starts[j * parts + k];
      for (std::ptrdiff_t t = 0; t < len; ++t) {
        for (int j = 0; j < count; ++j) {
          ss[t][j] = s[j];
          ys[t][j] =
              adaptloop_step(x[j * stride + from + t], coef, complement, s[j]);
        }
      }
      for (std::ptrdiff_t t = len - 1; t >= 0; --t) {
        for (int j = 0; j < count; ++j) {
          const double y = ys[t][j], state = ss[t][j];
          const std::ptrdiff_t at = j * stride + from + t;
          const double g = gy[at] + complement * gs[j];
          if (gs[j] != 0.0) gc[j] += gs[j] * (state - y);
          if (g != 0.0) {
            const double r = 1.0 / state;
            gx[at] += g * r;
            gs[j] = coef * gs[j] - g * (y * r);
          } else {
            gs[j] = coef * gs[j];
          }
        }
      }
    }
    for (int j = 0; j < count; ++j) {
      grad_state[first + j] = gs[j];
      grad_coef[first + j] += gc[j];
    }
  }
};

}  // namespace

std::ptrdiff_t adaptloop_adjoint_scratch(std::ptrdiff_t samples, int channels) {
  return samples > 0 && channels > 0 ? stretches(samples) * channels : 0;
}

bool adaptloop_adjoint(Form form, const AdaptloopCoeffs& coeffs,
                       const StateArrays& start, const double* signal,
                       std::ptrdiff_t samples, int channels,
                       std::ptrdiff_t stride, const double* grad_output,
                       const StateArrays& grad_state, double* grad_signal,
                       double* grad_coef, double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const Sweep sweep{coeffs,
                    start[kAdaptloopLoopState],
                    signal,
                    samples,
                    stride != 0 ? stride : samples,
                    grad_output,
                    grad_state[kAdaptloopLoopState],
                    grad_signal,
                    grad_coef,
                    scratch};
  return adjoint_split(
      form, channels, samples, kAdaptloopAdjointSplit, work,
      [&](int first, int count) { in_adjoint_lanes(first, count, sweep); });
}

}  // namespace earstage
