#include "kernels/ihcpool_adjoint.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tests/support/gradients.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::central_differences;
using ::earstage::testing::GradientNear;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// A block of a few channels with a loss that weighs every output and every
// value of the state at the block's end: sum(wy * y) + sum(wend * end).
struct Problem {
  int channels;
  std::ptrdiff_t n;
  double fs;
  std::vector<double> x, params, start, wy, wend;
  bool rest;  // start from the parameters' resting state, not from `start`

  IhcpoolCoeffs coeffs() const { return ihcpool_design(ihcpool_params(params.data()), fs); }

  std::vector<double> starting_state() const {
    if (!rest) return start;
    std::vector<double> s(3 * channels);
    ihcpool_start(coeffs(), state_in(ihcpool_state_layout(coeffs()), s.data(), channels), channels);
    return s;
  }

  double loss() const {
    const IhcpoolCoeffs k = coeffs();
    std::vector<double> s = starting_state(), y(x.size());
    ihcpool_run(Form::reference, k, state_in(ihcpool_state_layout(k), s.data(), channels),
                x.data(), n, channels, y.data());
    return dot(wy, y) + dot(wend, s);
  }
};

struct Gradients {
  std::vector<double> x, start, coeffs, params;
};

// The adjoint over the block (or over two blocks split at `split`, the later
// first), and the parameters' gradients from it.
Gradients adjoint(const Problem& p, Form form = Form::reference, const Work& work = Work(),
                  std::ptrdiff_t split = 0) {
  const IhcpoolCoeffs k = p.coeffs();
  const StateLayout layout = ihcpool_state_layout(k);
  Gradients g{std::vector<double>(p.x.size(), 0.0), p.wend,
              std::vector<double>(kIhcpoolCoeffGrads * p.channels, 0.0), std::vector<double>(7, 0.0)};
  const StateArrays grad = state_in(layout, g.start.data(), p.channels);
  std::vector<double> s0 = p.starting_state();
  const std::ptrdiff_t n = p.n;
  auto block = [&](const std::vector<double>& from, std::ptrdiff_t first, std::ptrdiff_t len) {
    // The block's columns, `len` rows each.
    std::vector<double> x(len * p.channels), dy(len * p.channels), dx(len * p.channels, 0.0),
        scratch(ihcpool_adjoint_scratch(len, p.channels));
    for (int j = 0; j < p.channels; ++j) {
      for (std::ptrdiff_t i = 0; i < len; ++i) {
        x[i + j * len] = p.x[first + i + j * n];
        dy[i + j * len] = p.wy[first + i + j * n];
      }
    }
    std::vector<double> s = from;
    ASSERT_TRUE(ihcpool_adjoint(form, k, state_in(layout, s.data(), p.channels), x.data(), len,
                                p.channels, dy.data(), grad, dx.data(), g.coeffs.data(),
                                scratch.data(), work));
    for (int j = 0; j < p.channels; ++j) {
      for (std::ptrdiff_t i = 0; i < len; ++i) g.x[first + i + j * n] = dx[i + j * len];
    }
  };
  if (split > 0) {
    std::vector<double> mid = s0, y(split * p.channels);
    std::vector<double> x(split * p.channels);
    for (int j = 0; j < p.channels; ++j) {
      for (std::ptrdiff_t i = 0; i < split; ++i) x[i + j * split] = p.x[i + j * n];
    }
    ihcpool_run(Form::reference, k, state_in(layout, mid.data(), p.channels), x.data(), split,
                p.channels, y.data());
    block(mid, split, n - split);
    block(s0, 0, split);
  } else {
    block(s0, 0, n);
  }
  const StateArrays rest = state_in(layout, g.start.data(), p.channels);
  ihcpool_param_grad(ihcpool_params(p.params.data()), p.fs, g.coeffs.data(),
                     p.rest ? &rest : nullptr, p.channels, g.params.data());
  return g;
}

struct Case {
  const char* name;
  double lo, hi;  // the signal's range
  std::vector<double> params;
  std::vector<double> start;  // c, q, w of every channel; empty: the resting state
};

Problem problem_of(const Case& c) {
  const int channels = 5;
  const std::ptrdiff_t n = 23;
  Problem p{channels,
            n,
            20000.0,
            testing::noise(n * channels, 11, c.lo, c.hi),
            c.params,
            {},
            testing::noise(n * channels, 12),
            testing::noise(3 * channels, 13),
            c.start.empty()};
  p.start = p.rest ? p.starting_state() : std::vector<double>();
  for (int f = 0; f < 3; ++f) {
    for (int j = 0; j < channels && !p.rest; ++j) p.start.push_back(c.start[f]);
  }
  return p;
}

const std::vector<double> kDefaults(kIhcpoolDefaults, kIhcpoolDefaults + 7);

class IhcpoolAdjoint : public ::testing::TestWithParam<Case> {};

// Every gradient against central differences of the loss: the signal's, the
// starting state's (where it is given) and the seven parameters' (through
// the steps and, from rest, through the resting state too).
TEST_P(IhcpoolAdjoint, MatchesCentralDifferences) {
  Problem p = problem_of(GetParam());
  const Gradients g = adjoint(p);
  // The difference quotients' rounding: about 1e-16 |loss| / h.
  const double tol = 1e-5;
  auto loss = [&] { return p.loss(); };
  EXPECT_TRUE(GradientNear(g.x, central_differences(p.x, loss), tol));
  EXPECT_TRUE(GradientNear(g.params, central_differences(p.params, loss), tol));
  if (!p.rest) {
    EXPECT_TRUE(GradientNear(g.start, central_differences(p.start, loss), tol));
  }
}

// The forms, the thread counts and a block split give the same bits.
TEST_P(IhcpoolAdjoint, SameBitsInEveryFormThreadCountAndBlocks) {
  const Problem p = problem_of(GetParam());
  const Gradients ref = adjoint(p);
  for (Form form : {Form::baseline, Form::avx2}) {
    for (int threads : {1, 3}) {
      for (std::ptrdiff_t split : {0, 1, 9}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(form) << " " << threads << " " << split);
        const Gradients g = adjoint(p, form, Work{threads, nullptr, true, 0}, split);
        EXPECT_TRUE(BitsEqual(g.x, ref.x));
        EXPECT_TRUE(BitsEqual(g.start, ref.start));
        EXPECT_TRUE(BitsEqual(g.coeffs, ref.coeffs));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IhcpoolAdjoint,
    ::testing::Values(
        // Many samples below -A: the drive clamped at 0.
        Case{"ClampedAndDriven", -40.0, 60.0, kDefaults, {}},
        Case{"StrongDrive", 500.0, 2000.0, kDefaults, {}},
        Case{"NearZero", -1e-3, 1e-3, kDefaults, {}},
        Case{"OtherParameters", -10.0, 100.0, {3.0, 200.0, 1500.0, 8.0, 2000.0, 5000.0, 90.0}, {}},
        // A free pool above 1 gets no replenishment until it falls below.
        Case{"FullPoolGiven", -10.0, 100.0, kDefaults, {0.01, 1.02, 0.2}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace earstage
