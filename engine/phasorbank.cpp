#include "engine/phasorbank.h"

#include <cmath>
#include <complex>
#include <sstream>

#include "engine/error.h"

namespace earstage::engine {
namespace {

using complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;  // M_PI, as Octave's pi

double factorial(int n) {
  double f = 1;
  for (int k = 2; k <= n; ++k) f *= k;
  return f;
}

// Octave's linspace (n >= 2): the first half base + i * delta, the second
// limit - (n - 1 - i) * delta, the middle point of an odd count the mean of
// the ends; so both ends are exact.
std::vector<double> linspace(double base, double limit, int n) {
  std::vector<double> v(n);
  const double delta = (limit - base) / (n - 1);
  const int half = n / 2;
  for (int i = 0; i < half; ++i) v[i] = base + i * delta;
  for (int i = half; i < n; ++i) v[i] = limit - (n - 1 - i) * delta;
  if (n % 2 == 1) v[half] = (base + limit) / 2;
  return v;
}

}  // namespace

double erb_rate(double f) { return 21.4 * std::log10(1 + 0.00437 * f); }

int phasorbank_default_channels(double flow, double fhigh) {
  return static_cast<int>(std::floor(erb_rate(fhigh) - erb_rate(flow))) + 1;
}

PhasorBank phasorbank(double fs, double flow, double fhigh, int channels,
                      int order) {
  if (!(fs > 0 && flow > 0 && flow <= fhigh && fhigh < fs / 2)) {
    std::ostringstream s;
    s << "the bank needs 0 < flow <= fhigh < fs/2; got flow " << flow
      << " Hz, fhigh " << fhigh << " Hz at fs " << fs << " Hz";
    fail("badParameter", s.str());
  }
  if (channels < 0)
    fail("badParameter", "the bank's channels must be a positive integer");
  if (order < 1 || order > 6)
    fail("badParameter", "the bank's order must be an integer from 1 to 6");
  if (channels == 0) channels = phasorbank_default_channels(flow, fhigh);

  PhasorBank bank;
  bank.channels = channels;
  bank.order = order;
  if (channels == 1) {
    bank.fc = {fhigh};
  } else {
    for (double rate : linspace(erb_rate(flow), erb_rate(fhigh), channels)) {
      bank.fc.push_back((std::pow(10.0, rate / 21.4) - 1) / 0.00437);
    }
  }
  const double beta = factorial(order - 1) * factorial(order - 1) *
                      std::pow(2.0, 2 * order - 2) /
                      (kPi * factorial(2 * order - 2));
  const int n = channels, len = order + 1;
  bank.num_re.assign(n, 0.0);
  bank.num_im.assign(n, 0.0);
  bank.den_re.assign(static_cast<std::size_t>(n) * len, 0.0);
  bank.den_im.assign(static_cast<std::size_t>(n) * len, 0.0);
  for (int c = 0; c < n; ++c) {
    const double fc = bank.fc[c];
    const double erb = 24.7 + 0.108 * fc;
    const double radius = std::exp(-2 * kPi * beta * erb / fs);
    const double theta = 2 * kPi * fc / fs;
    const complex p(radius * std::cos(theta), radius * std::sin(theta));
    // poly: the coefficients of (z - p)^order, one root at a time.
    std::vector<complex> a(len, 0.0);
    a[0] = 1;
    for (int j = 0; j < order; ++j) {
      for (int k = j + 1; k >= 1; --k) a[k] = a[k] - p * a[k - 1];
    }
    // The real filter's response at w is g H(w) + conj (g H(-w)); solve the
    // 2 x 2 real system for the complex g that makes it 1 at the centre.
    const double w = 2 * kPi * fc / fs;
    complex sum_minus = 0, sum_plus = 0;
    for (int k = 0; k < len; ++k) {
      sum_minus += a[k] * complex(std::cos(w * k), -std::sin(w * k));
      sum_plus += a[k] * complex(std::cos(w * k), std::sin(w * k));
    }
    const complex u = 1.0 / sum_minus;
    const complex v = std::conj(1.0 / sum_plus);
    double m11 = (u + v).real(), m12 = -(u - v).imag();
    double m21 = (u + v).imag(), m22 = (u - v).real();
    double r1 = 1, r2 = 0;
    if (std::abs(m21) > std::abs(m11)) {
      std::swap(m11, m21);
      std::swap(m12, m22);
      std::swap(r1, r2);
    }
    // As LAPACK factors it: the multiplier by the pivot's reciprocal.
    const double l = m21 * (1 / m11);
    const double g2 = (r2 - l * r1) / (m22 - l * m12);
    const double g1 = (r1 - m12 * g2) / m11;
    bank.num_re[c] = g1;
    bank.num_im[c] = g2;
    for (int k = 0; k < len; ++k) {
      bank.den_re[c + static_cast<std::size_t>(k) * n] = a[k].real();
      bank.den_im[c + static_cast<std::size_t>(k) * n] = a[k].imag();
    }
  }
  return bank;
}

}  // namespace earstage::engine
