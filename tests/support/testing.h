// Shared test fixtures: signal builders and a bit-exact compare that reports
// where two arrays part.
#ifndef EARSTAGE_TESTS_SUPPORT_TESTING_H
#define EARSTAGE_TESTS_SUPPORT_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace earstage::testing {

inline std::vector<double> impulse(int n, int at = 0, double height = 1.0) {
  std::vector<double> x(n, 0.0);
  if (at < n) x[at] = height;
  return x;
}

inline std::vector<double> step(int n, double height = 1.0) {
  return std::vector<double>(n, height);
}

inline std::vector<double> silence(int n) {
  return std::vector<double>(n, 0.0);
}

inline std::vector<double> tone(int n, double freq, double fs,
                                double amp = 1.0) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = amp * std::sin(2.0 * M_PI * freq * i / fs);
  return x;
}

inline std::vector<double> noise(int n, unsigned seed, double lo = -1.0,
                                 double hi = 1.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> x(n);
  for (double& v : x) v = dist(rng);
  return x;
}

inline std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Bit-for-bit equality of two arrays (NaNs equal when their bits are).
inline ::testing::AssertionResult BitsEqual(
    const std::vector<double>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  std::size_t differing = 0, worst = 0;
  double worst_diff = -1.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (bits(actual[i]) == bits(expected[i])) continue;
    ++differing;
    double d = std::fabs(actual[i] - expected[i]);
    if (!(d <= worst_diff)) {
      worst_diff = d;
      worst = i;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << differing << " of " << actual.size()
         << " elements differ; largest at " << worst << ": "
         << ::testing::PrintToString(actual[worst]) << " vs "
         << ::testing::PrintToString(expected[worst]) << " (diff " << worst_diff
         << ")";
}

// Bit-for-bit equality, except that any NaN equals any NaN: which NaN an
// operation returns when both operands are NaN follows the operands' order in
// the instruction, which the compiler may swap between a scalar and a vector
// form of the same arithmetic.
inline ::testing::AssertionResult SameBitsOrNaN(std::vector<double> actual,
                                                std::vector<double> expected) {
  for (auto* v : {&actual, &expected}) {
    for (double& x : *v) {
      if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
    }
  }
  return BitsEqual(actual, expected);
}

// Relative closeness, for results that pass through transcendental library
// functions.
inline ::testing::AssertionResult Near(const std::vector<double>& actual,
                                       const std::vector<double>& expected,
                                       double rel_tol) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    double scale = std::max(std::fabs(expected[i]), 1e-300);
    if (!(std::fabs(actual[i] - expected[i]) <= rel_tol * scale)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << ::testing::PrintToString(actual[i])
             << " vs " << ::testing::PrintToString(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_SUPPORT_TESTING_H
