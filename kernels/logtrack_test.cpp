#include "kernels/logtrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::Near;

// Both outputs of a run from the start, and the states after it.
struct Tracked {
  std::vector<double> value_out, adapted_out, p, q;
};

// With `value` false, output 1 is not asked for (a null value_out) and stays
// empty.
Tracked run(const std::vector<double>& x, double fs, int channels = 1,
            Form form = best_form(), bool value = true) {
  const int samples = static_cast<int>(x.size()) / channels;
  Tracked t{
      std::vector<double>(x.size(), 0.0), std::vector<double>(x.size(), 0.0),
      std::vector<double>(channels, 0.0), std::vector<double>(channels, 0.0)};
  const LogtrackCoeffs coeffs = logtrack_design(fs);
  const StateArrays state{{t.p.data(), t.q.data()}};
  logtrack_start(coeffs, state, channels);
  if (!value) t.value_out.clear();
  logtrack_run(form, coeffs, state, x.data(), samples, channels,
               value ? t.value_out.data() : nullptr, t.adapted_out.data());
  return t;
}

// The reference values below are rounded to ten significant digits, so they
// carry a relative error of up to 5e-10; the library's log, exp and pow add
// only an ulp or two to that.
constexpr double kPrinted = 5e-10;

TEST(Logtrack, SilenceKeepsBothStatesAtZero) {
  Tracked t = run(testing::silence(6), 1000, 2);
  // 0.14 * 10^0 - 0.15 in double precision.
  EXPECT_TRUE(
      BitsEqual(t.value_out, std::vector<double>(6, -0.009999999999999981)));
  EXPECT_TRUE(BitsEqual(t.adapted_out, std::vector<double>(6, 0.0)));
  EXPECT_TRUE(BitsEqual(t.p, {0.0, 0.0}));
  EXPECT_TRUE(BitsEqual(t.q, {0.0, 0.0}));
}

struct Worked {
  const char* name;
  std::vector<double> x;
  std::vector<double> value_out;
  std::vector<double> adapted_out;
};

class LogtrackWorked : public ::testing::TestWithParam<Worked> {};

TEST_P(LogtrackWorked, MatchesItsValuesAtOneKilohertz) {
  const Worked& c = GetParam();
  Tracked t = run(c.x, 1000);
  EXPECT_TRUE(Near(t.value_out, c.value_out, kPrinted));
  EXPECT_TRUE(Near(t.adapted_out, c.adapted_out, kPrinted));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogtrackWorked,
    ::testing::Values(
        Worked{"UnitSamples",
               {1, 1, 1},
               {-0.009489336135, -0.008984340149, -0.008484956995},
               {1, 0.9945150973, 0.9891400665}},
        // The first quotient is e^4: both states are raised to the level.
        Worked{"LoudSamples",
               {1e6, 1e6, 1e6},
               {109.3834444, 123.2596897, 135.2358567},
               {54.59815003, 42.58258994, 35.56147253}}),
    [](const ::testing::TestParamInfo<Worked>& info) {
      return info.param.name;
    });

TEST(Logtrack, UnitSampleGivesExactlyOneAndTheRisingWeights) {
  Tracked t = run({1}, 1000);
  EXPECT_EQ(t.adapted_out[0], 1.0);
  EXPECT_EQ(t.p[0], 0.001);
  EXPECT_EQ(t.q[0], 0.01);
}

// A negative sample has no logarithm: m1 keeps p, m2 and the quotient are NaN,
// the clip gives 300, and q turns NaN. At the next sample the comparison with
// the NaN state is false, so q is raised to the level again.
TEST(Logtrack, NotANumberTakesTheSecondAlternativeEverywhere) {
  Tracked first = run({-1}, 1000);
  EXPECT_EQ(first.adapted_out[0], 300.0);
  EXPECT_TRUE(std::isnan(first.value_out[0]));
  EXPECT_TRUE(Near(first.p, {0.3}, 1e-15));
  EXPECT_TRUE(std::isnan(first.q[0]));

  Tracked t = run({-1, 2}, 1000);
  EXPECT_EQ(t.adapted_out[0], 300.0);
  EXPECT_TRUE(Near({t.adapted_out[1]}, {11.54870824}, kPrinted));
  EXPECT_TRUE(Near({t.value_out[1]}, {-0.1036863975}, kPrinted));
  EXPECT_TRUE(std::isfinite(t.q[0]));
}

// Around the library calls the arithmetic is exact. Each weight is its
// constant divided by fs: at 123/32 Hz every one of them differs from a
// product with 1/fs, and all but p_rise exceed 1 without being limited.
// Output 1 applies 5.75 and then 0.025 to the sum of the new states; a single
// folded factor would give another result here.
TEST(Logtrack, WeightsAreDivisionsOfTheRateAndOutputOneUsesTheNewStates) {
  const double fs = 3.84375;
  Tracked rise = run({1}, fs);
  EXPECT_EQ(rise.p[0], 1.0 / fs);
  EXPECT_EQ(rise.q[0], 10.0 / fs);

  // Silence after it moves both states toward 0 with the falling weights.
  Tracked fall = run({1, 0}, fs);
  EXPECT_EQ(fall.adapted_out[1], 0.0);
  const double p = (1.0 - 100.0 / fs) * (1.0 / fs);
  const double q = (1.0 - 7.5 / fs) * (10.0 / fs);
  EXPECT_EQ(fall.p[0], p);
  EXPECT_EQ(fall.q[0], q);
  EXPECT_EQ(fall.value_out[1],
            0.14 * std::pow(10.0, ((q + p) * 5.75) * 0.025) - 0.15);
}

TEST(Logtrack, PermutingColumnsPermutesBothOutputs) {
  const int samples = 50;
  std::vector<std::vector<double>> columns = {
      testing::noise(samples, 1, 0.0, 2.0), testing::tone(samples, 300, 8000),
      testing::step(samples, 1e4), testing::impulse(samples, 3)};
  const std::vector<int> order = {2, 0, 3, 1};
  std::vector<double> x, permuted;
  for (const auto& c : columns) x.insert(x.end(), c.begin(), c.end());
  for (int j : order)
    permuted.insert(permuted.end(), columns[j].begin(), columns[j].end());
  Tracked all = run(x, 8000, 4);
  Tracked moved = run(permuted, 8000, 4);
  for (int j = 0; j < 4; ++j) {
    auto column = [&](const std::vector<double>& v, int c) {
      return std::vector<double>(v.begin() + c * samples,
                                 v.begin() + (c + 1) * samples);
    };
    EXPECT_TRUE(
        BitsEqual(column(moved.value_out, j), column(all.value_out, order[j])));
    EXPECT_TRUE(BitsEqual(column(moved.adapted_out, j),
                          column(all.adapted_out, order[j])));
  }
}

// The chunked form against the reference form, bit for bit (the same library
// calls on the same arguments): channel counts and lengths that fill no block
// or chunk, and zero, negative, infinite and not-a-number samples.
TEST(Logtrack, ChunkedFormMatchesTheReferenceFormBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int channels : {1, 3, 8, 13}) {
    for (int n : {1, 63, 64, 200}) {
      SCOPED_TRACE(::testing::Message()
                   << "channels=" << channels << " n=" << n);
      std::vector<double> x =
          testing::noise(n * channels, n + channels, 0, 1e4);
      for (std::size_t k = 0; k < x.size(); k += 50) x[k] = 0.0;
      if (x.size() > 100) {
        x[7] = -1.0;
        x[30] = nan;
        x[x.size() / 2] = inf;
      }
      const Tracked ref = run(x, 8000, channels, Form::reference);
      const Tracked got = run(x, 8000, channels, Form::baseline);
      ASSERT_TRUE(testing::SameBitsOrNaN(got.value_out, ref.value_out));
      ASSERT_TRUE(testing::SameBitsOrNaN(got.adapted_out, ref.adapted_out));
      ASSERT_TRUE(testing::SameBitsOrNaN(got.p, ref.p));
      ASSERT_TRUE(testing::SameBitsOrNaN(got.q, ref.q));
      // Without output 1, in every form: output 2 and the states unchanged.
      for (Form form : {Form::reference, Form::baseline, Form::avx2}) {
        if (!form_available(form)) continue;
        const Tracked alone = run(x, 8000, channels, form, false);
        ASSERT_TRUE(testing::SameBitsOrNaN(alone.adapted_out, ref.adapted_out));
        ASSERT_TRUE(testing::SameBitsOrNaN(alone.p, ref.p));
        ASSERT_TRUE(testing::SameBitsOrNaN(alone.q, ref.q));
      }
    }
  }
}

}  // namespace
}  // namespace earstage
