#include "kernels/logtrack_adjoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/logtrack.h"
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
  double lo, hi;  // the signal log-uniform in [lo, hi]
  double p, q;    // every channel's starting states
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kChannels = 10;  // a run of eight lanes and two
constexpr std::ptrdiff_t kSamples = 17, kElements = kSamples * kChannels;

// The variables, one vector: the signal, then the starting states p and q
// (one a channel each). The loss weighs both outputs and the end's states.
struct Block {
  LogtrackCoeffs coeffs;
  std::vector<double> weight_value, weight_adapted, weight_s;

  double loss(const std::vector<double>& p) const {
    std::vector<double> value(kElements), adapted(kElements),
        s(p.begin() + kElements, p.end());
    logtrack_run(Form::reference, coeffs,
                 state_in(logtrack_state_layout(coeffs), s.data(), kChannels),
                 p.data(), kSamples, kChannels, value.data(), adapted.data());
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < kElements; ++i) {
      sum += weight_value[i] * value[i] + weight_adapted[i] * adapted[i];
    }
    for (std::size_t i = 0; i < s.size(); ++i) sum += weight_s[i] * s[i];
    return sum;
  }

  // The same gradient through the adjoint, the block cut at `cut` (0: whole)
  // and the later piece run first.
  std::vector<double> adjoint(const std::vector<double>& p, Form form,
                              const Work& work, std::ptrdiff_t cut) const {
    const StateLayout layout = logtrack_state_layout(coeffs);
    std::vector<double> start(p.begin() + kElements, p.end());
    std::vector<double> starts[2] = {start, start}, value(kElements),
                        adapted(kElements);
    logtrack_run(form, coeffs, state_in(layout, starts[1].data(), kChannels),
                 p.data(), cut, kChannels, value.data(), adapted.data(),
                 kSamples);
    std::vector<double> grad(kElements, 0.0), gs = weight_s;
    const std::ptrdiff_t from[3] = {0, cut, kSamples};
    for (int piece = 1; piece >= 0; --piece) {
      const std::ptrdiff_t len = from[piece + 1] - from[piece];
      std::vector<double> scratch(logtrack_adjoint_scratch(len, kChannels));
      EXPECT_TRUE(logtrack_adjoint(
          form, coeffs, state_in(layout, starts[piece].data(), kChannels),
          p.data() + from[piece], len, kChannels, kSamples,
          weight_value.data() + from[piece],
          weight_adapted.data() + from[piece],
          state_in(layout, gs.data(), kChannels), grad.data() + from[piece],
          scratch.data(), work));
    }
    grad.insert(grad.end(), gs.begin(), gs.end());
    return grad;
  }
};

struct Fixture {
  Block block;
  std::vector<double> p;
};

Fixture make(const Case& c) {
  Fixture f{{logtrack_design(c.fs), noise(kElements, 31), noise(kElements, 32),
             noise(2 * kChannels, 33)},
            noise(kElements, 34, std::log(c.lo), std::log(c.hi))};
  for (double& x : f.p) x = std::exp(x);
  for (int j = 0; j < kChannels; ++j) f.p.push_back(c.p + 0.1 * j);
  for (int j = 0; j < kChannels; ++j) f.p.push_back(c.q - 0.1 * j);
  return f;
}

class LogtrackAdjoint : public ::testing::TestWithParam<Case> {};

TEST_P(LogtrackAdjoint, MatchesCentralDifferences) {
  const Fixture f = make(GetParam());
  const auto loss = [&](const std::vector<double>& p) {
    return f.block.loss(p);
  };
  EXPECT_TRUE(GradientNear(f.block.adjoint(f.p, Form::reference, Work(), 0),
                           central_differences(loss, f.p), 1e-6));
}

TEST_P(LogtrackAdjoint, FormsThreadsAndBlocksGiveTheSameBits) {
  const Fixture f = make(GetParam());
  ExpectTheSameBitsEverywhere(
      [&](Form form, const Work& work, std::ptrdiff_t cut) {
        return f.block.adjoint(f.p, form, work, cut);
      },
      {0, 1, 9});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogtrackAdjoint,
    ::testing::Values(Case{"from_rest", 1000, 0.01, 100.0, 0.0, 0.0},
                      Case{"loud", 44100, 1e4, 1e7, 0.0, 0.0},
                      // The states above the levels: p and q both kept.
                      Case{"quiet_after_loud", 20000, 1e-4, 1e-2, 3.0, 4.0},
                      // Below 100 Hz the falling weight exceeds 1.
                      Case{"low_rate", 50, 0.1, 10.0, 1.0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero sample: the derivative from above, 1 / exp(E) through the quotient
// and nothing through its level of -inf (central differences would step
// below 0); a negative one: the clip's 0 through the quotient, and the
// value's NaN in every gradient that it weighs, none where it weighs 0.
TEST(LogtrackAdjointEdges, ZeroAndNegativeSamples) {
  const LogtrackCoeffs coeffs = logtrack_design(1000);
  const StateLayout layout = logtrack_state_layout(coeffs);
  auto gradient = [&](double x, double grad_value, double grad_adapted) {
    double start[2] = {0.4, 0.2}, gs[2] = {0.0, 0.0}, gx = 0.0;
    std::vector<double> scratch(logtrack_adjoint_scratch(1, 1));
    EXPECT_TRUE(logtrack_adjoint(Form::reference, coeffs,
                                 state_in(layout, start, 1), &x, 1, 1, 0,
                                 &grad_value, &grad_adapted,
                                 state_in(layout, gs, 1), &gx, scratch.data()));
    return std::vector<double>{gx, gs[0], gs[1]};
  };
  // y = x / exp((0.4 + 0.2) / 2) near 0 from above; neither state is raised.
  const std::vector<double> zero = gradient(0.0, 0.0, 1.0);
  EXPECT_EQ(zero[0], 1.0 / std::exp(0.3));
  EXPECT_EQ(zero[1], 0.0);
  EXPECT_EQ(zero[2], 0.0);
  const std::vector<double> negative = gradient(-1.0, 0.0, 1.0);
  EXPECT_TRUE(BitsEqual(negative, {0.0, 0.0, 0.0}));
  // m2 = L - 1 there, whatever q was: q gets no gradient.
  const std::vector<double> weighed = gradient(-1.0, 1.0, 0.0);
  EXPECT_TRUE(std::isnan(weighed[0]) && std::isnan(weighed[1]));
  EXPECT_EQ(weighed[2], 0.0);
}

}  // namespace
}  // namespace earstage
