#include "kernels/deadtime_adjoint.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/deadtime.h"
#include "tests/support/gradient.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::central_differences;
using ::earstage::testing::ExpectTheSameBitsEverywhere;
using ::earstage::testing::GradientNear;
using ::earstage::testing::noise;

struct Case {
  const char* name;
  double fs;
  double lead_in;  // rows of the dead start still to come at the block's start
  bool start;      // the stage's own start (an empty window), else a window of
                   // outputs
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kChannels = 5;
constexpr std::ptrdiff_t kSamples = 13, kElements = kSamples * kChannels;

// The variables, one vector: the signal, then the starting window (D x
// channels) and its sum (one a channel). The loss weighs every output and the
// window and sum at the block's end.
struct Block {
  DeadtimeCoeffs coeffs;
  double lead_in;
  std::vector<double> weight_y, weight_s;

  std::ptrdiff_t dead() const { return coeffs.dead; }

  std::vector<double> start(const std::vector<double>& p) const {
    std::vector<double> s(p.begin() + kElements, p.end());
    for (int j = 0; j < kChannels; ++j) s.push_back(lead_in);
    return s;
  }

  double loss(const std::vector<double>& p) const {
    std::vector<double> y(kElements), s = start(p);
    deadtime_run(Form::reference, coeffs,
                 state_in(deadtime_state_layout(coeffs), s.data(), kChannels),
                 p.data(), kSamples, kChannels, y.data());
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < kElements; ++i) sum += weight_y[i] * y[i];
    for (std::size_t i = 0; i < weight_s.size(); ++i) sum += weight_s[i] * s[i];
    return sum;
  }

  // The same gradient through the adjoint, the block cut at `cut` (0: whole)
  // and the later piece run first.
  std::vector<double> adjoint(const std::vector<double>& p, Form form,
                              const Work& work, std::ptrdiff_t cut) const {
    const StateLayout layout = deadtime_state_layout(coeffs);
    std::vector<double> starts[2] = {start(p), start(p)}, y(kElements);
    deadtime_run(form, coeffs, state_in(layout, starts[1].data(), kChannels),
                 p.data(), cut, kChannels, y.data(), kSamples);
    std::vector<double> grad(kElements, 0.0), gs = weight_s;
    gs.resize(gs.size() + kChannels, 0.0);
    const std::ptrdiff_t from[3] = {0, cut, kSamples};
    for (int piece = 1; piece >= 0; --piece) {
      const std::ptrdiff_t len = from[piece + 1] - from[piece];
      std::vector<double> scratch(
          deadtime_adjoint_scratch(coeffs, len, kChannels));
      EXPECT_TRUE(deadtime_adjoint(
          form, coeffs, state_in(layout, starts[piece].data(), kChannels),
          p.data() + from[piece], len, kChannels, kSamples,
          weight_y.data() + from[piece], state_in(layout, gs.data(), kChannels),
          grad.data() + from[piece], scratch.data(), work));
    }
    // The count of dead rows has no gradient.
    EXPECT_TRUE(BitsEqual({gs.end() - kChannels, gs.end()},
                          std::vector<double>(kChannels, 0.0)));
    grad.insert(grad.end(), gs.begin(), gs.end() - kChannels);
    return grad;
  }
};

struct Fixture {
  Block block;
  std::vector<double> p;
};

Fixture make(const Case& c) {
  const DeadtimeCoeffs coeffs = deadtime_design(c.fs);
  const std::ptrdiff_t window = coeffs.dead * kChannels;
  Fixture f{
      {coeffs, c.lead_in, noise(kElements, 21), noise(window + kChannels, 22)},
      noise(kElements, 23, 0.0, 0.6)};
  const std::vector<double> outputs = noise(window, 24, 0.0, 0.2);
  for (std::ptrdiff_t k = 0; k < window; ++k)
    f.p.push_back(c.start ? 0.0 : outputs[k]);
  for (int j = 0; j < kChannels; ++j) {
    double sum = 0.0;
    for (std::ptrdiff_t k = 0; k < coeffs.dead && !c.start; ++k)
      sum += outputs[j * coeffs.dead + k];
    f.p.push_back(sum);
  }
  return f;
}

class DeadtimeAdjoint : public ::testing::TestWithParam<Case> {};

TEST_P(DeadtimeAdjoint, MatchesCentralDifferences) {
  const Fixture f = make(GetParam());
  const auto loss = [&](const std::vector<double>& p) {
    return f.block.loss(p);
  };
  EXPECT_TRUE(GradientNear(f.block.adjoint(f.p, Form::reference, Work(), 0),
                           central_differences(loss, f.p), 1e-7));
}

// Cuts inside the dead start and after it.
TEST_P(DeadtimeAdjoint, FormsThreadsAndBlocksGiveTheSameBits) {
  const Fixture f = make(GetParam());
  ExpectTheSameBitsEverywhere(
      [&](Form form, const Work& work, std::ptrdiff_t cut) {
        return f.block.adjoint(f.p, form, work, cut);
      },
      {0, 1, 2, 9});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadtimeAdjoint,
    ::testing::Values(Case{"start_two_dead_rows", 2000, 2, true},
                      Case{"start_three_dead_rows", 3000, 3, true},
                      Case{"dead_start_running", 3000, 1, false},
                      Case{"window_of_outputs", 4000, 0, false},
                      // D = 0: every earlier output stays in the sum.
                      Case{"no_window", 999, 0, false},
                      Case{"window_longer_than_block", 16000, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows in the dead start: their outputs are 0 whatever their samples, so the
// samples get no gradient, and what the outputs' gradients say goes nowhere.
TEST(DeadtimeAdjointDeadStart, DeadRowsGetNoGradient) {
  const DeadtimeCoeffs coeffs = deadtime_design(3000);
  const StateLayout layout = deadtime_state_layout(coeffs);
  std::vector<double> state(5), grad(5, 0.0), x = {0.5, 0.5, 0.5, 0.5},
                                              gy = {1, 1, 1, 1};
  deadtime_start(coeffs, state_in(layout, state.data(), 1), 1);
  std::vector<double> gx(4, 0.0),
      scratch(deadtime_adjoint_scratch(coeffs, 4, 1));
  EXPECT_TRUE(deadtime_adjoint(
      Form::reference, coeffs, state_in(layout, state.data(), 1), x.data(), 4,
      1, 0, gy.data(), state_in(layout, grad.data(), 1), gx.data(),
      scratch.data()));
  // Row 3 alone is live: y = (1 - 0) x, with its window's sum 0.
  EXPECT_TRUE(BitsEqual(gx, {0.0, 0.0, 0.0, 1.0}));
  // The sum of the window before row 3 is 0 + ... : its gradient is -x.
  EXPECT_TRUE(BitsEqual(grad, {0.0, 0.0, 0.0, -0.5, 0.0}));
}

}  // namespace
}  // namespace earstage

namespace earstage {
namespace {

// A block of several stretches against the same block in pieces of one
// stretch or less: the stretches change no bit, with no window, a short one
// and one longer than a stretch.
TEST(DeadtimeAdjointStretches, ALongBlockGivesThePiecesBits) {
  const int channels = 5;
  const std::ptrdiff_t n = 700, cuts[] = {0, 170, 256, 511, 700};
  for (double fs : {999.0, 44100.0, 300000.0}) {
    SCOPED_TRACE(fs);
    const DeadtimeCoeffs k = deadtime_design(fs);
    const StateLayout layout = deadtime_state_layout(k);
    const std::vector<double> x = noise(n * channels, 61, 0.0, 0.02),
                              gy = noise(n * channels, 62);
    auto sweep = [&](bool pieces) {
      std::vector<double> gx(n * channels, 0.0), starts[4];
      std::vector<double> gs = noise(state_doubles(layout, channels), 63);
      std::vector<double> s(state_doubles(layout, channels)), y(n * channels);
      deadtime_start(k, state_in(layout, s.data(), channels), channels);
      for (int p = 0; p < 4; ++p) {
        starts[p] = s;
        deadtime_run(Form::baseline, k, state_in(layout, s.data(), channels),
                     x.data() + cuts[p], cuts[p + 1] - cuts[p], channels,
                     y.data() + cuts[p], n);
      }
      for (int p = pieces ? 3 : 0; p >= 0; --p) {
        const std::ptrdiff_t from = pieces ? cuts[p] : 0,
                             len = pieces ? cuts[p + 1] - from : n;
        std::vector<double> scratch(deadtime_adjoint_scratch(k, len, channels));
        EXPECT_TRUE(deadtime_adjoint(
            Form::avx2, k,
            state_in(layout, starts[pieces ? p : 0].data(), channels),
            x.data() + from, len, channels, n, gy.data() + from,
            state_in(layout, gs.data(), channels), gx.data() + from,
            scratch.data()));
      }
      gx.insert(gx.end(), gs.begin(), gs.end());
      return gx;
    };
    EXPECT_TRUE(BitsEqual(sweep(false), sweep(true)));
  }
}

}  // namespace
}  // namespace earstage
