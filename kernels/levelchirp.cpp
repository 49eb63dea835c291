#include "kernels/levelchirp.h"

#include <cmath>
#include <cstddef>

namespace earstage {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The filter's constants, as the model defines them.
//
// The level average's time constant, in seconds: a = exp(-1 / (0.02 fs)).
constexpr double kAverageSeconds = 0.02;
// The bandwidth scale is the equivalent rectangular bandwidth of the auditory
// filter at fc, ERB = 24.7 + 0.108 fc hertz (Glasberg and Moore's
// 24.7 (4.37 fc / 1000 + 1), its slope rounded).
constexpr double kErbAtZero = 24.7;
constexpr double kErbSlope = 0.108;
// The radii's bandwidth term is 3.36 pi ERB / fs (that is 2 pi 1.68 ERB / fs);
// the angles' offset term 1.68 ERB / fs carries no factor 2 pi.
constexpr double kRadiusBandwidth = 3.36;
constexpr double kAngleOffset = 1.68;
// The width scales of the sections, linear in |c|: p1 = 1.35 - 0.19 |c|
// scales the bandwidth term, p2 = 0.29 - 0.004 |c| the angle offset.
constexpr double kP1 = 1.35, kP1Slope = 0.19;
constexpr double kP2 = 0.29, kP2Slope = 0.004;
// The control step, linear in the level: c = 3.38 - 0.107 L (c = 0 at about
// 31.6 dB).
constexpr double kControl = 3.38, kControlSlope = 0.107;
// The level: L = 20 log10(avg) + 20 dB, so an average of 0.1 is 0 dB and the
// starting average of 1.0 is 20 dB.
constexpr double kDecibels = 20.0, kLevelOffset = 20.0;
constexpr double kStartingAverage = 1.0;

// 2^k for section k: exact powers of two, the values pow (2, k) returns, taken
// from a table rather than from four library calls a sample.
constexpr double kOffsetFactor[kLevelchirpSections] = {1.0, 2.0, 4.0, 8.0};

[[gnu::always_inline]] inline detail::LevelchirpWidths widths_of(double c) {
  return {kP1 - kP1Slope * std::fabs(c), kP2 - kP2Slope * std::fabs(c)};
}

[[gnu::always_inline]] inline detail::LevelchirpSection section_of(
    int k, double c, const detail::LevelchirpWidths& p,
    const LevelchirpCoeffs& coeffs) {
  // Section k has k + 1 times section 0's bandwidth term and 2^k times its
  // angle offset; its poles lie d above w0 and its zeros d below, all on one
  // radius (the second-order polynomial of a conjugate pair at r and angle
  // theta is 1 - 2 r cos(theta) z^-1 + r^2 z^-2).
  detail::LevelchirpSection s;
  s.r = std::exp(-((k + 1) * p.p1 * coeffs.bw));
  const double d = kOffsetFactor[k] * p.p2 * c * coeffs.d;
  s.theta_plus = coeffs.w0 + d;
  s.theta_minus = coeffs.w0 - d;
  s.b1 = -2.0 * s.r * std::cos(s.theta_minus);
  s.b2 = s.r * s.r;
  s.a1 = -2.0 * s.r * std::cos(s.theta_plus);
  s.a2 = s.r * s.r;
  // Unit gain at the end of the frequency axis on the poles' side: 0 Hz
  // (z = 1) only when the zeros lie strictly above the poles; equal angles
  // and NaN angles take half the sample rate (z = -1).
  if (s.theta_minus > s.theta_plus) {
    s.bz = 1.0 + s.b1 + s.b2;
    s.az = 1.0 + s.a1 + s.a2;
  } else {
    s.bz = 1.0 - s.b1 + s.b2;
    s.az = 1.0 - s.a1 + s.a2;
  }
  return s;
}

[[gnu::always_inline]] inline double step_of(const detail::LevelchirpSection& s,
                                             double u, double* delay) {
  // Direct form II: one delay line of w serves the poles and the zeros, and
  // the gain scales the section's input before the recursion.
  const double g = s.az / s.bz;
  const double w = g * u - s.a1 * delay[0] - s.a2 * delay[1];
  const double v = w + s.b1 * delay[0] + s.b2 * delay[1];
  delay[1] = delay[0];
  delay[0] = w;
  return v;
}

[[gnu::always_inline]] inline double level_of(double avg) {
  return kDecibels * std::log10(avg) + kLevelOffset;
}

[[gnu::always_inline]] inline double control_of(double level_db) {
  return kControl - kControlSlope * level_db;
}

}  // namespace

namespace detail {

LevelchirpWidths levelchirp_widths(double c) { return widths_of(c); }

LevelchirpSection levelchirp_section(int k, double c, const LevelchirpWidths& p,
                                     const LevelchirpCoeffs& coeffs) {
  return section_of(k, c, p, coeffs);
}

double levelchirp_section_step(const LevelchirpSection& s, double u,
                               double* delay) {
  return step_of(s, u, delay);
}

double levelchirp_level(double avg) { return level_of(avg); }

double levelchirp_control(double level_db) { return control_of(level_db); }

}  // namespace detail

LevelchirpCoeffs levelchirp_design(const LevelchirpParams& params, double fs) {
  const double fc = params.fc;
  LevelchirpCoeffs k;
  k.a = std::exp(-1.0 / (kAverageSeconds * fs));
  k.erb = kErbAtZero + kErbSlope * fc;
  k.w0 = 2.0 * kPi * fc / fs;
  k.bw = kRadiusBandwidth * kPi * k.erb / fs;
  k.d = kAngleOffset * k.erb / fs;
  k.one_minus_a = 1.0 - k.a;
  return k;
}

StateLayout levelchirp_state_layout(const LevelchirpCoeffs&) {
  return {2,
          {{"section_delay", 2 * kLevelchirpSections}, {"level_average", 1}}};
}

void levelchirp_start(const LevelchirpCoeffs&, const StateArrays& state) {
  for (int j = 0; j < 2 * kLevelchirpSections; ++j) {
    state[kLevelchirpSectionDelay][j] = 0.0;
  }
  state[kLevelchirpLevelAverage][0] = kStartingAverage;
}

void levelchirp_run(const LevelchirpCoeffs& coeffs, const StateArrays& state,
                    const double* signal, std::ptrdiff_t samples,
                    double* output, double* level) {
  double* delay = state[kLevelchirpSectionDelay];
  double avg = state[kLevelchirpLevelAverage][0];
  double c = control_of(level_of(avg));
  for (std::ptrdiff_t i = 0; i < samples; ++i) {
    const detail::LevelchirpWidths p = widths_of(c);
    // All four sections take the same c, so all are designed before any runs.
    detail::LevelchirpSection sections[kLevelchirpSections];
    for (int k = 0; k < kLevelchirpSections; ++k) {
      sections[k] = section_of(k, c, p, coeffs);
    }
    double u = signal[i];
    for (int k = 0; k < kLevelchirpSections; ++k) {
      u = step_of(sections[k], u, delay + 2 * k);
    }
    output[i] = u;
    // Half-wave rectification; a NaN fails the comparison and passes as is.
    const double h = u <= 0.0 ? 0.0 : u;
    avg = coeffs.a * avg + coeffs.one_minus_a * h;
    level[i] = level_of(avg);
    c = control_of(level[i]);
  }
  state[kLevelchirpLevelAverage][0] = avg;
}

void levelchirp_process(const double* signal, int samples, double fc, double fs,
                        double* output, double* level) {
  const LevelchirpCoeffs coeffs = levelchirp_design({fc}, fs);
  in_local_groups(levelchirp_state_layout(coeffs), 1,
                  [&](const StateArrays& state, int, int) {
                    levelchirp_start(coeffs, state);
                    levelchirp_run(coeffs, state, signal, samples, output,
                                   level);
                  });
}

}  // namespace earstage
