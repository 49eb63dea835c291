/*
 * Checks the backward sweep against numerical derivatives of a scalar loss, and then against
 * itself across forms, thread counts and block splits. A case becomes a fixture of random weights
 * and one flat parameter vector. The loss runs the forward on that vector, and the adjoint returns
 * a gradient in the same layout, so the two can be compared entry by entry.
 */
#include "kernels/adaptloop_adjoint.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <vector>

#include "kernels/adaptloop.h"
#include "tests/support/gradient.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::central_differences;
using ::earstage::testing::GradientNear;
using ::earstage::testing::noise;

// A block of `samples` x `channels` with its weights: the loss is the
// weighted sum of the outputs and of the states at the block's end.
struct Case {
  // Also the suffix of the test's name, so it must be unique in the suite and hold nothing but
  // letters, digits and underscores.
  const char* name;
  int samples, channels;
  double coef, lo, hi;  // the signal uniform in [lo, hi]
  double start;         // every channel's starting state
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The problem under test: n samples by nc channels, column by column, and the weights that turn
// outputs and end states into one number. The weights are therefore the loss's gradients with
// respect to those outputs and states.
struct Block {
  int n, nc;
  std::vector<double> weight_y, weight_s;

  // p: the signal, the coefficient, the starting states.
  double loss(const std::vector<double>& p) const {
    const std::ptrdiff_t elements = static_cast<std::ptrdiff_t>(n) * nc;
    // The states are copied out of p because the run advances them in place; afterwards s holds
    // the end states that the loss weighs.
    std::vector<double> y(elements), s(p.begin() + elements + 1, p.end());
    adaptloop_run(Form::reference, adaptloop_design({p[elements]}),
                  StateArrays{{s.data()}}, p.data(), n, nc, y.data());
    double sum = 0.0;
    for (std::ptrdiff_t k = 0; k < elements; ++k) sum += weight_y[k] * y[k];
    for (int j = 0; j < nc; ++j) sum += weight_s[j] * s[j];
    return sum;
  }

  // The same gradient through the adjoint, on `work`, in `pieces` blocks
  // from the last to the first.
  std::vector<double> adjoint(const std::vector<double>& p, Form form,
                              const Work& work, int pieces = 1) const {
    const std::ptrdiff_t elements = static_cast<std::ptrdiff_t>(n) * nc;
    const AdaptloopCoeffs coeffs = adaptloop_design({p[elements]});
    // The state at every piece's start, from the forward.
    std::vector<std::vector<double>> starts{
        {p.begin() + elements + 1, p.end()}};
    std::vector<double> y(elements);
    // Piece k covers samples from[k] to from[k + 1] - 1. With 40 samples in 3 pieces the bounds
    // are 0, 13, 26, 40; with one sample they are 0, 0, 0, 1, so the first two pieces are empty.
    std::vector<std::ptrdiff_t> from;
    for (int k = 0; k <= pieces; ++k)
      from.push_back(static_cast<std::ptrdiff_t>(n) * k / pieces);
    for (int k = 0; k < pieces; ++k) {
      // The copy is advanced in place to the piece's end, which leaves starts[k] as the state the
      // sweep of piece k needs.
      starts.push_back(starts.back());
      adaptloop_run(form, coeffs, StateArrays{{starts.back().data()}},
                    p.data() + from[k], from[k + 1] - from[k], nc,
                    y.data() + from[k], n);
    }
    // The end state enters the loss through weight_s alone, so that is the gradient the last piece
    // starts from.
    std::vector<double> grad(p.size(), 0.0), grad_coef(nc, 0.0), gs = weight_s;
    // Backwards, because each call turns gs from the gradient at its piece's end into the one at
    // its start, which is the end of the piece before. The stride stays n, as a piece is a view
    // into whole columns.
    for (int k = pieces - 1; k >= 0; --k) {
      const std::ptrdiff_t len = from[k + 1] - from[k];
      std::vector<double> scratch(adaptloop_adjoint_scratch(len, nc));
      EXPECT_TRUE(adaptloop_adjoint(
          form, coeffs, StateArrays{{starts[k].data()}}, p.data() + from[k],
          len, nc, n, weight_y.data() + from[k], StateArrays{{gs.data()}},
          grad.data() + from[k], grad_coef.data(), scratch.data(), work));
    }
    // The channels share one coefficient, so its gradient is the sum of their parts.
    for (int j = 0; j < nc; ++j) grad[elements] += grad_coef[j];
    for (int j = 0; j < nc; ++j) grad[elements + 1 + j] = gs[j];
    return grad;
  }
};

struct Fixture {
  Block block;
  std::vector<double> p;
};

Fixture make(const Case& c) {
  const std::ptrdiff_t elements =
      static_cast<std::ptrdiff_t>(c.samples) * c.channels;
  Fixture f{{c.samples, c.channels, noise(elements, 7, -1.0, 1.0),
             noise(c.channels, 8, -1.0, 1.0)},
            noise(elements, 9, c.lo, c.hi)};
  f.p.push_back(c.coef);
  // Channels start 0.1 apart, so that mixing up their states would show: from 1.0, three channels
  // start at 1.0, 1.1 and 1.2.
  for (int j = 0; j < c.channels; ++j) f.p.push_back(c.start + 0.1 * j);
  return f;
}

class AdaptloopAdjoint : public ::testing::TestWithParam<Case> {};

// The numerical side perturbs the signal, the coefficient and the starting states alike, so every
// kind of gradient is covered.
TEST_P(AdaptloopAdjoint, MatchesCentralDifferences) {
  const Fixture f = make(GetParam());
  const auto loss = [&](const std::vector<double>& p) {
    return f.block.loss(p);
  };
  EXPECT_TRUE(GradientNear(f.block.adjoint(f.p, Form::reference, Work()),
                           central_differences(loss, f.p), 1e-6));
}

// The reference form on default work sets the bits that the other runs must repeat. In the case of
// 600 samples the three pieces have 200 each and fit one stretch of 256, so this also compares a
// sweep over several stretches with sweeps over single ones.
TEST_P(AdaptloopAdjoint, BlocksFormsAndThreadsGiveTheSameBits) {
  const Fixture f = make(GetParam());
  const std::vector<double> one = f.block.adjoint(f.p, Form::reference, Work());
  for (Form form : {Form::reference, Form::baseline, Form::avx2}) {
    for (int threads : {1, 3, 7}) {
      EXPECT_TRUE(BitsEqual(
          f.block.adjoint(f.p, form, Work{threads, nullptr, true, 0}), one));
    }
  }
  // Pieces carry the state's gradient: the sums in the coefficient's
  // gradient come in another grouping, the rest bit for bit.
  const std::vector<double> pieces =
      f.block.adjoint(f.p, Form::baseline, Work(), 3);
  // The coefficient's index in p, with the signal before it and the states after it.
  const std::size_t coef =
      static_cast<std::size_t>(GetParam().samples) * GetParam().channels;
  EXPECT_TRUE(BitsEqual({pieces.begin(), pieces.begin() + coef},
                        {one.begin(), one.begin() + coef}));
  EXPECT_TRUE(BitsEqual({pieces.begin() + coef + 1, pieces.end()},
                        {one.begin() + coef + 1, one.end()}));
  EXPECT_TRUE(GradientNear({pieces[coef]}, {one[coef]}, 1e-13));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptloopAdjoint,
    ::testing::Values(Case{"positive", 40, 3, 0.9, 0.1, 2.0, 1.0},
                      Case{"coefficient_zero", 25, 2, 0.0, 0.5, 1.5, 1.0},
                      Case{"near_zero_inputs", 30, 2, 0.99, -1e-6, 1e-6, 1.0},
                      Case{"signed_inputs", 30, 11, 0.9, -0.3, 1.0, 2.0},
                      Case{"one_sample", 1, 4, 0.7, 0.2, 1.0, 0.5},
                      // Three stretches of the re-run, lanes and a rest.
                      Case{"several_stretches", 600, 9, 0.99, 0.1, 2.0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The null pointers show that an empty block returns before it reads its arrays, with the state's
// gradient passed through unchanged.
TEST(AdaptloopAdjointEmpty, NoSampleLeavesTheStateGradient) {
  double start = 2.0, gs = 0.25, gc = 0.0;
  EXPECT_TRUE(adaptloop_adjoint(
      Form::reference, adaptloop_design({0.9}), StateArrays{{&start}}, nullptr,
      0, 1, 0, nullptr, StateArrays{{&gs}}, nullptr, &gc, nullptr));
  EXPECT_EQ(gs, 0.25);
  EXPECT_EQ(gc, 0.0);
}

}  // namespace
}  // namespace earstage
