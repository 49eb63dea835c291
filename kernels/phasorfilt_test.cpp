/*
 * Drives phasorfilt_process, which filters one real signal through a bank of complex recursive
 * filters and yields twice the real part of each channel's output. Small banks with exactly
 * representable answers come first, then the edge cases of no samples and no channels. Random
 * banks are next held against a plain complex recursion, within a tolerance, and finally each lane
 * form is held against the one-element form bit for bit. Most tests pack coefficients with Bank
 * and call through run, which hands back the output and the delay line left behind; the lane
 * comparison builds raw arrays itself so that it can pick the form.
 */
#include "kernels/phasorfilt.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::Near;
using cd = std::complex<double>;

// A bank as the kernel sees it: one row of coefficients per channel, stored
// column-major.
struct Bank {
  int channels = 0, num_len = 0, den_len = 0;
  // Coefficient k of channel c sits at c + k * channels: with 3 channels, coefficient 1 of channel
  // 2 is element 5.
  std::vector<double> br, bi, ar, ai;

  // Row 0 sets the length for the whole bank, so the other rows must be at least as long. An empty
  // bank gets length 1 and zero channels, hence empty arrays. The vectors are sized from channels,
  // num_len and den_len, which works because those are declared, and so initialised, first.
  Bank(const std::vector<std::vector<cd>>& num,
       const std::vector<std::vector<cd>>& den)
      : channels(static_cast<int>(num.size())),
        num_len(num.empty() ? 1 : static_cast<int>(num[0].size())),
        den_len(den.empty() ? 1 : static_cast<int>(den[0].size())),
        br(channels * num_len),
        bi(channels * num_len),
        ar(channels * den_len),
        ai(channels * den_len) {
    for (int c = 0; c < channels; ++c) {
      for (int k = 0; k < num_len; ++k) {
        br[c + k * channels] = num[c][k].real();
        bi[c + k * channels] = num[c][k].imag();
      }
      for (int k = 0; k < den_len; ++k) {
        ar[c + k * channels] = den[c][k].real();
        ai[c + k * channels] = den[c][k].imag();
      }
    }
  }
  int max_len() const { return std::max(num_len, den_len); }
};

// The output holds one channel after another, x.size() samples each. The state holds a single
// delay line however many channels there are, newest element first.
struct Filtered {
  std::vector<double> y, state_re, state_im;
};

// The state gets one element more than the longer coefficient length L, and all of it starts at
// state_fill. A nonzero fill lets a test tell an element that was cleared from one that was never
// written.
Filtered run(const Bank& bank, const std::vector<double>& x,
             double state_fill = 0.0) {
  Filtered r;
  int n = static_cast<int>(x.size());
  r.y.assign(static_cast<std::size_t>(n) * bank.channels, 0.0);
  r.state_re.assign(bank.max_len() + 1, state_fill);
  r.state_im.assign(bank.max_len() + 1, state_fill);
  phasorfilt_process(best_form(), x.data(), n, bank.br.data(), bank.bi.data(),
                     bank.num_len, bank.ar.data(), bank.ai.data(), bank.den_len,
                     bank.channels, r.y.data(), r.state_re.data(),
                     r.state_im.data());
  return r;
}

TEST(Phasorfilt, GainOnlyFilterScalesBySampleByReciprocal) {
  // b0 / a0 = (1.5 + 0.5i) / 2: 2 * Re = 1.5, exactly.
  Bank bank({{cd(1.5, 0.5)}}, {{cd(2.0, 0.0)}});
  std::vector<double> x = {1.0, -2.0, 0.25, 8.0};
  Filtered r = run(bank, x);
  EXPECT_TRUE(BitsEqual(r.y, {1.5, -3.0, 0.375, 12.0}));
  // With one coefficient on each side nothing is delayed, so the state stays zero whatever the
  // samples were.
  EXPECT_TRUE(BitsEqual(r.state_re, {0.0, 0.0}));
  EXPECT_TRUE(BitsEqual(r.state_im, {0.0, 0.0}));
}

TEST(Phasorfilt, FirImpulseResponseIsTwiceTheRealParts) {
  // The impulse is real and the denominator is 1, so the delayed values are real too and the
  // imaginary parts 3, 2 and -7 cannot reach the output.
  Bank bank({{cd(0.5, 3.0), cd(-1.25, 2.0), cd(0.75, -7.0)}}, {{cd(1.0, 0.0)}});
  Filtered r = run(bank, testing::impulse(6));
  EXPECT_TRUE(BitsEqual(r.y, {1.0, -2.5, 1.5, 0.0, 0.0, 0.0}));
}

TEST(Phasorfilt, OnePoleImpulseResponseFollowsPowersOfThePole) {
  // p = (1 + i) / 2 has exact powers in double precision.
  const cd p(0.5, 0.5);
  const int n = 9;
  // The recursion subtracts a1 times the last delayed value, so a1 = -p multiplies it by p at each
  // step. The squared pole is 0.5i and its cube -0.25 + 0.25i, giving outputs 2, 1, 0, -0.5 and so
  // on.
  Bank bank({{cd(1.0, 0.0)}}, {{cd(1.0, 0.0), -p}});
  Filtered r = run(bank, testing::impulse(n));
  std::vector<double> expected;
  cd power(1.0, 0.0);
  for (int t = 0; t < n; ++t) {
    expected.push_back(2.0 * power.real());
    // Stops at p to the n - 1, the last value computed, because that is what element 0 of the
    // delay line must hold afterwards.
    if (t < n - 1) power *= p;
  }
  EXPECT_TRUE(BitsEqual(r.y, expected));
  EXPECT_TRUE(BitsEqual(r.state_re, {power.real(), 0.0, 0.0}));
  EXPECT_TRUE(BitsEqual(r.state_im, {power.imag(), 0.0, 0.0}));
}

TEST(Phasorfilt, NoSamplesLeavesAClearedDelayLine) {
  Bank bank({{cd(1, 1), cd(2, 2)}, {cd(3, 3), cd(4, 4)}},
            {{cd(1, 0), cd(0.5, 0)}, {cd(1, 0), cd(0.25, 0)}});
  Filtered r = run(bank, {}, 9.0);
  EXPECT_TRUE(r.y.empty());
  // Elements 0 .. L - 1 are cleared; element L is not the kernel's.
  EXPECT_TRUE(BitsEqual(r.state_re, {0.0, 0.0, 9.0}));
  EXPECT_TRUE(BitsEqual(r.state_im, {0.0, 0.0, 9.0}));
}

TEST(Phasorfilt, NoChannelsTouchesNothing) {
  Bank bank({}, {});
  // The lengths are raised after construction while the coefficient arrays stay empty, so there is
  // nothing the kernel could read. L is 3, which gives the 4 state elements checked below.
  bank.num_len = 3;
  bank.den_len = 2;
  Filtered r = run(bank, {1.0, 2.0}, 9.0);
  EXPECT_TRUE(BitsEqual(r.state_re, {9.0, 9.0, 9.0, 9.0}));
  EXPECT_TRUE(BitsEqual(r.state_im, {9.0, 9.0, 9.0, 9.0}));
}

// A straightforward complex direct form II, for the general case.
std::vector<double> reference(const std::vector<cd>& b,
                              const std::vector<cd>& a,
                              const std::vector<double>& x,
                              std::vector<cd>* w_out) {
  // Keeps the whole history of delayed values rather than a shifting line, so a caller can compare
  // any of them with the kernel's state.
  std::vector<cd> w(x.size());
  std::vector<double> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    cd v(x[t], 0.0);
    for (std::size_t k = 1; k < a.size(); ++k) {
      // Values before the first sample count as zero.
      if (t >= k) v -= a[k] * w[t - k];
    }
    // The feedback is subtracted first and the sum then divided by a[0], so a leading coefficient
    // other than 1 is allowed.
    w[t] = v / a[0];
    cd out(0.0, 0.0);
    for (std::size_t k = 0; k < b.size(); ++k) {
      if (t >= k) out += b[k] * w[t - k];
    }
    y[t] = 2.0 * out.real();
  }
  if (w_out) *w_out = w;
  return y;
}

std::vector<cd> random_row(std::mt19937_64& rng, int len, double scale) {
  std::uniform_real_distribution<double> d(-scale, scale);
  std::vector<cd> row(len);
  for (auto& v : row) v = cd(d(rng), d(rng));
  return row;
}

// Coefficients of prod_k (1 - p_k z^-1) for poles inside radius 0.9.
std::vector<cd> stable_denominator(std::mt19937_64& rng, int len) {
  std::uniform_real_distribution<double> radius(0.1, 0.9), angle(-3.1, 3.1);
  std::vector<cd> a = {cd(1.0, 0.0)};
  for (int k = 1; k < len; ++k) {
    cd pole = std::polar(radius(rng), angle(rng));
    // Multiplies the polynomial so far by one more factor. From {1}, pole p gives {1, -p}, and
    // pole q then gives {1, -(p + q), pq}.
    std::vector<cd> next(a.size() + 1, cd(0.0, 0.0));
    for (std::size_t j = 0; j < a.size(); ++j) {
      next[j] += a[j];
      next[j + 1] -= pole * a[j];
    }
    a = next;
  }
  // Scaling every coefficient alike leaves the poles where they are, but makes the kernel divide
  // by a complex leading coefficient.
  cd lead(1.5, -0.5);
  for (auto& v : a) v *= lead;
  return a;
}

TEST(Phasorfilt, EveryOrderAgreesWithAComplexReferenceAndChannelsStayApart) {
  std::mt19937_64 rng(7);
  const std::vector<double> x = testing::noise(300, 11);
  for (int nb = 1; nb <= kPhasorfiltMaxCoefficients; ++nb) {
    for (int na = 1; na <= kPhasorfiltMaxCoefficients; ++na) {
      SCOPED_TRACE(::testing::Message() << "nb=" << nb << " na=" << na);
      std::vector<std::vector<cd>> num, den;
      for (int c = 0; c < 3; ++c) {
        num.push_back(random_row(rng, nb, 1.0));
        den.push_back(stable_denominator(rng, na));
      }
      Filtered all = run(Bank(num, den), x);
      for (int c = 0; c < 3; ++c) {
        std::vector<cd> w;
        std::vector<double> expected = reference(num[c], den[c], x, &w);
        std::vector<double> column(all.y.begin() + c * 300,
                                   all.y.begin() + (c + 1) * 300);
        // The reference rounds differently from the kernel, so only closeness can be asked here.
        EXPECT_TRUE(Near(column, expected, 1e-9));
        // A channel alone gives its column of the bank bit for bit.
        Filtered alone = run(Bank({num[c]}, {den[c]}), x);
        EXPECT_TRUE(BitsEqual(alone.y, column));
        // The bank hands back the last channel's delay line, so only channel 2 can be compared
        // with its run alone.
        if (c == 2) {
          EXPECT_TRUE(BitsEqual(alone.state_re, all.state_re));
          EXPECT_TRUE(BitsEqual(alone.state_im, all.state_im));
          const int taps = std::max(nb, na);
          // L - 1 elements are in use, newest first: with nb = 3 and na = 1, elements 0 and 1 must
          // match w[299] and w[298].
          for (int k = 0; k + 1 < taps; ++k) {
            EXPECT_NEAR(all.state_re[k], w[299 - k].real(), 1e-9);
            EXPECT_NEAR(all.state_im[k], w[299 - k].imag(), 1e-9);
          }
        }
      }
    }
  }
}

TEST(Phasorfilt, DelayLineDependsOnTheLastChannelAlone) {
  const std::vector<cd> last_b = {cd(1, 0.5), cd(0.25, -1)};
  const std::vector<cd> last_a = {cd(1, 0), cd(-0.5, 0.25), cd(0.125, 0)};
  const std::vector<double> x = testing::noise(50, 3);
  // The two banks differ in channel 0 alone, in both numerator and denominator, so any trace of
  // that channel in the state would show as a difference.
  Filtered one = run(Bank({{cd(9, 9), cd(8, 8)}, last_b},
                          {{cd(2, 0), cd(0.1, 0), cd(0.2, 0)}, last_a}),
                     x);
  Filtered two = run(Bank({{cd(-1, 3), cd(0, 1)}, last_b},
                          {{cd(1, 1), cd(0.3, 0), cd(-0.2, 0)}, last_a}),
                     x);
  EXPECT_TRUE(BitsEqual(one.state_re, two.state_re));
  EXPECT_TRUE(BitsEqual(one.state_im, two.state_im));
}

// The lane forms against the one-element form, bit for bit: every pair of
// lengths, channel counts that fill no block of lanes (or none at all), no
// sample, and not-a-number or infinite samples and coefficients.
TEST(Phasorfilt, LanesMatchTheStraightforwardFormBitForBit) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> d(-0.1, 0.1), lead(0.8, 1.2);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Form form : {Form::baseline, Form::avx2}) {
    // A form this machine cannot run is passed over, not failed.
    if (!form_available(form)) continue;
    for (int nb = 1; nb <= kPhasorfiltMaxCoefficients; ++nb) {
      for (int na = 1; na <= kPhasorfiltMaxCoefficients; ++na) {
        for (int channels : {0, 1, 3, 4, 9, 21}) {
          for (int n : {0, 1, 200}) {
            for (bool specials : {false, true}) {
              SCOPED_TRACE(::testing::Message()
                           << "form=" << static_cast<int>(form) << " nb=" << nb
                           << " na=" << na << " channels=" << channels
                           << " n=" << n << " specials=" << specials);
              std::vector<double> br(nb * channels), bi(br.size());
              std::vector<double> ar(na * channels), ai(ar.size());
              for (auto* v : {&br, &bi})
                for (double& c : *v) c = 10 * d(rng);
              for (auto* v : {&ar, &ai})
                for (double& c : *v) c = d(rng);
              // Only the real part of the leading coefficient is replaced. At 0.8 or more it keeps
              // the squared magnitude that the kernel divides by at 0.64 or above.
              for (int c = 0; c < channels; ++c) ar[c] = lead(rng);
              std::vector<double> x = testing::noise(n, 5 + n);
              if (specials && channels > 1) {
                // Hits the last channel's final denominator coefficient, which is the leading one
                // when na is 1. The NaN goes to another channel, for example channel 1 of 3, and
                // channel 0 keeps finite coefficients, so a value leaking between lanes would
                // show.
                ar[channels - 1 + (na - 1) * channels] = inf;
                br[channels / 2] = nan;
              }
              if (specials && n > 150) {
                // The signal is shared, so these reach every channel, but the first 17 samples
                // still compare ordinary values.
                x[17] = inf;
                x[150] = nan;
              }
              const std::size_t size = static_cast<std::size_t>(n) * channels;
              // The outputs start from different fills, so an element that either form leaves
              // unwritten fails the comparison. The states start equal, since elements beyond the
              // delay line are meant to stay as they were.
              std::vector<double> y_ref(size, -1.0), y(size, -2.0);
              std::vector<double> sr_ref(9, 5.0), si_ref(9, 6.0);
              std::vector<double> sr = sr_ref, si = si_ref;
              phasorfilt_process(Form::reference, x.data(), n, br.data(),
                                 bi.data(), nb, ar.data(), ai.data(), na,
                                 channels, y_ref.data(), sr_ref.data(),
                                 si_ref.data());
              phasorfilt_process(form, x.data(), n, br.data(), bi.data(), nb,
                                 ar.data(), ai.data(), na, channels, y.data(),
                                 sr.data(), si.data());
              ASSERT_TRUE(testing::SameBitsOrNaN(y, y_ref));
              ASSERT_TRUE(testing::SameBitsOrNaN(sr, sr_ref));
              ASSERT_TRUE(testing::SameBitsOrNaN(si, si_ref));
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace earstage
