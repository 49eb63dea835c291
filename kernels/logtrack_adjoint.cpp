#include "kernels/logtrack_adjoint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/split.h"

namespace earstage {

namespace {

// The network's constants (kernels/logtrack.cpp): the level ln(x) - 3.5, q's
// level 1 below it, the mean's weight, the clip, and the value's exponent
// (p + q) 5.75 0.025 of 10.
constexpr double kLevelOffset = 3.5, kSecondLevelBelow = 1.0, kMean = 0.5,
                 kClip = 300.0;
constexpr double kStateScale = 5.75, kExponentScale = 0.025,
                 kValueOffset = 0.15;
constexpr double kLn10 = 2.302585092994045684;

// The sweep takes one library call an element where the forward takes
// three, and the forward's re-run a call a sample: it pays for a thread at
// about the forward's size.
constexpr Split kLogtrackAdjointSplit{4000, 0, 1};

// A sample's record in the sweep's scratch: p, q, the value and the adapted
// sample of each channel.
constexpr int kFields = 4;

// Channels first .. first + count - 1 (count <= kAdjointLanes): the forward
// re-run a sample at a time, so that the states before every sample are
// kept, then the sweep, which takes the levels again from the same states
// with the forward's arithmetic.
struct Sweep {
  Form form;
  LogtrackCoeffs coeffs;
  StateArrays start;
  const double* signal;
  std::ptrdiff_t samples, stride;
  const double *grad_value, *grad_adapted;
  StateArrays grad_state;
  double *grad_signal, *scratch;

  void operator()(int first, int count) const {
    const std::ptrdiff_t n = samples;
    // Sample t's record: p, q before it, then its two outputs, each for the
    // run's channels side by side, at kept[kFields * count * t].
    const std::ptrdiff_t row = kFields * count;
    double* kept = scratch + first * kFields * n;
    double p[kAdjointLanes], q[kAdjointLanes], x[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      p[j] = start[kLogtrackStateP][first + j];
      q[j] = start[kLogtrackStateQ][first + j];
    }
    const StateArrays state{{p, q}};
    for (std::ptrdiff_t t = 0; t < n; ++t) {
      double* at = kept + row * t;
      // The sample's row: its channels one double apart.
      for (int j = 0; j < count; ++j) {
        x[j] = signal[(first + j) * stride + t];
        at[j] = p[j];
        at[count + j] = q[j];
      }
      logtrack_run(form, coeffs, state, x, 1, count, at + 2 * count,
                   at + 3 * count, 1);
    }
    const double weight[2][2] = {{coeffs.p_fall, coeffs.p_rise},
                                 {coeffs.q_fall, coeffs.q_rise}};
    double gp[kAdjointLanes], gq[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      gp[j] = grad_state[kLogtrackStateP][first + j];
      gq[j] = grad_state[kLogtrackStateQ][first + j];
    }
    for (std::ptrdiff_t t = n - 1; t >= 0; --t) {
      for (int j = 0; j < count; ++j) {
        const double* at = kept + row * t + j;
        const double p0 = at[0], q0 = at[count], value = at[2 * count],
                     v = at[3 * count];
        const double x = signal[(first + j) * stride + t];
        const std::ptrdiff_t k = (first + j) * stride + t;
        // The forward's step again, up to the raised states; the quotient
        // r = x / exp(E) is the adapted sample where it is below the clip
        // (r < 300 exactly when v < 300), and 1 / exp(E) is then v / x.
        const double level = std::log(x) - kLevelOffset;
        const bool level_p = level >= p0,
                   keep_q = q0 >= level - kSecondLevelBelow;
        const double m1 = level_p ? level : p0;
        const double m2 = keep_q ? q0 : level - kSecondLevelBelow;
        const bool unclipped = v < kClip;
        const double wp = weight[0][v > m1], wq = weight[1][v > m2];
        // Backwards: the value from the new states, the states' updates
        // (1 - w) m + w v, the quotient x / exp(E), the maxima.
        // A gradient of 0 adds nothing (kernels/adjoint.h), also through a
        // NaN value or level.
        double g_sum = 0.0;
        if (grad_value != nullptr && grad_value[k] != 0.0) {
          g_sum = ((grad_value[k] * ((value + kValueOffset) * kLn10)) *
                   kExponentScale) *
                  kStateScale;
        }
        const double g_p = gp[j] + g_sum, g_q = gq[j] + g_sum;
        double g_m1 = g_p * (1.0 - wp), g_m2 = g_q * (1.0 - wq);
        const double g_v = (grad_adapted != nullptr ? grad_adapted[k] : 0.0) +
                           g_p * wp + g_q * wq;
        double g_x = 0.0;
        if (unclipped) {
          // A zero sample: v / x is 0 / 0, and the exponential is wanted.
          g_x = x != 0.0 ? g_v * (v / x) : g_v / std::exp((m1 + m2) * kMean);
          const double g_mean = -(g_v * v) * kMean;
          g_m1 += g_mean;
          g_m2 += g_mean;
        }
        double g_level = 0.0;
        gp[j] = level_p ? 0.0 : g_m1;
        if (level_p) g_level += g_m1;
        gq[j] = keep_q ? g_m2 : 0.0;
        if (!keep_q) g_level += g_m2;
        if ((level_p || !keep_q) && g_level != 0.0) g_x += g_level / x;
        grad_signal[k] += g_x;
      }
    }
    for (int j = 0; j < count; ++j) {
      grad_state[kLogtrackStateP][first + j] = gp[j];
      grad_state[kLogtrackStateQ][first + j] = gq[j];
    }
  }
};

}  // namespace

std::ptrdiff_t logtrack_adjoint_scratch(std::ptrdiff_t samples, int channels) {
  return samples > 0 && channels > 0 ? kFields * samples * channels : 0;
}

bool logtrack_adjoint(Form form, const LogtrackCoeffs& coeffs,
                      const StateArrays& start, const double* signal,
                      std::ptrdiff_t samples, int channels,
                      std::ptrdiff_t stride, const double* grad_value,
                      const double* grad_adapted, const StateArrays& grad_state,
                      double* grad_signal, double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const Sweep sweep{form,        coeffs,       start,
                    signal,      samples,      stride != 0 ? stride : samples,
                    grad_value,  grad_adapted, grad_state,
                    grad_signal, scratch};
  return adjoint_split(
      form, channels, samples, kLogtrackAdjointSplit, work,
      [&](int first, int count) { in_adjoint_lanes(first, count, sweep); });
}

}  // namespace earstage
