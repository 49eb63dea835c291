/*
 * Pins down the forward adaptation loop, in which an output is the sample over the state and the
 * state then moves toward that output. Small cases with known results fix the single-channel loop.
 * Its properties follow: chaining through the state and settling at a square root. The
 * multi-channel run is then held to the single-channel one column by column, and the lane forms to
 * the reference form.
 */
#include "kernels/adaptloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What one single-channel run gives back; the final state is what a following run has to start
// from to continue the signal.
struct Loop {
  std::vector<double> y;
  double final_state;
};

// Outputs and final state are preset to -7, a value that the expected results here do not contain,
// so anything the loop fails to write makes a comparison fail.
Loop run(const std::vector<double>& x, double coef, double state) {
  Loop r{std::vector<double>(x.size(), -7.0), -7.0};
  adaptloop_process(x.data(), static_cast<int>(x.size()), coef, state,
                    r.y.data(), &r.final_state);
  return r;
}

// Bits equal, except that any NaN matches any NaN: the sign of a NaN made by
// 0 * inf is the processor's, not the loop's.
using ::earstage::testing::SameBitsOrNaN;

// One run with its expected results: x, coef and state go in, y and final_state must come out.
struct Worked {
  const char* name;
  std::vector<double> x;
  double coef, state;
  std::vector<double> y;
  double final_state;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const Worked& c, std::ostream* os) { *os << c.name; }

class AdaptloopWorked : public ::testing::TestWithParam<Worked> {};

// The expected numbers are compared without a tolerance, so a rewrite of the step that rounds
// differently fails here even if it is algebraically the same.
TEST_P(AdaptloopWorked, MatchesTheStepBitForBit) {
  const Worked& w = GetParam();
  Loop r = run(w.x, w.coef, w.state);
  EXPECT_TRUE(SameBitsOrNaN(r.y, w.y));
  EXPECT_TRUE(SameBitsOrNaN({r.final_state}, {w.final_state}));
}

// Ones, traced: 1 / 2 = 0.5 and the state becomes 0.5 * 2 + 0.5 * 0.5 = 1.25; 1 / 1.25 = 0.8 and
// the state becomes 1.025; 1 / 1.025 = 0.9756 and the state ends at 1.0003. In ZeroStateNoMemory,
// 1 / 0 makes output and state infinite, 2 / inf gives 0, and 0 * inf in the next update makes the
// state NaN, which the third output shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptloopWorked,
    ::testing::Values(
        Worked{"Ones",
               {1, 1, 1},
               0.5,
               2,
               {0.5, 0.8, 0.9756097560975611},
               1.0003048780487804},
        // A state at sqrt(x) stays there.
        Worked{"SteadyState", {4, 4, 4}, 0.9, 2, {2, 2, 2}, 2},
        Worked{"Ramp",
               {1, 2, 3, 4, 5},
               0.9,
               2,
               {0.5, 1.081081081081081, 1.69194421156924, 2.2662995855318786,
                2.75463500991289},
               1.9090737556370774},
        // a = 0: each output is the sample over the previous output.
        Worked{"NoMemory",
               {2, 3, 4},
               0,
               2,
               {1, 3, 1.3333333333333333},
               1.3333333333333333},
        // a = 1: the state never moves.
        Worked{"FrozenState", {3, -6, 1}, 1, 4, {0.75, -1.5, 0.25}, 4},
        // A zero state: x / 0 is +inf, and inf carries through the state.
        Worked{"ZeroState", {1, 2, 3}, 0.5, 0, {kInf, 0, 0}, kInf},
        // With a = 0 or a = 1 the update meets 0 * inf and the state is NaN.
        Worked{"ZeroStateNoMemory", {1, 2, 3}, 0, 0, {kInf, 0, kNaN}, kNaN},
        Worked{"ZeroStateFrozen", {1, 2, 3}, 1, 0, {kInf, kNaN, kNaN}, kNaN},
        Worked{"NoSamples", {}, 0.5, 3.25, {}, 3.25}),
    [](const ::testing::TestParamInfo<Worked>& info) {
      return info.param.name;
    });

// A negative count behaves as an empty signal: y keeps its -7s, and the final state is still
// written, as the starting one.
TEST(Adaptloop, NegativeCountWritesNoSampleAndReturnsTheStartingState) {
  std::vector<double> x = {1, 2}, y = {-7, -7};
  double final_state = 0;
  adaptloop_process(x.data(), -2, 0.5, 3.5, y.data(), &final_state);
  EXPECT_TRUE(BitsEqual(y, {-7, -7}));
  EXPECT_EQ(final_state, 3.5);
}

// The state is all that a run has to hand on, so a stream may be cut anywhere without changing a
// bit of the output.
TEST(Adaptloop, PiecesChainedThroughTheStateEqualOneCall) {
  // Worked split first, then random splits of a long signal.
  Loop whole = run({1, 2, 3, 4, 5}, 0.9, 2);
  Loop first = run({1, 2}, 0.9, 2);
  // Starts from the first piece's final state; starting from 2 again would change the outputs from
  // the third sample on.
  Loop second = run({3, 4, 5}, 0.9, first.final_state);
  first.y.insert(first.y.end(), second.y.begin(), second.y.end());
  EXPECT_TRUE(BitsEqual(first.y, whole.y));
  EXPECT_EQ(second.final_state, whole.final_state);

  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const std::vector<double> x = testing::noise(5000, seed, 0.0, 2.0);
    const double coef = 0.99, state = 0.75;
    Loop one = run(x, coef, state);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> piece(0, 400);  // empty pieces too
    std::vector<double> chained;
    double s = state;
    // An empty piece leaves both the position and the state as they were, and the loop draws
    // again. The minimum cuts the last piece so that the pieces add up to the signal's 5000
    // samples.
    for (std::size_t at = 0; at < x.size();) {
      const std::size_t len = std::min<std::size_t>(piece(rng), x.size() - at);
      Loop part = run(std::vector<double>(x.begin() + at, x.begin() + at + len),
                      coef, s);
      chained.insert(chained.end(), part.y.begin(), part.y.end());
      s = part.final_state;
      at += len;
    }
    EXPECT_TRUE(BitsEqual(chained, one.y));
    EXPECT_EQ(testing::bits(s), testing::bits(one.final_state));
  }
}

// The state rests where s = x / s, so at 3 for an input of 9. Near that point an error shrinks by
// 0.99 - 0.01 = 0.98 a sample, and 4000 samples bring it far below the tolerance.
TEST(Adaptloop, ConstantInputSettlesAtItsSquareRoot) {
  Loop r = run(testing::step(4000, 9.0), 0.99, 1.0);
  EXPECT_NEAR(r.y.back(), 3.0, 1e-12);
  EXPECT_NEAR(r.final_state, 3.0, 1e-12);
}

struct Multi {
  std::vector<double> y;
};

// Runs the multi-channel entry in the best form, which takes no starting state; x holds the
// channels one after the other, samples values each. The -7s again mark outputs left unwritten.
Multi run_multi(const std::vector<double>& x, int samples, int channels,
                double coef) {
  Multi m{std::vector<double>(x.size(), -7.0)};
  adaptloop_multi_process(best_form(), x.data(), samples, channels, coef,
                          m.y.data());
  return m;
}

// The columns are {1, 2, 3} and {4, 5, 6}, both from state 1. In the second, 4 / 1 = 4 moves the
// state to 2.5, 5 / 2.5 = 2 moves it to 2.25, and 6 / 2.25 gives 2.6667.
TEST(AdaptloopMulti, TwoChannelsWorkedExample) {
  Multi m = run_multi({1, 2, 3, 4, 5, 6}, 3, 2, 0.5);
  EXPECT_TRUE(BitsEqual(m.y, {1, 2, 2, 4, 2, 2.6666666666666665}));
}

TEST(AdaptloopMulti, EveryColumnIsOneLoopFromStateOneAndColumnsStayApart) {
  const int samples = 700, channels = 5;
  std::vector<double> x = testing::noise(samples * channels, 9, 0.0, 3.0);
  // With coefficient 0 this zero becomes channel 3's state, so the next output is infinite and the
  // state turns NaN a sample later. The other channels must not notice.
  x[3 * samples + 10] = 0.0;  // a zero sample in one channel only
  for (double coef : {0.0, 0.3, 0.999, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "coef " << coef);
    Multi m = run_multi(x, samples, channels, coef);
    for (int j = 0; j < channels; ++j) {
      std::vector<double> column(x.begin() + j * samples,
                                 x.begin() + (j + 1) * samples);
      Loop alone = run(column, coef, 1.0);
      std::vector<double> got(m.y.begin() + j * samples,
                              m.y.begin() + (j + 1) * samples);
      EXPECT_TRUE(SameBitsOrNaN(got, alone.y)) << "channel " << j;
      // With state 1 the first output is the first sample itself.
      EXPECT_EQ(got[0], column[0]);
    }
  }
  // Reversing the columns reverses the output's columns.
  std::vector<double> reversed;
  // Whole columns change places while the samples inside each keep their order, which the
  // recursion depends on.
  for (int j = channels - 1; j >= 0; --j) {
    reversed.insert(reversed.end(), x.begin() + j * samples,
                    x.begin() + (j + 1) * samples);
  }
  Multi forward = run_multi(x, samples, channels, 0.3);
  Multi backward = run_multi(reversed, samples, channels, 0.3);
  for (int j = 0; j < channels; ++j) {
    // Where channel j went in the reversed signal: of five channels, 0 is now 4 and 2 is still 2.
    const int k = channels - 1 - j;
    EXPECT_TRUE(
        BitsEqual(std::vector<double>(backward.y.begin() + k * samples,
                                      backward.y.begin() + (k + 1) * samples),
                  std::vector<double>(forward.y.begin() + j * samples,
                                      forward.y.begin() + (j + 1) * samples)));
  }
}

// Zero and negative counts in either dimension are no-ops, so the marker values must survive.
TEST(AdaptloopMulti, NoSamplesOrNoChannelsTouchesNothing) {
  std::vector<double> x = {1, 2, 3, 4}, y = {-7, -7, -7, -7};
  for (auto [samples, channels] : {std::pair{0, 2}, {2, 0}, {-1, 2}, {2, -1}}) {
    adaptloop_multi_process(best_form(), x.data(), samples, channels, 0.5,
                            y.data());
    EXPECT_TRUE(BitsEqual(y, {-7, -7, -7, -7}));
  }
}

// The lane forms against the reference form, bit for bit: channel counts
// that fill no block of lanes, no sample, zero, negative, infinite and
// not-a-number samples, and coefficients at and beyond the ends of [0, 1].
TEST(AdaptloopMulti, LanesMatchTheReferenceFormBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Form form : {Form::baseline, Form::avx2}) {
    // A processor without the form's instructions skips it instead of failing.
    if (!form_available(form)) continue;
    for (int channels : {1, 2, 3, 5, 7, 16, 21, 37}) {
      for (int n : {1, 300}) {
        for (double coef : {0.0, 0.9, 1.0, -0.5}) {
          SCOPED_TRACE(::testing::Message() << "form=" << static_cast<int>(form)
                                            << " channels=" << channels
                                            << " n=" << n << " coef=" << coef);
          std::vector<double> x =
              testing::noise(n * channels, n + channels, -1, 4);
          // Holds for the runs of 300 samples and not for those of one, which have at most 37
          // values. The zero and the NaN fall in channel 0, whose state stays NaN from then on;
          // with two or more channels the infinity falls in a later one, where the state is still
          // a number.
          if (x.size() > 40) {
            x[5] = 0.0;
            x[11] = nan;
            x[x.size() / 2] = inf;
          }
          // The two outputs are filled differently, so a sample that neither form writes still
          // shows up as a mismatch.
          std::vector<double> y_ref(x.size(), -1.0), y(x.size(), -2.0);
          std::vector<double> s_ref(channels), s(channels);
          const AdaptloopCoeffs coeffs = adaptloop_design({coef});
          // Each form advances its own copy of the states, started alike, so the end states can be
          // compared as well as the outputs.
          adaptloop_start(coeffs, {{s_ref.data()}}, channels);
          adaptloop_start(coeffs, {{s.data()}}, channels);
          adaptloop_run(Form::reference, coeffs, {{s_ref.data()}}, x.data(), n,
                        channels, y_ref.data());
          adaptloop_run(form, coeffs, {{s.data()}}, x.data(), n, channels,
                        y.data());
          ASSERT_TRUE(SameBitsOrNaN(y, y_ref));
          ASSERT_TRUE(SameBitsOrNaN(s, s_ref));
        }
      }
    }
  }
}

}  // namespace
}  // namespace earstage
