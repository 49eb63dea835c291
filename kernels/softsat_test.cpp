/*
 * Runs the threaded entry point on small blocks and compares bits, covering special values, odd
 * symmetry and empty shapes.
 */
#include "kernels/softsat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;

std::vector<double> run(const std::vector<double>& x, int samples,
                        int channels) {
  // The 7.0 fill is a value tanh cannot give, so an element left unwritten stands out.
  std::vector<double> y(x.size(), 7.0);
  softsat_process(x.data(), samples, channels, y.data());
  return y;
}

TEST(Softsat, FixedPointsAndSaturation) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x = {0.0,   -0.0, 20.0, -20.0,
                                 1e300, -inf, inf,  -36.5};
  std::vector<double> y = run(x, 4, 2);
  // tanh(20) is within half an ulp of 1, and the sign of zero is kept.
  EXPECT_TRUE(BitsEqual(y, {0.0, -0.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0}));
  EXPECT_TRUE(std::isnan(run({std::nan("")}, 1, 1)[0]));
}

TEST(Softsat, OddSymmetricAndInsideTheUnitRange) {
  // The range reaches past 19, where tanh rounds to exactly 1, so the bound below has to admit 1.0
  // itself.
  const std::vector<double> x = testing::noise(600, 9, -25.0, 25.0);
  std::vector<double> negated;
  for (double v : x) negated.push_back(-v);
  std::vector<double> y = run(x, 200, 3);
  std::vector<double> minus_y;
  for (double v : y) {
    EXPECT_LE(std::fabs(v), 1.0);
    minus_y.push_back(-v);
  }
  // Negating the input must flip only the sign bit of each output, hence a comparison of bits with
  // no tolerance.
  EXPECT_TRUE(BitsEqual(run(negated, 200, 3), minus_y));
}

TEST(Softsat, NoRowsOrNoColumnsWritesNothing) {
  const std::vector<double> x = {1.0, 2.0};
  EXPECT_TRUE(BitsEqual(run(x, 0, 2), {7.0, 7.0}));
  EXPECT_TRUE(BitsEqual(run(x, 2, 0), {7.0, 7.0}));
  // A negative count must return before any element is touched, just as 0 does.
  EXPECT_TRUE(BitsEqual(run(x, -1, 2), {7.0, 7.0}));
}

}  // namespace
}  // namespace earstage
