// Shared helpers of the adjoint kernels' tests: central differences of a loss
// and a compare that reports the worst element.
#ifndef EARSTAGE_TESTS_SUPPORT_GRADIENTS_H
#define EARSTAGE_TESTS_SUPPORT_GRADIENTS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace earstage::testing {

// The central difference of loss() with respect to each element of `values`,
// with the step h * max(1, |value|); `values` is left as it was.
template <class Loss>
std::vector<double> central_differences(std::vector<double>& values, Loss&& loss,
                                        double h = 1e-6) {
  std::vector<double> grad(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i], step = h * std::max(1.0, std::fabs(v));
    values[i] = v + step;
    const double up = loss();
    values[i] = v - step;
    const double down = loss();
    values[i] = v;
    grad[i] = (up - down) / (2.0 * step);
  }
  return grad;
}

// Each element within rel_tol of the largest magnitude in `expected` (a
// gradient's small elements carry the difference quotient's absolute error).
inline ::testing::AssertionResult GradientNear(const std::vector<double>& actual,
                                               const std::vector<double>& expected,
                                               double rel_tol) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  double scale = 0.0;
  for (double e : expected) scale = std::max(scale, std::fabs(e));
  std::size_t worst = 0;
  double worst_diff = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double d = std::fabs(actual[i] - expected[i]);
    if (!(d <= worst_diff)) {
      worst_diff = d;
      worst = i;
    }
  }
  if (worst_diff <= rel_tol * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "largest difference at " << worst << ": " << actual[worst] << " vs "
         << expected[worst] << " (diff " << worst_diff << ", scale " << scale << ")";
}

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_SUPPORT_GRADIENTS_H
