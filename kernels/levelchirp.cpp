#include "kernels/levelchirp.h"

#include <cmath>

namespace earstage {
namespace detail {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

levelchirp_constants levelchirp_setup(double fc, double fs) {
  levelchirp_constants k;
  k.a = std::exp(-1.0 / (0.02 * fs));  // time constant 20 ms
  k.erb = 24.7 + 0.108 * fc;
  k.w0 = 2.0 * kPi * fc / fs;
  k.bw = 3.36 * kPi * k.erb / fs;
  k.d = 1.68 * k.erb / fs;
  k.one_minus_a = 1.0 - k.a;
  return k;
}

levelchirp_widths levelchirp_widths_for(double c) {
  return {1.35 - 0.19 * std::fabs(c), 0.29 - 0.004 * std::fabs(c)};
}

void levelchirp_design_section(int k, double c, const levelchirp_widths& p,
                               const levelchirp_constants& konst,
                               const levelchirp_scratch& s) {
  const double r = std::exp(-((k + 1) * p.p1 * konst.bw));
  const double d = std::pow(2.0, k) * p.p2 * c * konst.d;
  const double plus = konst.w0 + d;
  const double minus = konst.w0 - d;
  const double b1 = -2.0 * r * std::cos(minus);
  const double b2 = r * r;
  const double a1 = -2.0 * r * std::cos(plus);
  const double a2 = r * r;
  s.r[k] = r;
  s.theta_plus[k] = plus;
  s.theta_minus[k] = minus;
  s.b1[k] = b1;
  s.b2[k] = b2;
  s.a1[k] = a1;
  s.a2[k] = a2;
  // Unit gain at the end of the frequency axis on the poles' side: 0 Hz
  // (z = 1) only when the zeros lie strictly above the poles; equal angles
  // and NaN angles take half the sample rate (z = -1).
  if (minus > plus) {
    s.bz[k] = 1.0 + b1 + b2;
    s.az[k] = 1.0 + a1 + a2;
  } else {
    s.bz[k] = 1.0 - b1 + b2;
    s.az[k] = 1.0 - a1 + a2;
  }
}

double levelchirp_run_section(int k, double u, const levelchirp_scratch& s) {
  // Direct form II: one delay line of w serves the poles and the zeros, and
  // the gain scales the section's input before the recursion.
  double* state = s.section_state(k);
  const double g = s.az[k] / s.bz[k];
  const double w = g * u - s.a1[k] * state[1] - s.a2[k] * state[2];
  state[0] = w;
  const double v = w + s.b1[k] * state[1] + s.b2[k] * state[2];
  state[2] = state[1];
  state[1] = w;
  return v;
}

double levelchirp_level(double avg) { return 20.0 * std::log10(avg) + 20.0; }

double levelchirp_control(double level_db) { return 3.38 - 0.107 * level_db; }

}  // namespace detail

void levelchirp_process(double* output, const double* signal, int samples,
                        double fc, double fs, double* level,
                        const levelchirp_scratch& scratch) {
  using namespace detail;
  const levelchirp_constants konst = levelchirp_setup(fc, fs);
  double avg = 1.0;
  for (int k = 0; k < kLevelchirpSections; ++k) {
    double* state = scratch.section_state(k);
    for (int j = 0; j < kLevelchirpSectionState; ++j) state[j] = 0.0;
  }
  if (samples <= 0) return;

  double c = levelchirp_control(levelchirp_level(avg));
  for (int i = 0; i < samples; ++i) {
    const levelchirp_widths p = levelchirp_widths_for(c);
    // All four sections take the same c, so all are designed before any runs.
    for (int k = 0; k < kLevelchirpSections; ++k) {
      levelchirp_design_section(k, c, p, konst, scratch);
    }
    double u = signal[i];
    for (int k = 0; k < kLevelchirpSections; ++k) {
      u = levelchirp_run_section(k, u, scratch);
    }
    output[i] = u;
    // Half-wave rectification; a NaN fails the comparison and passes as is.
    const double h = u <= 0.0 ? 0.0 : u;
    avg = konst.a * avg + konst.one_minus_a * h;
    level[i] = levelchirp_level(avg);
    c = levelchirp_control(level[i]);
  }
}

}  // namespace earstage
