#include "kernels/levelchirp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;

constexpr double kFc = 1000.0;
constexpr double kFs = 20000.0;
constexpr double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Filtered {
  std::vector<double> y, level;
};

Filtered run(const std::vector<double>& x, double fc = kFc, double fs = kFs) {
  Filtered f{std::vector<double>(x.size()), std::vector<double>(x.size())};
  levelchirp_process(x.data(), static_cast<int>(x.size()), fc, fs, f.y.data(),
                     f.level.data());
  return f;
}

const LevelchirpCoeffs kCoeffs = levelchirp_design({kFc}, kFs);

// All four sections designed for asymmetry c at fc = 1000 Hz, fs = 20000 Hz.
struct Design {
  detail::LevelchirpSection section[kLevelchirpSections];
};

Design design(double c) {
  Design s;
  const detail::LevelchirpWidths p = detail::levelchirp_widths(c);
  for (int k = 0; k < kLevelchirpSections; ++k) {
    s.section[k] = detail::levelchirp_section(k, c, p, kCoeffs);
  }
  return s;
}

double gain(const detail::LevelchirpSection& s) { return s.az / s.bz; }

// `actual` agrees with a value printed to `decimals` places after the point:
// within half a unit of its last digit.
::testing::AssertionResult AsPrinted(double actual, double printed,
                                     int decimals) {
  const double half_unit = 0.5 * std::pow(10.0, -decimals);
  if (std::fabs(actual - printed) <= half_unit)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ::testing::PrintToString(actual) << " is not " << printed << " to "
         << decimals << " decimals";
}

TEST(LevelchirpDesign, ConstantsOfTheWorkedDesign) {
  const LevelchirpCoeffs& k = kCoeffs;
  EXPECT_TRUE(AsPrinted(k.a, 0.99750312239746, 14));
  EXPECT_TRUE(AsPrinted(k.one_minus_a, 0.0024968776025399, 16));
  EXPECT_EQ(k.erb, 132.7);
  EXPECT_TRUE(AsPrinted(k.w0, 0.31415926535898, 14));
  EXPECT_TRUE(AsPrinted(k.bw, 0.070037409982069, 15));
  EXPECT_TRUE(AsPrinted(k.d, 0.0111468, 16));
  const detail::LevelchirpWidths at_start = detail::levelchirp_widths(1.24);
  EXPECT_TRUE(AsPrinted(at_start.p1, 1.1144, 15));
  EXPECT_TRUE(AsPrinted(at_start.p2, 0.28504, 15));
  const detail::LevelchirpWidths loud = detail::levelchirp_widths(-1.0);
  EXPECT_TRUE(AsPrinted(loud.p1, 1.16, 15));
  EXPECT_TRUE(AsPrinted(loud.p2, 0.286, 15));
}

struct DesignRow {
  double r, d, g;
};

TEST(LevelchirpDesign, WorkedTableForBothSignsOfC) {
  struct Case {
    double c;
    DesignRow rows[4];
  };
  const Case cases[] = {
      {1.24,
       {{0.92491847, 0.0039398320, 0.99875470},
        {0.85547417, 0.0078796640, 0.99752255},
        {0.79124386, 0.0157593280, 0.99508941},
        {0.73183605, 0.0315186560, 0.99030763}}},
      {-1.0,
       {{0.92196926, -0.0031879848, 0.96298938},
        {0.85002732, -0.0063759696, 0.93858562},
        {0.78369906, -0.0127519392, 0.90483224},
        {0.72254644, -0.0255038784, 0.85724563}}},
  };
  for (const Case& c : cases) {
    const Design s = design(c.c);
    for (int k = 0; k < kLevelchirpSections; ++k) {
      SCOPED_TRACE(::testing::Message() << "c=" << c.c << " k=" << k);
      const DesignRow& row = c.rows[k];
      const detail::LevelchirpSection& sec = s.section[k];
      EXPECT_TRUE(AsPrinted(sec.r, row.r, 8));
      // d is not kept; the poles and zeros lie d either side of w0.
      EXPECT_TRUE(
          AsPrinted((sec.theta_plus - sec.theta_minus) / 2.0, row.d, 10));
      EXPECT_TRUE(AsPrinted(gain(sec), row.g, 8));
    }
  }
}

TEST(LevelchirpDesign, ReferencePointFollowsTheAnglesNotTheSignOfC) {
  struct Case {
    double c;
    bool zero_hz;  // z = 1; otherwise z = -1, half the sample rate
  };
  // Equal angles (c = 0) take half the sample rate; beyond |c| = 72.5 the
  // offset scale p2 is negative and the poles move to the other side.
  const Case cases[] = {{1.24, false},
                        {-1.0, true},
                        {0.0, false},
                        {100.0, true},
                        {-100.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "c=" << c.c);
    const Design s = design(c.c);
    const double z = c.zero_hz ? 1.0 : -1.0;
    for (const detail::LevelchirpSection& sec : s.section) {
      EXPECT_EQ(sec.b2, sec.r * sec.r);
      EXPECT_EQ(sec.a2, sec.b2);
      EXPECT_EQ(sec.bz, 1.0 + z * sec.b1 + sec.b2);
      EXPECT_EQ(sec.az, 1.0 + z * sec.a1 + sec.a2);
    }
  }
  // Beyond |c| = 1.35 / 0.19 the radii leave the unit circle; nothing limits
  // them.
  const Design wide = design(100.0);
  for (const detail::LevelchirpSection& sec : wide.section)
    EXPECT_GT(sec.r, 1.0);
}

TEST(LevelchirpDesign, ZeroAsymmetryMakesEverySectionAnIdentity) {
  const Design s = design(0.0);
  for (const detail::LevelchirpSection& sec : s.section) {
    EXPECT_EQ(sec.b1, sec.a1);
    EXPECT_EQ(gain(sec), 1.0);
  }
  // With delay lines carried from sample to sample, each section gives back
  // its input up to the rounding of the terms it adds and takes away.
  const std::vector<double> x = testing::noise(400, 5);
  for (int k = 0; k < kLevelchirpSections; ++k) {
    const detail::LevelchirpSection& sec = s.section[k];
    double delay[2] = {0.0, 0.0};
    for (double u : x) {
      const double bound = 4.0 * kEps *
                           (std::fabs(u) + std::fabs(sec.a1 * delay[0]) +
                            std::fabs(sec.a2 * delay[1]));
      const double v = detail::levelchirp_section_step(sec, u, delay);
      ASSERT_LE(std::fabs(v - u), bound) << "section " << k;
    }
  }
}

TEST(LevelchirpDesign, SectionKeepsItsFormAndTheOrderOfItsSums) {
  // Hand-set coefficients and delay line; every product is exact, so only the
  // form of the section and the order of its sums decide the bits.
  const double tiny = std::ldexp(1.0, -54);  // a quarter of an ulp of 1
  struct Case {
    const char* name;
    double g, u, b1, b2, a1, a2, s1, s2;
    double w, v;
  };
  const Case cases[] = {
      // 1 - tiny rounds back to 1 twice; grouping the products first would not.
      {"left to right", 1, 1, 1, 1, 1, 1, tiny, tiny, 1.0, 1.0},
      // The gain scales the input before the recursion, not the output.
      {"gain on the input", 2, 1, 0, 0, 1, 0, 0.5, 0, 1.5, 1.5},
      {"zeros on the delay line", 1, 1, 0.5, 0.25, 0, 0, 2, 4, 1.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::LevelchirpSection sec{};
    sec.bz = 1.0;
    sec.az = c.g;
    sec.b1 = c.b1;
    sec.b2 = c.b2;
    sec.a1 = c.a1;
    sec.a2 = c.a2;
    double delay[2] = {c.s1, c.s2};
    EXPECT_EQ(detail::levelchirp_section_step(sec, c.u, delay), c.v);
    EXPECT_TRUE(BitsEqual({delay[0], delay[1]}, {c.w, c.s1}));
  }
}

TEST(Levelchirp, ImpulseAfterASilentFirstSample) {
  const Filtered f = run({0, 1, 0, 0, 0, 0});
  EXPECT_EQ(f.y[0], 0.0);
  const double y_printed[] = {0.98174562, -0.055829551, -0.081538681,
                              -0.085388909, -0.075393706};
  const int y_decimals[] = {8, 9, 9, 9, 9};
  for (int i = 1; i < 6; ++i)
    EXPECT_TRUE(AsPrinted(f.y[i], y_printed[i - 1], y_decimals[i - 1])) << i;
  const double level_printed[] = {19.978285276, 19.977942671, 19.956227947,
                                  19.934513223, 19.912798499, 19.891083775};
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(AsPrinted(f.level[i], level_printed[i], 9)) << i;

  // With empty delay lines, sample 1 is the product of the four gains
  // designed from the level that sample 0 left.
  const Design s = design(3.38 - 0.107 * f.level[0]);
  double product = 1.0;
  for (const detail::LevelchirpSection& sec : s.section)
    product = gain(sec) * product;
  EXPECT_EQ(f.y[1], product);
}

TEST(Levelchirp, FirstSampleIsShapedByTheStartingLevel) {
  // The starting average of 1.0 is 20 dB, which the control step turns into
  // c = 1.24 (to the last bit of that computation).
  const double x0 = 0.75;
  const Filtered f = run({x0, -0.5});
  const Design s = design(3.38 - 0.107 * 20.0);
  double u = x0;
  for (const detail::LevelchirpSection& sec : s.section) u = gain(sec) * u;
  EXPECT_EQ(f.y[0], u);
}

TEST(Levelchirp, SilenceGivesSilenceAndALevelFallingByTheAverageWeight) {
  const int n = 3000;
  const Filtered f = run(testing::silence(n));
  EXPECT_TRUE(BitsEqual(f.y, testing::silence(n)));
  const double a = kCoeffs.a;
  std::vector<double> expected(n);
  for (int i = 0; i < n; ++i)
    expected[i] = 20.0 + 20.0 * (i + 1) * std::log10(a);
  // The average is a to the power i + 1 by repeated rounded products, so the
  // two sides part by a few ulps of the level per sample at most.
  for (int i = 0; i < n; ++i) {
    ASSERT_LE(std::fabs(f.level[i] - expected[i]), 8.0 * kEps * 20.0 * (i + 1))
        << i;
  }
  EXPECT_TRUE(AsPrinted(f.level[1], 19.956571, 6));
  EXPECT_TRUE(AsPrinted(f.level[2], 19.934856, 6));
  EXPECT_LT(f.level[n - 1], -40.0);  // no floor on the level
}

TEST(Levelchirp, NoSamplesWritesNothing) {
  for (int samples : {0, -3}) {
    std::vector<double> y = {7.0}, level = {8.0};
    const double x = 1.0;
    levelchirp_process(&x, samples, kFc, kFs, y.data(), level.data());
    EXPECT_EQ(y[0], 7.0);
    EXPECT_EQ(level[0], 8.0);
  }
}

TEST(Levelchirp, NonFiniteValuesRunThroughAndSpoilWhatFollows) {
  struct Case {
    const char* name;
    std::vector<double> x;
    double fc, fs;
    int first_nan;  // every value of both outputs from here on is NaN
  };
  const Case cases[] = {
      {"NaN sample", {0.5, -0.25, kNaN, 0.0, 1.0, 0.0}, kFc, kFs, 2},
      {"fs of 0", {0.0, 1.0, 0.0}, kFc, 0.0, 0},
      {"infinite fc", {0.0, 1.0, 0.0}, INFINITY, kFs, 0},
      {"NaN fs", {0.0, 1.0, 0.0}, kFc, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Filtered f = run(c.x, c.fc, c.fs);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const bool nan_expected = static_cast<int>(i) >= c.first_nan;
      EXPECT_EQ(std::isnan(f.y[i]), nan_expected) << i;
      EXPECT_EQ(std::isnan(f.level[i]), nan_expected) << i;
    }
  }
}

}  // namespace
}  // namespace earstage
