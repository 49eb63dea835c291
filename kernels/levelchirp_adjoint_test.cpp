#include "kernels/levelchirp_adjoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/levelchirp.h"
#include "tests/support/gradient.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::central_differences;
using ::earstage::testing::GradientNear;
using ::earstage::testing::noise;

struct Case {
  const char* name;
  double fc, fs;
  double amplitude;  // of the signal, uniform in [-amplitude, amplitude]
  bool start;  // the filter's own start, else a state of a filter under way
  // The differences' step (relative above 1) and the tolerance: a small
  // signal needs a step well below it, or the rectifier's kink lies within.
  double h = 1e-6, tol = 1e-6;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kChannels = 3;
constexpr std::ptrdiff_t kSamples = 19, kElements = kSamples * kChannels;
constexpr std::ptrdiff_t kState =
    9 * kChannels;  // 8 delays and the average a channel

// The variables, one vector: the signals (one column a channel), the centre
// frequency, then the state at the start (every channel's 8 delays, then
// every channel's average). The loss weighs both outputs and the end's state.
struct Block {
  double fs;
  std::vector<double> weight_y, weight_level, weight_s;

  static LevelchirpParams params(const std::vector<double>& p) {
    return {p[kElements]};
  }

  double loss(const std::vector<double>& p) const {
    const LevelchirpCoeffs coeffs = levelchirp_design(params(p), fs);
    std::vector<double> s(p.begin() + kElements + 1, p.end());
    double sum = 0.0;
    for (int j = 0; j < kChannels; ++j) {
      double delay[8], average = s[8 * kChannels + j], y[kSamples],
                       level[kSamples];
      std::copy_n(s.begin() + 8 * j, 8, delay);
      levelchirp_run(coeffs, StateArrays{{delay, &average}},
                     p.data() + j * kSamples, kSamples, y, level);
      for (std::ptrdiff_t i = 0; i < kSamples; ++i) {
        sum += weight_y[j * kSamples + i] * y[i] +
               weight_level[j * kSamples + i] * level[i];
      }
      for (int k = 0; k < 8; ++k) sum += weight_s[8 * j + k] * delay[k];
      sum += weight_s[8 * kChannels + j] * average;
    }
    return sum;
  }

  // The same gradient through the adjoint, the block cut at `cut` (0: whole)
  // and the later piece run first.
  std::vector<double> adjoint(const std::vector<double>& p, const Work& work,
                              std::ptrdiff_t cut) const {
    const LevelchirpCoeffs coeffs = levelchirp_design(params(p), fs);
    std::vector<double> starts[2] = {{p.begin() + kElements + 1, p.end()},
                                     {p.begin() + kElements + 1, p.end()}};
    for (int j = 0; j < kChannels; ++j) {
      std::vector<double> y(kSamples), level(kSamples);
      levelchirp_run(coeffs,
                     StateArrays{{starts[1].data() + 8 * j,
                                  starts[1].data() + 8 * kChannels + j}},
                     p.data() + j * kSamples, cut, y.data(), level.data());
    }
    std::vector<double> grad(kElements, 0.0), gs = weight_s,
                                              grad_fc(kChannels, 0.0);
    const std::ptrdiff_t from[3] = {0, cut, kSamples};
    for (int piece = 1; piece >= 0; --piece) {
      const std::ptrdiff_t len = from[piece + 1] - from[piece];
      std::vector<double> scratch(levelchirp_adjoint_scratch(len, kChannels));
      double* s = starts[piece].data();
      EXPECT_TRUE(levelchirp_adjoint(
          params(p), fs, StateArrays{{s, s + 8 * kChannels}},
          p.data() + from[piece], len, kChannels, kSamples,
          weight_y.data() + from[piece], weight_level.data() + from[piece],
          StateArrays{{gs.data(), gs.data() + 8 * kChannels}},
          grad.data() + from[piece], grad_fc.data(), scratch.data(), work));
    }
    double fc = 0.0;
    for (double g : grad_fc) fc += g;
    grad.push_back(fc);
    grad.insert(grad.end(), gs.begin(), gs.end());
    return grad;
  }
};

struct Fixture {
  Block block;
  std::vector<double> p;
};

Fixture make(const Case& c) {
  Fixture f{{c.fs, noise(kElements, 41), noise(kElements, 42, -0.1, 0.1),
             noise(kState, 43)},
            noise(kElements, 44, -c.amplitude, c.amplitude)};
  f.p.push_back(c.fc);
  const std::vector<double> delays = noise(8 * kChannels, 45, -0.5, 0.5);
  for (int k = 0; k < 8 * kChannels; ++k)
    f.p.push_back(c.start ? 0.0 : delays[k]);
  for (int j = 0; j < kChannels; ++j)
    f.p.push_back(c.start ? 1.0 : 0.3 + 0.4 * j);
  return f;
}

class LevelchirpAdjoint : public ::testing::TestWithParam<Case> {};

TEST_P(LevelchirpAdjoint, MatchesCentralDifferences) {
  const Fixture f = make(GetParam());
  const auto loss = [&](const std::vector<double>& p) {
    return f.block.loss(p);
  };
  EXPECT_TRUE(GradientNear(f.block.adjoint(f.p, Work(), 0),
                           central_differences(loss, f.p, GetParam().h),
                           GetParam().tol));
}

TEST_P(LevelchirpAdjoint, ThreadsAndBlocksGiveTheSameBits) {
  const Fixture f = make(GetParam());
  const std::vector<double> one = f.block.adjoint(f.p, Work(), 0);
  const std::size_t fc = kElements;
  for (int threads : {1, 3}) {
    for (std::ptrdiff_t cut : {0, 1, 9}) {
      SCOPED_TRACE(::testing::Message()
                   << threads << " threads, cut at " << cut);
      const std::vector<double> g =
          f.block.adjoint(f.p, Work{threads, nullptr, true, 0}, cut);
      // The centre frequency's sums come in another grouping across a cut.
      EXPECT_TRUE(BitsEqual({g.begin(), g.begin() + fc},
                            {one.begin(), one.begin() + fc}));
      EXPECT_TRUE(BitsEqual({g.begin() + fc + 1, g.end()},
                            {one.begin() + fc + 1, one.end()}));
      EXPECT_TRUE(GradientNear({g[fc]}, {one[fc]}, 1e-13));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelchirpAdjoint,
    ::testing::Values(Case{"from_the_start", 1000, 20000, 1.0, true},
                      // Loud: c < 0, every section's reference at 0 Hz.
                      Case{"loud", 1000, 20000, 30.0, false},
                      Case{"quiet", 3000, 44100, 0.01, false},
                      Case{"near_zero_inputs", 500, 16000, 1e-6, true, 1e-10,
                           1e-5}),
    [](const auto& info) { return std::string(info.param.name); });

// The forward of independent channels on the pool gives every channel's
// levelchirp_run bits: outputs, levels and the states after.
TEST_P(LevelchirpAdjoint, ChannelsOnThePoolGiveTheRunsBits) {
  const Fixture f = make(GetParam());
  const LevelchirpCoeffs coeffs =
      levelchirp_design(Block::params(f.p), f.block.fs);
  const std::vector<double> start(f.p.begin() + kElements + 1, f.p.end());
  std::vector<double> state = start, y(kElements), level(kElements);
  for (int j = 0; j < kChannels; ++j) {
    levelchirp_run(
        coeffs,
        StateArrays{{state.data() + 8 * j, state.data() + 8 * kChannels + j}},
        f.p.data() + j * kSamples, kSamples, y.data() + j * kSamples,
        level.data() + j * kSamples);
  }
  for (int threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::vector<double> s = start, y2(kElements), level2(kElements);
    EXPECT_TRUE(levelchirp_run_channels(
        coeffs, StateArrays{{s.data(), s.data() + 8 * kChannels}}, f.p.data(),
        kSamples, kChannels, 0, y2.data(), level2.data(),
        Work{threads, nullptr, true, 0}));
    EXPECT_TRUE(BitsEqual(y2, y));
    EXPECT_TRUE(BitsEqual(level2, level));
    EXPECT_TRUE(BitsEqual(s, state));
  }
}

// A first sample of 0 gives the output 0 exactly: the rectifier's derivative
// there is 0, so the level of sample 0 has no gradient with respect to it
// (from above it would be (1 - a) g 20 / (avg ln 10)).
TEST(LevelchirpAdjointEdges, RectifierAtZeroTakesTheClampedSide) {
  const LevelchirpCoeffs coeffs = levelchirp_design({1000}, 20000);
  double start[9], gs[9] = {}, x = 0.0, gy = 0.0, gl = 1.0, gx = 0.0, gfc = 0.0;
  levelchirp_start(coeffs, StateArrays{{start, start + 8}});
  std::vector<double> scratch(levelchirp_adjoint_scratch(1, 1));
  EXPECT_TRUE(levelchirp_adjoint(
      {1000}, 20000, StateArrays{{start, start + 8}}, &x, 1, 1, 0, &gy, &gl,
      StateArrays{{gs, gs + 8}}, &gx, &gfc, scratch.data()));
  EXPECT_EQ(gx, 0.0);
  EXPECT_EQ(gfc, 0.0);
}

}  // namespace
}  // namespace earstage
