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

// Zero-filled working arrays of the sizes the kernel takes, owned here.
struct Scratch {
  std::vector<double> blocks[13];
  levelchirp_scratch view;

  Scratch() {
    for (int b = 0; b < 13; ++b) {
      blocks[b].assign(b < 4 ? kLevelchirpSectionState : kLevelchirpSections, 0.0);
    }
    view = {blocks[0].data(), blocks[1].data(),  blocks[2].data(),
            blocks[3].data(), blocks[4].data(),  blocks[5].data(),
            blocks[6].data(), blocks[7].data(),  blocks[8].data(),
            blocks[9].data(), blocks[10].data(), blocks[11].data(),
            blocks[12].data()};
  }
};

struct Filtered {
  std::vector<double> y, level;
};

Filtered run(const std::vector<double>& x, double fc = kFc, double fs = kFs,
             Scratch* reuse = nullptr) {
  Scratch fresh;
  Scratch& s = reuse ? *reuse : fresh;
  Filtered f{std::vector<double>(x.size()), std::vector<double>(x.size())};
  levelchirp_process(f.y.data(), x.data(), static_cast<int>(x.size()), fc, fs,
                     f.level.data(), s.view);
  return f;
}

// All four sections designed for asymmetry c at fc = 1000 Hz, fs = 20000 Hz.
Scratch design(double c) {
  Scratch s;
  const detail::levelchirp_constants konst = detail::levelchirp_setup(kFc, kFs);
  const detail::levelchirp_widths p = detail::levelchirp_widths_for(c);
  for (int k = 0; k < kLevelchirpSections; ++k) {
    detail::levelchirp_design_section(k, c, p, konst, s.view);
  }
  return s;
}

// `actual` agrees with a value printed to `decimals` places after the point:
// within half a unit of its last digit.
::testing::AssertionResult AsPrinted(double actual, double printed, int decimals) {
  const double half_unit = 0.5 * std::pow(10.0, -decimals);
  if (std::fabs(actual - printed) <= half_unit) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ::testing::PrintToString(actual) << " is not " << printed << " to "
         << decimals << " decimals";
}

TEST(LevelchirpDesign, ConstantsOfTheWorkedDesign) {
  const detail::levelchirp_constants k = detail::levelchirp_setup(kFc, kFs);
  EXPECT_TRUE(AsPrinted(k.a, 0.99750312239746, 14));
  EXPECT_TRUE(AsPrinted(k.one_minus_a, 0.0024968776025399, 16));
  EXPECT_EQ(k.erb, 132.7);
  EXPECT_TRUE(AsPrinted(k.w0, 0.31415926535898, 14));
  EXPECT_TRUE(AsPrinted(k.bw, 0.070037409982069, 15));
  EXPECT_TRUE(AsPrinted(k.d, 0.0111468, 16));
  const detail::levelchirp_widths at_start = detail::levelchirp_widths_for(1.24);
  EXPECT_TRUE(AsPrinted(at_start.p1, 1.1144, 15));
  EXPECT_TRUE(AsPrinted(at_start.p2, 0.28504, 15));
  const detail::levelchirp_widths loud = detail::levelchirp_widths_for(-1.0);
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
    const Scratch s = design(c.c);
    for (int k = 0; k < kLevelchirpSections; ++k) {
      SCOPED_TRACE(::testing::Message() << "c=" << c.c << " k=" << k);
      const DesignRow& row = c.rows[k];
      EXPECT_TRUE(AsPrinted(s.view.r[k], row.r, 8));
      // d is not kept; the poles and zeros lie d either side of w0.
      EXPECT_TRUE(AsPrinted((s.view.theta_plus[k] - s.view.theta_minus[k]) / 2.0, row.d, 10));
      EXPECT_TRUE(AsPrinted(s.view.az[k] / s.view.bz[k], row.g, 8));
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
  const Case cases[] = {{1.24, false}, {-1.0, true}, {0.0, false},
                        {100.0, true}, {-100.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "c=" << c.c);
    const Scratch s = design(c.c);
    const double z = c.zero_hz ? 1.0 : -1.0;
    for (int k = 0; k < kLevelchirpSections; ++k) {
      EXPECT_EQ(s.view.b2[k], s.view.r[k] * s.view.r[k]);
      EXPECT_EQ(s.view.a2[k], s.view.b2[k]);
      EXPECT_EQ(s.view.bz[k], 1.0 + z * s.view.b1[k] + s.view.b2[k]);
      EXPECT_EQ(s.view.az[k], 1.0 + z * s.view.a1[k] + s.view.a2[k]);
    }
  }
  // Beyond |c| = 1.35 / 0.19 the radii leave the unit circle; nothing limits them.
  const Scratch wide = design(100.0);
  for (int k = 0; k < kLevelchirpSections; ++k) EXPECT_GT(wide.view.r[k], 1.0);
}

TEST(LevelchirpDesign, ZeroAsymmetryMakesEverySectionAnIdentity) {
  Scratch s = design(0.0);
  for (int k = 0; k < kLevelchirpSections; ++k) {
    EXPECT_EQ(s.view.b1[k], s.view.a1[k]);
    EXPECT_EQ(s.view.az[k] / s.view.bz[k], 1.0);
  }
  // With delay lines carried from sample to sample, each section gives back
  // its input up to the rounding of the terms it adds and takes away.
  const std::vector<double> x = testing::noise(400, 5);
  for (int k = 0; k < kLevelchirpSections; ++k) {
    const double* state = s.view.section_state(k);
    for (double u : x) {
      const double bound = 4.0 * kEps *
          (std::fabs(u) + std::fabs(s.view.a1[k] * state[1]) +
           std::fabs(s.view.a2[k] * state[2]));
      const double v = detail::levelchirp_run_section(k, u, s.view);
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
    Scratch s;
    const int k = 2;
    s.view.bz[k] = 1.0;
    s.view.az[k] = c.g;
    s.view.b1[k] = c.b1;
    s.view.b2[k] = c.b2;
    s.view.a1[k] = c.a1;
    s.view.a2[k] = c.a2;
    double* state = s.view.section_state(k);
    state[1] = c.s1;
    state[2] = c.s2;
    EXPECT_EQ(detail::levelchirp_run_section(k, c.u, s.view), c.v);
    EXPECT_TRUE(BitsEqual({state[0], state[1], state[2]}, {c.w, c.w, c.s1}));
    EXPECT_TRUE(BitsEqual(s.blocks[1], {0, 0, 0}));  // other sections untouched
  }
}

TEST(Levelchirp, ImpulseAfterASilentFirstSample) {
  const Filtered f = run({0, 1, 0, 0, 0, 0});
  EXPECT_EQ(f.y[0], 0.0);
  const double y_printed[] = {0.98174562, -0.055829551, -0.081538681,
                              -0.085388909, -0.075393706};
  const int y_decimals[] = {8, 9, 9, 9, 9};
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(AsPrinted(f.y[i], y_printed[i - 1], y_decimals[i - 1])) << i;
  const double level_printed[] = {19.978285276, 19.977942671, 19.956227947,
                                  19.934513223, 19.912798499, 19.891083775};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(AsPrinted(f.level[i], level_printed[i], 9)) << i;

  // With empty delay lines, sample 1 is the product of the four gains
  // designed from the level that sample 0 left.
  const Scratch s = design(3.38 - 0.107 * f.level[0]);
  double product = 1.0;
  for (int k = 0; k < kLevelchirpSections; ++k) product = s.view.az[k] / s.view.bz[k] * product;
  EXPECT_EQ(f.y[1], product);
}

TEST(Levelchirp, FirstSampleIsShapedByTheStartingLevel) {
  // The starting average of 1.0 is 20 dB, which the control step turns into
  // c = 1.24 (to the last bit of that computation).
  const double x0 = 0.75;
  const Filtered f = run({x0, -0.5});
  const Scratch s = design(3.38 - 0.107 * 20.0);
  double u = x0;
  for (int k = 0; k < kLevelchirpSections; ++k) u = s.view.az[k] / s.view.bz[k] * u;
  EXPECT_EQ(f.y[0], u);
}

TEST(Levelchirp, SilenceGivesSilenceAndALevelFallingByTheAverageWeight) {
  const int n = 3000;
  const Filtered f = run(testing::silence(n));
  EXPECT_TRUE(BitsEqual(f.y, testing::silence(n)));
  const double a = detail::levelchirp_setup(kFc, kFs).a;
  std::vector<double> expected(n);
  for (int i = 0; i < n; ++i) expected[i] = 20.0 + 20.0 * (i + 1) * std::log10(a);
  // The average is a to the power i + 1 by repeated rounded products, so the
  // two sides part by a few ulps of the level per sample at most.
  for (int i = 0; i < n; ++i) {
    ASSERT_LE(std::fabs(f.level[i] - expected[i]), 8.0 * kEps * 20.0 * (i + 1)) << i;
  }
  EXPECT_TRUE(AsPrinted(f.level[1], 19.956571, 6));
  EXPECT_TRUE(AsPrinted(f.level[2], 19.934856, 6));
  EXPECT_LT(f.level[n - 1], -40.0);  // no floor on the level
}

TEST(Levelchirp, NoSamplesWritesNothing) {
  for (int samples : {0, -3}) {
    std::vector<double> y = {7.0}, level = {8.0};
    const double x = 1.0;
    Scratch s;
    levelchirp_process(y.data(), &x, samples, kFc, kFs, level.data(), s.view);
    EXPECT_EQ(y[0], 7.0);
    EXPECT_EQ(level[0], 8.0);
  }
}

TEST(Levelchirp, EveryCallStartsAfreshEvenOnUsedScratch) {
  const std::vector<double> x = testing::noise(200, 9);
  const std::vector<double> tail(x.begin() + 100, x.end());
  Scratch shared;
  run(std::vector<double>(x.begin(), x.begin() + 100), kFc, kFs, &shared);
  const Filtered again = run(tail, kFc, kFs, &shared);
  const Filtered alone = run(tail);
  EXPECT_TRUE(BitsEqual(again.y, alone.y));
  EXPECT_TRUE(BitsEqual(again.level, alone.level));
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
