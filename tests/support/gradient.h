// Finite differences for the adjoint kernels' tests: the gradient of a
// scalar function of many doubles by central differences, a compare that
// reports the worst element, and the bits of an adjoint in every form.
#ifndef EARSTAGE_TESTS_SUPPORT_GRADIENT_H
#define EARSTAGE_TESTS_SUPPORT_GRADIENT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "tests/support/testing.h"

namespace earstage::testing {

// d loss / d p[k] for every k, by central differences with the step
// h * max(1, |p[k]|). `loss` takes the whole vector.
template <class Loss>
std::vector<double> central_differences(Loss&& loss, std::vector<double> p,
                                        double h = 1e-6) {
  std::vector<double> d(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    const double at = p[k], step = h * std::max(1.0, std::fabs(at));
    p[k] = at + step;
    const double up = loss(p);
    p[k] = at - step;
    const double down = loss(p);
    p[k] = at;
    d[k] = (up - down) / (2.0 * step);
  }
  return d;
}

// |actual - expected| <= tol * (scale + |expected|) everywhere, scale being
// the largest |expected|: central differences err relative to the
// function's size, not to each element's.
inline ::testing::AssertionResult GradientNear(
    const std::vector<double>& actual, const std::vector<double>& expected,
    double tol) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  double scale = 0.0;
  for (double e : expected) scale = std::max(scale, std::fabs(e));
  std::size_t worst = 0;
  double worst_excess = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double excess = std::fabs(actual[i] - expected[i]) -
                          tol * (scale + std::fabs(expected[i]));
    if (!(excess <= worst_excess)) {
      worst_excess = std::isnan(excess) ? INFINITY : excess;
      worst = i;
    }
  }
  if (worst_excess <= 0.0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "element " << worst << " of " << actual.size() << ": "
         << ::testing::PrintToString(actual[worst]) << " vs "
         << ::testing::PrintToString(expected[worst]) << " (scale " << scale
         << ")";
}

// A lane-form adjoint's gradients, adjoint(form, work, cut) (the block cut
// at `cut`, 0: whole, the later piece first), the same bits in every form,
// on 1 and 3 threads (every size split) and at every cut of `cuts`.
template <class Adjoint>
void ExpectTheSameBitsEverywhere(Adjoint&& adjoint,
                                 const std::vector<std::ptrdiff_t>& cuts) {
  const std::vector<double> one = adjoint(Form::reference, Work(), 0);
  for (Form form : {Form::reference, Form::baseline, Form::avx2}) {
    for (int threads : {1, 3}) {
      for (std::ptrdiff_t cut : cuts) {
        SCOPED_TRACE(::testing::Message()
                     << "form " << static_cast<int>(form) << ", " << threads
                     << " threads, cut at " << cut);
        EXPECT_TRUE(BitsEqual(
            adjoint(form, Work{threads, nullptr, true, 0}, cut), one));
      }
    }
  }
}

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_SUPPORT_GRADIENT_H
