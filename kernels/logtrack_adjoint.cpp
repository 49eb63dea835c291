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
constexpr double kLevelOffset = 3.5, kSecondLevelBelow = 1.0, kMean = 0.5, kClip = 300.0;
constexpr double kStateScale = 5.75, kExponentScale = 0.025, kValueOffset = 0.15;
constexpr double kLn10 = 2.302585092994045684;

// The sweep takes two library calls an element where the forward takes
// three, and the forward's re-run a call a sample: it pays for a thread at
// about the forward's size.
constexpr Split kLogtrackAdjointSplit{4000, 0, 1};

// Channels first .. first + count - 1 (count <= kAdjointLanes): the forward
// re-run a sample at a time, so that the states before every sample are
// kept, then the sweep, which takes the levels and the exponentials again
// from the same states with the forward's arithmetic.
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
    const std::ptrdiff_t n = samples, room = 5 * n;
    // Channel j: its signal, its two outputs, then p and q before each sample.
    double* kept = scratch + first * room;
    double p[kAdjointLanes], q[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      p[j] = start[kLogtrackStateP][first + j];
      q[j] = start[kLogtrackStateQ][first + j];
      std::copy_n(signal + (first + j) * stride, n, kept + j * room);
    }
    const StateArrays state{{p, q}};
    for (std::ptrdiff_t t = 0; t < n; ++t) {
      for (int j = 0; j < count; ++j) {
        kept[j * room + 3 * n + t] = p[j];
        kept[j * room + 4 * n + t] = q[j];
      }
      logtrack_run(form, coeffs, state, kept + t, 1, count, kept + n + t, kept + 2 * n + t, room);
    }
    const double weight[2][2] = {{coeffs.p_fall, coeffs.p_rise}, {coeffs.q_fall, coeffs.q_rise}};
    double gp[kAdjointLanes], gq[kAdjointLanes];
    for (int j = 0; j < count; ++j) {
      gp[j] = grad_state[kLogtrackStateP][first + j];
      gq[j] = grad_state[kLogtrackStateQ][first + j];
    }
    for (std::ptrdiff_t t = n - 1; t >= 0; --t) {
      for (int j = 0; j < count; ++j) {
        const double* at = kept + j * room + t;
        const double x = at[0], value = at[n], p0 = at[3 * n], q0 = at[4 * n];
        const std::ptrdiff_t k = (first + j) * stride + t;
        // The forward's step again: the raised states, the divisor, the quotient.
        const double level = std::log(x) - kLevelOffset;
        const bool level_p = level >= p0, keep_q = q0 >= level - kSecondLevelBelow;
        const double m1 = level_p ? level : p0;
        const double m2 = keep_q ? q0 : level - kSecondLevelBelow;
        const double divisor = std::exp((m1 + m2) * kMean);
        const double r = x / divisor;
        const double v = r < kClip ? r : kClip;
        const double wp = weight[0][v > m1], wq = weight[1][v > m2];
        // Backwards: the value from the new states, the states' updates
        // (1 - w) m + w v, the quotient x / exp(E), the maxima.
        // An output whose gradient is 0 adds nothing, also where it is NaN.
        double g_sum = 0.0;
        if (grad_value != nullptr && grad_value[k] != 0.0) {
          g_sum = ((grad_value[k] * ((value + kValueOffset) * kLn10)) * kExponentScale) * kStateScale;
        }
        const double g_p = gp[j] + g_sum, g_q = gq[j] + g_sum;
        double g_m1 = g_p * (1.0 - wp), g_m2 = g_q * (1.0 - wq);
        const double g_v = (grad_adapted != nullptr ? grad_adapted[k] : 0.0) + g_p * wp + g_q * wq;
        double g_x = 0.0;
        if (r < kClip) {
          g_x = g_v / divisor;
          const double g_mean = -(g_v * r) * kMean;
          g_m1 += g_mean;
          g_m2 += g_mean;
        }
        double g_level = 0.0;
        gp[j] = level_p ? 0.0 : g_m1;
        if (level_p) g_level += g_m1;
        gq[j] = keep_q ? g_m2 : 0.0;
        if (!keep_q) g_level += g_m2;
        if (level_p || !keep_q) g_x += g_level / x;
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
  return samples > 0 && channels > 0 ? 5 * samples * channels : 0;
}

bool logtrack_adjoint(Form form, const LogtrackCoeffs& coeffs, const StateArrays& start,
                      const double* signal, std::ptrdiff_t samples, int channels,
                      std::ptrdiff_t stride, const double* grad_value,
                      const double* grad_adapted, const StateArrays& grad_state,
                      double* grad_signal, double* scratch, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const Sweep sweep{form,         coeffs,   start, signal, samples, stride != 0 ? stride : samples,
                    grad_value,   grad_adapted, grad_state, grad_signal, scratch};
  return adjoint_split(form, channels, samples, kLogtrackAdjointSplit, work,
                       [&](int first, int count) { in_adjoint_lanes(first, count, sweep); });
}

}  // namespace earstage
