#include "kernels/ihcpool_adjoint.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/ihcpool.h"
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
  double lo, hi;  // the signal uniform in [lo, hi]
  std::vector<double> params;
  std::vector<double>
      start;  // every channel's c, q, w; empty: the parameters' resting state
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kChannels = 5;  // a lane group of four and one left over
constexpr std::ptrdiff_t kSamples = 23, kElements = kSamples * kChannels;
constexpr double kFs = 20000.0;

// The variables, one vector: the signal, the seven parameters, then the
// starting state (3 x channels, field after field), which is the resting
// state of the parameters when the case gives none.
struct Block {
  bool rest;
  std::vector<double> weight_y, weight_s;

  static IhcpoolCoeffs coeffs(const std::vector<double>& p) {
    return ihcpool_design(ihcpool_params(p.data() + kElements), kFs);
  }

  std::vector<double> start(const std::vector<double>& p) const {
    std::vector<double> s(p.begin() + kElements + 7, p.end());
    const IhcpoolCoeffs k = coeffs(p);
    if (rest)
      ihcpool_start(k, state_in(ihcpool_state_layout(k), s.data(), kChannels),
                    kChannels);
    return s;
  }

  // sum(weight_y * y) + sum(weight_s * the state at the end).
  double loss(const std::vector<double>& p) const {
    const IhcpoolCoeffs k = coeffs(p);
    std::vector<double> y(kElements), s = start(p);
    ihcpool_run(Form::reference, k,
                state_in(ihcpool_state_layout(k), s.data(), kChannels),
                p.data(), kSamples, kChannels, y.data());
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < kElements; ++i) sum += weight_y[i] * y[i];
    for (std::size_t i = 0; i < s.size(); ++i) sum += weight_s[i] * s[i];
    return sum;
  }

  // The same gradient through the adjoint, in `form` on `work`, the block
  // cut at `cut` (0: whole) and the later piece run first; the step
  // constants' gradients are left in `grad_coeffs`.
  std::vector<double> adjoint(const std::vector<double>& p, Form form,
                              const Work& work, std::ptrdiff_t cut,
                              std::vector<double>& grad_coeffs) const {
    const IhcpoolCoeffs k = coeffs(p);
    const StateLayout layout = ihcpool_state_layout(k);
    std::vector<double> starts[2] = {start(p), start(p)}, y(kElements);
    ihcpool_run(form, k, state_in(layout, starts[1].data(), kChannels),
                p.data(), cut, kChannels, y.data(), kSamples);
    std::vector<double> grad(p.size(), 0.0), gs = weight_s;
    grad_coeffs.assign(kIhcpoolCoeffGrads * kChannels, 0.0);
    const std::ptrdiff_t from[3] = {0, cut, kSamples};
    for (int piece = 1; piece >= 0; --piece) {
      const std::ptrdiff_t len = from[piece + 1] - from[piece];
      std::vector<double> scratch(ihcpool_adjoint_scratch(len, kChannels));
      EXPECT_TRUE(ihcpool_adjoint(
          form, k, state_in(layout, starts[piece].data(), kChannels),
          p.data() + from[piece], len, kChannels, kSamples,
          weight_y.data() + from[piece], state_in(layout, gs.data(), kChannels),
          grad.data() + from[piece], grad_coeffs.data(), scratch.data(), work));
    }
    const StateArrays grad_rest = state_in(layout, gs.data(), kChannels);
    ihcpool_param_grad(ihcpool_params(p.data() + kElements), kFs,
                       grad_coeffs.data(), rest ? &grad_rest : nullptr,
                       kChannels, grad.data() + kElements);
    if (!rest) std::copy(gs.begin(), gs.end(), grad.begin() + kElements + 7);
    return grad;
  }
};

struct Fixture {
  Block block;
  std::vector<double> p;
};

Fixture make(const Case& c) {
  Fixture f{{c.start.empty(), noise(kElements, 12), noise(3 * kChannels, 13)},
            noise(kElements, 11, c.lo, c.hi)};
  f.p.insert(f.p.end(), c.params.begin(), c.params.end());
  for (int field = 0; field < 3; ++field) {
    for (int j = 0; j < kChannels; ++j)
      f.p.push_back(c.start.empty() ? 0.0 : c.start[field]);
  }
  return f;
}

class IhcpoolAdjoint : public ::testing::TestWithParam<Case> {};

// The signal's, the parameters' (through the steps and, from rest, through
// the resting state) and a given start's gradients against central
// differences.
TEST_P(IhcpoolAdjoint, MatchesCentralDifferences) {
  const Fixture f = make(GetParam());
  const auto loss = [&](const std::vector<double>& p) {
    return f.block.loss(p);
  };
  std::vector<double> grad_coeffs;
  std::vector<double> grad =
      f.block.adjoint(f.p, Form::reference, Work(), 0, grad_coeffs);
  std::vector<double> expected = central_differences(loss, f.p);
  EXPECT_TRUE(GradientNear(grad, expected, 1e-6));
}

// Every form, thread count and cut gives the same bits: the sweep's
// arithmetic is one, and the constants' sums go on from block to block.
TEST_P(IhcpoolAdjoint, FormsThreadsAndBlocksGiveTheSameBits) {
  const Fixture f = make(GetParam());
  ExpectTheSameBitsEverywhere(
      [&](Form form, const Work& work, std::ptrdiff_t cut) {
        std::vector<double> coeffs,
            grad = f.block.adjoint(f.p, form, work, cut, coeffs);
        grad.insert(grad.end(), coeffs.begin(), coeffs.end());
        return grad;
      },
      {0, 1, 9});
}

const std::vector<double> kDefaults(kIhcpoolDefaults, kIhcpoolDefaults + 7);

INSTANTIATE_TEST_SUITE_P(
    Cases, IhcpoolAdjoint,
    ::testing::Values(
        // Many samples below -A: the drive clamped at 0.
        Case{"clamped_and_driven", -40.0, 60.0, kDefaults, {}},
        Case{"strong_drive", 500.0, 2000.0, kDefaults, {}},
        Case{"near_zero_inputs", -1e-3, 1e-3, kDefaults, {}},
        Case{"other_parameters",
             -10.0,
             100.0,
             {3.0, 200.0, 1500.0, 8.0, 2000.0, 5000.0, 90.0},
             {}},
        // A free pool above 1 gets no replenishment until it falls below.
        Case{"full_pool_given", -10.0, 100.0, kDefaults, {0.01, 1.02, 0.2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IhcpoolAdjointEmpty, NoSampleLeavesTheStateGradient) {
  const IhcpoolCoeffs k = ihcpool_fixed_design(kFs);
  double start[3] = {0.1, 0.2, 0.3}, gs[3] = {0.25, 0.5, 0.75},
         gk[kIhcpoolCoeffGrads] = {};
  const StateLayout layout = ihcpool_state_layout(k);
  EXPECT_TRUE(ihcpool_adjoint(Form::reference, k, state_in(layout, start, 1),
                              nullptr, 0, 1, 0, nullptr,
                              state_in(layout, gs, 1), nullptr, gk, nullptr));
  EXPECT_TRUE(BitsEqual({gs, gs + 3}, {0.25, 0.5, 0.75}));
  EXPECT_TRUE(BitsEqual({gk, gk + kIhcpoolCoeffGrads},
                        std::vector<double>(kIhcpoolCoeffGrads, 0.0)));
}

}  // namespace
}  // namespace earstage

namespace earstage {
namespace {

// A block of several stretches against the same block in pieces of one
// stretch or less: the stretches change no bit.
TEST(IhcpoolAdjointStretches, ALongBlockGivesThePiecesBits) {
  const int channels = 5;
  const std::ptrdiff_t n = 700, cuts[] = {0, 170, 256, 511, 700};
  const IhcpoolCoeffs k =
      ihcpool_design(ihcpool_params(kIhcpoolDefaults), 20000.0);
  const StateLayout layout = ihcpool_state_layout(k);
  const std::vector<double> x = noise(n * channels, 51, -20.0, 300.0),
                            gy = noise(n * channels, 52);
  auto sweep = [&](bool pieces) {
    std::vector<double> gx(n * channels, 0.0),
        gk(kIhcpoolCoeffGrads * channels, 0.0);
    std::vector<double> gs = noise(3 * channels, 53), starts[4];
    std::vector<double> s(3 * channels), y(n * channels);
    ihcpool_start(k, state_in(layout, s.data(), channels), channels);
    for (int p = 0; p < 4; ++p) {
      starts[p] = s;
      ihcpool_run(Form::baseline, k, state_in(layout, s.data(), channels),
                  x.data() + cuts[p], cuts[p + 1] - cuts[p], channels,
                  y.data() + cuts[p], n);
    }
    for (int p = pieces ? 3 : 0; p >= 0; --p) {
      const std::ptrdiff_t from = pieces ? cuts[p] : 0,
                           len = pieces ? cuts[p + 1] - from : n;
      std::vector<double> scratch(ihcpool_adjoint_scratch(len, channels));
      EXPECT_TRUE(ihcpool_adjoint(
          Form::avx2, k,
          state_in(layout, starts[pieces ? p : 0].data(), channels),
          x.data() + from, len, channels, n, gy.data() + from,
          state_in(layout, gs.data(), channels), gx.data() + from, gk.data(),
          scratch.data()));
    }
    gx.insert(gx.end(), gs.begin(), gs.end());
    gx.insert(gx.end(), gk.begin(), gk.end());
    return gx;
  };
  EXPECT_TRUE(BitsEqual(sweep(false), sweep(true)));
}

}  // namespace
}  // namespace earstage
