/*
 * Checks the adjoint against numerical gradients of a weighted sum of softsat's outputs, then at
 * inputs where tanh is flat or undefined.
 */
#include "kernels/softsat_adjoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/softsat.h"
#include "tests/support/gradient.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::central_differences;
using ::earstage::testing::GradientNear;
using ::earstage::testing::noise;

TEST(SoftsatAdjoint, MatchesCentralDifferencesAndAddsIn) {
  std::vector<double> x = noise(50, 1, -3.0, 3.0), w = noise(50, 2);
  x[3] = 0.0;
  x[4] = 1e-12;
  // The loss is the sum of w[k] * tanh(p[k]), so its gradient with respect to output k is w[k],
  // which is what the adjoint receives as grad_output.
  const auto loss = [&](const std::vector<double>& p) {
    std::vector<double> y(p.size());
    softsat_run(p.data(), static_cast<std::ptrdiff_t>(p.size()), 1, y.data());
    double sum = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) sum += w[k] * y[k];
    return sum;
  };
  // Starting at 0.5 rather than 0 shows whether the adjoint adds to what is there or overwrites
  // it.
  std::vector<double> g(x.size(), 0.5), expected = central_differences(loss, x);
  for (double& e : expected) e += 0.5;
  // With every_size set, 50 elements still go to 3 threads, in 12 ranges of 4 or 5.
  EXPECT_TRUE(softsat_adjoint(x.data(), 50, w.data(), g.data(),
                              Work{3, nullptr, true, 0}));
  EXPECT_TRUE(GradientNear(g, expected, 1e-8));
}

TEST(SoftsatAdjoint, SaturatedIsFlatAndNaNStaysNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x{20.0, -25.0, INFINITY, nan}, w(4, 1.0);
  std::vector<double> g(4, 0.0);
  softsat_adjoint(x.data(), 4, w.data(), g.data());
  EXPECT_EQ(g[0], 0.0);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(g[2], 0.0);
  EXPECT_TRUE(std::isnan(g[3]));
}

}  // namespace
}  // namespace earstage
