/*
 * Checks the filter bank's gradients against numeric ones and across thread counts. The inputs of
 * a case are packed into one vector p, from which Bank computes a scalar loss with the reference
 * form and, through phasorfilt_adjoint, a gradient in the same layout. The loss weights double as
 * the gradients fed to the adjoint, since the loss is linear in the outputs and the final delay
 * lines.
 */
#include "kernels/phasorfilt_adjoint.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/phasorfilt.h"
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
  int samples, channels, nb, na;
  double pole;  // the size of the denominator's later coefficients
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// p: the signal (n), then the planes num_re, num_im (nc x nb), den_re,
// den_im (nc x na), then the delay line at the start, re and im
// ((L - 1) x nc each). The loss weighs the outputs and the delay line at
// the end.
struct Bank {
  Case c;
  int max_len;
  std::vector<double> weight_y, weight_s;

  // For the fir case the sizes are 20, 9, 9, 3, 3, 6 and 6, so the starting delay line is at
  // offset(5) = 44 of 56 values.
  std::ptrdiff_t offset(int part) const {
    const std::ptrdiff_t sizes[] = {c.samples,
                                    c.channels * c.nb,
                                    c.channels * c.nb,
                                    c.channels * c.na,
                                    c.channels * c.na,
                                    (max_len - 1) * c.channels,
                                    (max_len - 1) * c.channels};
    std::ptrdiff_t at = 0;
    for (int k = 0; k < part; ++k) at += sizes[k];
    return at;
  }
  PhasorfiltCoeffs coeffs(const std::vector<double>& p) const {
    return phasorfilt_design(&p[offset(1)], &p[offset(2)], c.nb, &p[offset(3)],
                             &p[offset(4)], c.na, c.channels);
  }

  double loss(const std::vector<double>& p) const {
    // The run advances the delay line in place, so it works on a copy; by the second sum below, s
    // holds the state at the end.
    std::vector<double> s(p.begin() + offset(5), p.end());
    const std::ptrdiff_t delay = (max_len - 1) * c.channels;
    std::vector<double> y(static_cast<std::size_t>(c.samples) * c.channels);
    phasorfilt_run(Form::reference, coeffs(p),
                   StateArrays{{s.data(), s.data() + delay}}, p.data(),
                   c.samples, c.channels, y.data());
    double sum = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) sum += weight_y[k] * y[k];
    for (std::size_t k = 0; k < s.size(); ++k) sum += weight_s[k] * s[k];
    return sum;
  }

  std::vector<double> adjoint(const std::vector<double>& p,
                              const Work& work) const {
    const std::ptrdiff_t delay = (max_len - 1) * c.channels;
    // gs goes in as the gradient of the final delay line, which is weight_s itself, and comes back
    // as that of the starting one.
    std::vector<double> start(p.begin() + offset(5), p.end()), gs = weight_s;
    // The signal and coefficient gradients are added into, so they have to start at 0.
    std::vector<double> grad(p.size(), 0.0);
    const PhasorfiltCoeffs k = coeffs(p);
    std::vector<double> scratch(
        phasorfilt_adjoint_scratch(k, c.samples, c.channels));
    EXPECT_TRUE(phasorfilt_adjoint(
        k, StateArrays{{start.data(), start.data() + delay}}, p.data(),
        c.samples, c.channels, 0, weight_y.data(),
        StateArrays{{gs.data(), gs.data() + delay}}, grad.data(),
        &grad[offset(1)], &grad[offset(2)], &grad[offset(3)], &grad[offset(4)],
        scratch.data(), work));
    std::copy(gs.begin(), gs.end(), grad.begin() + offset(5));
    return grad;
  }
};

struct Fixture {
  Bank bank;
  std::vector<double> p;
};

// The planes are appended in the order that offset() assumes, so the two must change together.
Fixture make(const Case& c) {
  const int max_len = std::max(c.nb, c.na);
  Fixture f{{c, max_len, noise(c.samples * c.channels, 3),
             noise(2 * (max_len - 1) * c.channels, 4)},
            noise(c.samples, 5)};
  for (double v : noise(2 * c.channels * c.nb, 6)) f.p.push_back(v);
  // A leading coefficient near 1 and small later ones: a stable filter.
  std::vector<double> den = noise(2 * c.channels * c.na, 7, -c.pole, c.pole);
  // The first c.channels entries of den are the real parts of a[0], one per channel; the later
  // rows and the whole imaginary plane stay small.
  for (int ch = 0; ch < c.channels; ++ch) den[ch] += 1.0;
  for (double v : den) f.p.push_back(v);
  for (double v : noise(2 * (max_len - 1) * c.channels, 8)) f.p.push_back(v);
  return f;
}

class PhasorfiltAdjoint : public ::testing::TestWithParam<Case> {};

TEST_P(PhasorfiltAdjoint, MatchesCentralDifferences) {
  const Fixture f = make(GetParam());
  const auto loss = [&](const std::vector<double>& p) {
    return f.bank.loss(p);
  };
  EXPECT_TRUE(GradientNear(f.bank.adjoint(f.p, Work()),
                           central_differences(loss, f.p), 1e-7));
}

TEST_P(PhasorfiltAdjoint, ThreadsGiveTheSameBits) {
  const Fixture f = make(GetParam());
  const std::vector<double> one = f.bank.adjoint(f.p, Work{1});
  // The cases have at most 4 channels, so 5 threads also asks for more threads than there are
  // channels.
  for (int threads : {2, 5}) {
    EXPECT_TRUE(
        BitsEqual(f.bank.adjoint(f.p, Work{threads, nullptr, true, 0}), one));
  }
}

// The shapes cover an empty delay line (1 and 1), no feedback (na = 1), a numerator of one term, a
// delay line longer than the recursion needs (5 against 2), and both lengths at the maximum of 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhasorfiltAdjoint,
    ::testing::Values(Case{"one_coefficient_each", 12, 2, 1, 1, 0.0},
                      Case{"fir", 20, 3, 3, 1, 0.0},
                      Case{"all_pole", 25, 2, 1, 3, 0.3},
                      Case{"longer_numerator", 30, 4, 5, 2, 0.4},
                      Case{"order_six", 40, 3, 7, 7, 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace earstage
