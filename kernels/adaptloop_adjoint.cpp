#include "kernels/adaptloop_adjoint.h"

#include <algorithm>
#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/split.h"

namespace earstage {

namespace {

// The backward sweep does about twice the forward's work an element, so it
// pays for a thread at about half the forward's size.
constexpr Split kAdaptloopAdjointSplit{60000, 1};

// Channels first .. first + count - 1 (count <= kAdjointLanes): the forward
// re-run, its outputs and states kept in `scratch`, then the sweep.
struct Sweep {
  Form form;
  AdaptloopCoeffs coeffs;
  const double* start;
  const double* signal;
  std::ptrdiff_t samples, stride;
  const double* grad_output;
  double *grad_state, *grad_signal, *grad_coef, *scratch;

  void operator()(int first, int count) const {
    const std::ptrdiff_t n = samples, room = 2 * n;
    double* kept = scratch + first * room;  // channel j: its n outputs, then its n states
    // A run reads and writes columns the same stride apart: the signal is
    // copied where the outputs go and run over in place.
    double s[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      s[j] = start[first + j];
      std::copy_n(signal + (first + j) * stride, n, kept + j * room);
    }
    adaptloop_run(form, coeffs, StateArrays{{s}}, kept, n, count, kept, room);
    const double coef = coeffs.coef, complement = coeffs.complement;
    for (int j = 0; j < count; ++j) {
      const double* y = kept + j * room;
      double* states = kept + j * room + n;
      double state = start[first + j];
      for (std::ptrdiff_t t = 0; t < n; ++t) {
        states[t] = state;
        state = coef * state + complement * y[t];  // the step's own update
      }
    }
    double gs[kAdjointLanes], gc[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      gs[j] = grad_state[first + j];
      gc[j] = 0.0;
    }
    for (std::ptrdiff_t t = n - 1; t >= 0; --t) {
      for (int j = 0; j < count; ++j) {
        const double y = kept[j * room + t], state = kept[j * room + n + t];
        const std::ptrdiff_t at = (first + j) * stride + t;
        const double g = grad_output[at] + complement * gs[j];
        const double r = 1.0 / state;
        grad_signal[at] += g * r;
        gc[j] += gs[j] * (state - y);
        gs[j] = coef * gs[j] - g * y * r;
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
  return samples > 0 && channels > 0 ? 2 * samples * channels : 0;
}

bool adaptloop_adjoint(Form form, const AdaptloopCoeffs& coeffs, const StateArrays& start,
                       const double* signal, std::ptrdiff_t samples, int channels,
                       std::ptrdiff_t stride, const double* grad_output,
                       const StateArrays& grad_state, double* grad_signal, double* grad_coef,
                       double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const Sweep sweep{form,
                    coeffs,
                    start[kAdaptloopLoopState],
                    signal,
                    samples,
                    stride != 0 ? stride : samples,
                    grad_output,
                    grad_state[kAdaptloopLoopState],
                    grad_signal,
                    grad_coef,
                    scratch};
  return adjoint_split(form, channels, samples, kAdaptloopAdjointSplit, work,
                       [&](int first, int count) { in_adjoint_lanes(first, count, sweep); });
}

}  // namespace earstage
