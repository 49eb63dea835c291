#include "kernels/deadtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;

// Runs the kernel on `channels` columns stored one after the other in `x`,
// into an output that it must write in full.
std::vector<double> run(const std::vector<double>& x, double fs,
                        int channels = 1) {
  const int samples = channels > 0 ? static_cast<int>(x.size()) / channels : 0;
  std::vector<double> y(x.size(), -7.0);
  deadtime_process(best_form(), x.data(), fs, samples, channels, y.data());
  return y;
}

struct Worked {
  const char* name;
  double fs;
  std::vector<double> x;
  std::vector<double> y;
};

class DeadtimeWorked : public ::testing::TestWithParam<Worked> {};

TEST_P(DeadtimeWorked, GivesItsValuesExactly) {
  const Worked& c = GetParam();
  EXPECT_TRUE(BitsEqual(run(c.x, c.fs), c.y));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadtimeWorked,
    ::testing::Values(
        Worked{"TwoSampleWindow",
               2000,
               std::vector<double>(8, 0.5),
               {0, 0, 0.5, 0.25, 0.125, 0.3125, 0.28125, 0.203125}},
        Worked{"NegativeRateAsItsMagnitude",
               -2000,
               std::vector<double>(8, 0.5),
               {0, 0, 0.5, 0.25, 0.125, 0.3125, 0.28125, 0.203125}},
        // D = 0: every earlier output stays in the window.
        Worked{"BelowOneKilohertz",
               999,
               std::vector<double>(6, 0.5),
               {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625}},
        Worked{
            "OneSampleWindow", 1000, {0.5, 0.5, 1, 0.25}, {0, 0.5, 0.5, 0.125}},
        // 3000 * 0.001 is exactly 3: three rows are all dead.
        Worked{"AsManyDeadRowsAsRows", 3000, {0.5, 0.5, 0.5}, {0, 0, 0}},
        Worked{
            "LastRowOnlyAlive", 3999, {0.5, 0.5, 0.5, 0.75}, {0, 0, 0, 0.75}},
        Worked{"NoRows", 2000, {}, {}}),
    [](const ::testing::TestParamInfo<Worked>& info) {
      return info.param.name;
    });

TEST(Deadtime, FortyFourDeadRowsAtCdRate) {
  std::vector<double> y = run(std::vector<double>(100, 0.5), 44100);
  std::size_t first = 0;
  while (first < y.size() && y[first] == 0.0) ++first;
  EXPECT_EQ(first, 44u);
  EXPECT_EQ(y[44], 0.5);
}

// A rate whose dead time is not finite or longer than any signal leaves the
// output zero (the design never converts it).
TEST(Deadtime, RatesWithoutAUsableDeadTimeLeaveTheOutputZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x = testing::noise(12, 5, 0.0, 1.0);
  for (double fs : {inf, -inf, std::nan(""), 1e300, -1e300, 2147483648000.0,
                    std::numeric_limits<double>::max()}) {
    SCOPED_TRACE(fs);
    EXPECT_TRUE(BitsEqual(run(x, fs, 3), std::vector<double>(12, 0.0)));
  }
}

// y(i) = x(i) * (1 - sum of the D outputs before it), summed afresh. With
// inputs on a coarse binary grid and few rows every sum is exact, so the
// running window must agree bit for bit.
std::vector<double> windowed(const std::vector<double>& x, int dead) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t i = dead; i < x.size(); ++i) {
    double sum = 0.0;
    for (std::size_t k = (dead == 0 ? 0 : i - dead); k < i; ++k) sum += y[k];
    y[i] = x[i] * (1.0 - sum);
  }
  return y;
}

TEST(Deadtime, EveryChannelFollowsTheWindowedSumOnItsOwn) {
  const int samples = 10, channels = 4;
  std::vector<double> x;
  for (int k = 0; k < samples * channels; ++k)
    x.push_back(((k * 7) % 5) * 0.25);
  for (int dead : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(dead);
    std::vector<double> y = run(x, dead * 1000.0 + 500.0, channels);
    for (int j = 0; j < channels; ++j) {
      std::vector<double> column(x.begin() + j * samples,
                                 x.begin() + (j + 1) * samples);
      std::vector<double> got(y.begin() + j * samples,
                              y.begin() + (j + 1) * samples);
      EXPECT_TRUE(BitsEqual(got, windowed(column, dead))) << "channel " << j;
    }
  }
}

// The lane forms against the reference form, bit for bit, from the start and
// from a state part-way (a window of random outputs, and dead starts that
// differ from channel to channel): channel counts that fill no block of
// lanes, windows of 0 to 5 and 44 samples (shorter than, as long as and
// longer than the rows that one vector load covers), blocks no longer than
// the window, row counts that leave rows after the last whole group of rows,
// and infinite or not-a-number samples. The state after the run must agree
// too.
TEST(Deadtime, LanesMatchTheReferenceFormBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Form form : {Form::baseline, Form::avx2}) {
    if (!form_available(form)) continue;
    for (int channels : {1, 2, 3, 5, 7, 16, 21, 37}) {
      for (int n : {1, 44, 47, 300, 303}) {
        for (double fs :
             {500.0, 1000.0, 2000.0, 3000.0, 4000.0, 5000.0, 44100.0}) {
          for (bool part_way : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "form=" << static_cast<int>(form)
                         << " channels=" << channels << " n=" << n
                         << " fs=" << fs << " part_way=" << part_way);
            std::vector<double> x =
                testing::noise(n * channels, n + channels, 0, 0.2);
            if (x.size() > 200) {
              x[100] = nan;
              x[x.size() / 2] = inf;
              x[x.size() - 3] = -0.5;
            }
            const DeadtimeCoeffs coeffs = deadtime_design(fs);
            const StateLayout layout = deadtime_state_layout(coeffs);
            std::vector<double> st(state_doubles(layout, channels));
            const StateArrays state = state_in(layout, st.data(), channels);
            deadtime_start(coeffs, state, channels);
            if (part_way) {
              const std::vector<double> w =
                  testing::noise(coeffs.dead * channels, 3, 0, 0.1);
              std::copy(w.begin(), w.end(), state[kDeadtimeWindow]);
              for (int j = 0; j < channels; ++j) {
                state[kDeadtimeWindowSum][j] = 0.05 * j;
                state[kDeadtimeLeadIn][j] =
                    static_cast<double>(j % (coeffs.dead + 1));
              }
            }
            std::vector<double> st_ref = st;
            const StateArrays state_ref =
                state_in(layout, st_ref.data(), channels);
            std::vector<double> y_ref(x.size(), -1.0), y(x.size(), -2.0);
            deadtime_run(Form::reference, coeffs, state_ref, x.data(), n,
                         channels, y_ref.data());
            deadtime_run(form, coeffs, state, x.data(), n, channels, y.data());
            ASSERT_TRUE(testing::SameBitsOrNaN(y, y_ref));
            ASSERT_TRUE(testing::SameBitsOrNaN(st, st_ref));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace earstage
