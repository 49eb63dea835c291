/*
 * Checks the transmitter model's fixed and parameterised runs against a longhand scalar version,
 * hand-worked values and properties of the model such as rest, NaN spreading and channel
 * independence. Test signals are built as separate channels, joined by `columns` into one
 * column-major matrix, run through `fixed` or `with`, and read back channel by channel with
 * `column`. `longhand` mirrors the kernels' order of operations, so most comparisons ask for equal
 * bits, not closeness. The last test leaves these wrappers and calls `ihcpool_start` and
 * `ihcpool_run` directly, so that it can choose the form and compare the final state as well.
 */
#include "kernels/ihcpool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::Near;

// The cleft at rest under the default parameters: with k0 = 2000 / 305 * 5 = 32.787, it is k0 *
// 5.05 / (2500 * k0 + 5.05 * 9080) = 0.00129535.
constexpr double kRestCleft = 0.0012953543974203723;

using Parameters = IhcpoolParams;
// In order: offset, half saturation, maximum permeability, then the replenishment, loss, reuptake
// and reprocessing rates per second.
const Parameters kDefaults = {5.0, 300.0, 2000.0, 5.05, 2500.0, 6580.0, 66.31};

// A signal matrix, its shape and the kernels' outputs for it.
struct Matrix {
  // Rows are samples and columns are channels; sample i of channel j lies at data[j * rows + i].
  int rows = 0, cols = 0;
  std::vector<double> data;

  // Returns a copy, so it stays valid after the matrix is gone. The cast comes before the product,
  // which is therefore not computed in int.
  std::vector<double> column(int j) const {
    auto begin = data.begin() + static_cast<std::ptrdiff_t>(j) * rows;
    return {begin, begin + rows};
  }
};

// The first channel sets the row count, so the others must have the same length; no channels give
// a 0 x 0 matrix.
Matrix columns(const std::vector<std::vector<double>>& channels) {
  Matrix m;
  m.cols = static_cast<int>(channels.size());
  m.rows = channels.empty() ? 0 : static_cast<int>(channels[0].size());
  for (const auto& c : channels)
    m.data.insert(m.data.end(), c.begin(), c.end());
  return m;
}

// A state of every channel, owned here.
struct State {
  std::vector<double> cleft, free_pool, store;
  explicit State(int channels)
      : cleft(channels, 0.0), free_pool(channels, 0.0), store(channels, 0.0) {}
  // The pointers refer to this object's vectors, in the order cleft, free pool, store, so the
  // State must outlive their use.
  StateArrays arrays() {
    return {{cleft.data(), free_pool.data(), store.data()}};
  }
};

// Copying x gives y its shape and storage; its values are then overwritten by the kernel.
Matrix fixed(const Matrix& x, double fs) {
  Matrix y = x;
  ihcpool_process(best_form(), x.data.data(), fs, x.rows, x.cols,
                  y.data.data());
  return y;
}

Matrix with(const Parameters& p, const Matrix& x, double fs) {
  Matrix y = x;
  ihcpool_param_process(best_form(), x.data.data(), fs, x.rows, x.cols, p,
                        y.data.data());
  return y;
}

// One channel of the model written out longhand from its equations, from a
// given starting state: the bit-exact reference for both kernels.
std::vector<double> longhand(const std::vector<double>& x, double fs,
                             const Parameters& p, double c, double q,
                             double w) {
  // The rates are multiplied by dt before anything else, as in the step's constants. Folding dt in
  // later would round differently and break the bit comparisons.
  const double dt = 1.0 / fs;
  const double gdt = p.max_perm * dt, ydt = p.replenish * dt, ldt = p.loss * dt,
               rdt = p.reuptake * dt, xdt = p.reprocess * dt;
  std::vector<double> out;
  for (double s : x) {
    double v = s + p.offset;
    // A NaN fails this comparison and stays NaN instead of being clamped to 0.
    if (v <= 0.0) v = 0.0;
    const double kdt = (gdt / (v + p.half_sat)) * v;
    double rep = 0.0;
    // A pool at or above 1 gets nothing, and neither does a NaN pool, for which the comparison is
    // false.
    if (q < 1.0) rep = (1.0 - q) * ydt;
    const double e = q * kdt, lo = c * ldt, u = c * rdt, back = w * xdt;
    // The three new values are computed before any is stored, because each flow must come from the
    // state before the step. The parentheses fix the rounding and match those of
    // `ihcpool_advance`.
    const double q_next = ((q - e) + back) + rep;
    const double c_next = ((c - u) - lo) + e;
    const double w_next = (w - back) + u;
    q = q_next;
    c = c_next;
    w = w_next;
    // The output is the cleft after the step, so the first element already differs from the
    // starting state by one step.
    out.push_back(c);
  }
  return out;
}

// Solves the step for no change at a signal of 0, assuming a pool below 1. The store's balance
// gives w = c * reuptake / reprocess, the cleft's gives q = c * (reuptake + loss) / k0, and the
// pool's gives c * loss = (1 - q) * replenish, which together yield c0.
std::vector<double> longhand_from_rest(const std::vector<double>& x, double fs,
                                       const Parameters& p) {
  const double k0 = (p.max_perm / (p.half_sat + p.offset)) * p.offset;
  const double d = p.loss * k0 + p.replenish * (p.reuptake + p.loss);
  const double c0 = (k0 / d) * p.replenish;
  return longhand(x, fs, p, c0, (c0 / k0) * (p.reuptake + p.loss),
                  (c0 / p.reprocess) * p.reuptake);
}

// Channels that reach every branch of the step: a drive around the offset
// (clamped and not), a loud burst after a pause, and a NaN part-way.
Matrix mixed_channels() {
  // At -40 the drive is clamped for either offset used here (5 or 12.5), so the pool refills for
  // 100 samples before the burst drains it.
  std::vector<double> burst = ::earstage::testing::step(300, -40.0);
  for (int i = 100; i < 300; ++i) burst[i] = 5000.0;
  std::vector<double> with_nan =
      ::earstage::testing::noise(300, 7, -50.0, 50.0);
  with_nan[150] = NAN;
  return columns({::earstage::testing::noise(300, 3, -20.0, 20.0), burst,
                  ::earstage::testing::tone(300, 440.0, 20000.0, 1000.0),
                  with_nan});
}

TEST(Ihcpool, FixedKernelIsTheLonghandModelFromTheStoredRestingState) {
  const Matrix x = mixed_channels();
  const Matrix y = fixed(x, 20000.0);
  for (int j = 0; j < x.cols; ++j) {
    // The starting pool and store are written out as well, so a change in the fixed design's
    // stored state fails here even if the step is unchanged.
    EXPECT_TRUE(BitsEqual(y.column(j),
                          longhand(x.column(j), 20000.0, kDefaults, kRestCleft,
                                   0.3587354468215978, 0.1285391635503853)))
        << "channel " << j;
  }
}

TEST(Ihcpool, ParameterKernelIsTheLonghandModelFromItsOwnRestingState) {
  // In the overfilling case the step's replenishment constant is 60000 / 20000 = 3, so a pool at
  // 0.9 is refilled by 0.3 and can pass 1.
  struct Case {
    const char* name;
    Parameters p;
    double fs;
  };
  // A replenishment of 60000/s at 20 kHz overfills the pool within a step,
  // which the next step must leave unreplenished.
  const Case cases[] = {
      {"defaults", kDefaults, 20000.0},
      {"half the permeability",
       {5, 300, 1000, 5.05, 2500, 6580, 66.31},
       44100.0},
      {"overfilling pool", {5, 300, 2000, 60000, 2500, 6580, 66.31}, 20000.0},
      {"other offset and rates", {12.5, 80, 900, 20, 1200, 3000, 40}, 16000.0},
  };
  const Matrix x = mixed_channels();
  for (const Case& c : cases) {
    const Matrix y = with(c.p, x, c.fs);
    for (int j = 0; j < x.cols; ++j) {
      EXPECT_TRUE(
          BitsEqual(y.column(j), longhand_from_rest(x.column(j), c.fs, c.p)))
          << c.name << ", channel " << j;
    }
  }
}

TEST(Ihcpool, SilenceStaysAtRest) {
  // The stored state is a fixed point of the model, not of its rounding: at
  // some rates the first step moves it by an ulp and it settles a few parts
  // in 1e14 away; at others every sample is the resting value exactly.
  struct Case {
    double fs;
    bool exact;
  };
  const Case cases[] = {{8000, false},  {16000, false}, {20000, false},
                        {32000, false}, {44100, false}, {48000, true},
                        {100000, true}};
  for (const Case& c : cases) {
    // Ten seconds of signal, from 80000 samples at 8 kHz to a million at 100 kHz, gives a slow
    // drift time to show.
    const int n = static_cast<int>(10 * c.fs);
    const Matrix x = columns(
        {::earstage::testing::silence(n), ::earstage::testing::silence(n)});
    const std::vector<double> rest(x.data.size(), kRestCleft);
    for (const Matrix& y : {fixed(x, c.fs), with(kDefaults, x, c.fs)}) {
      if (c.exact) {
        EXPECT_TRUE(BitsEqual(y.data, rest)) << "fs " << c.fs;
      } else {
        EXPECT_TRUE(Near(y.data, rest, 5e-14)) << "fs " << c.fs;
      }
    }
  }
}

TEST(Ihcpool, WorkedValuesAtTwentyKilohertz) {
  // Values known to five significant digits.
  constexpr double kDigits = 2e-5;
  const double fs = 20000.0;
  // With an offset of 5, a sample of -5 makes the drive exactly 0 and the lower ones are clamped
  // to it, so the four inputs must give the same output.
  for (double s : {-5.0, -6.0, -1e6, -HUGE_VAL}) {
    const Matrix y = fixed(columns({::earstage::testing::step(2, s)}), fs);
    EXPECT_TRUE(Near(y.data, {0.00070726, 0.00038617}, kDigits)) << s;
    // No release: the cleft only drains, the uptake taken before the loss.
    const double c1 =
        (kRestCleft - kRestCleft * (6580.0 / fs)) - kRestCleft * (2500.0 / fs);
    // One step keeps 1 - 0.329 - 0.125 = 0.546 of the cleft: 0.00129535 * 0.546 = 0.00070726. The
    // exact comparison depends on subtracting the two losses in this order.
    EXPECT_EQ(y.data[0], c1) << s;
  }
  const Matrix loud =
      fixed(columns({::earstage::testing::step(3, 1000.0)}), fs);
  // First sample: the drive is 1005, so kdt = 0.1 / 1305 * 1005 = 0.07701. The release 0.35874 *
  // 0.07701 = 0.027627 joins the 0.00070726 that is left, giving 0.028334.
  EXPECT_TRUE(Near(loud.data, {0.028334, 0.041015, 0.046017}, kDigits));

  const Parameters half = {5, 300, 1000, 5.05, 2500, 6580, 66.31};
  const Matrix quiet =
      with(half, columns({::earstage::testing::silence(1000)}), fs);
  // Halving the permeability does not halve the resting cleft, since the free pool settles higher:
  // k0 = 16.393 gives 16.393 * 5.05 / 86838 = 0.00095335.
  EXPECT_TRUE(Near(quiet.data, std::vector<double>(1000, 0.00095335), kDigits));
}

TEST(Ihcpool, DefaultParametersAgreeWithTheFixedModelToTheLastDigit) {
  // Their starting free pools differ by one ulp.
  const Matrix x = mixed_channels();
  const Matrix a = fixed(x, 44100.0);
  const Matrix b = with(kDefaults, x, 44100.0);
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    // NaN samples are handled apart because EXPECT_NEAR fails on NaN even when both sides are NaN.
    if (std::isnan(a.data[i])) {
      EXPECT_TRUE(std::isnan(b.data[i])) << i;
      continue;
    }
    // The tolerance is relative, a few ulps of the value itself, as the outputs are far below 1.
    EXPECT_NEAR(a.data[i], b.data[i], 1e-15 * std::fabs(a.data[i])) << i;
  }
}

// A zero offset or permeability makes k0 = 0, so c0 = 0 and the pool's c0 / k0 is 0 / 0. That NaN
// reaches the cleft through the release in the first step.
TEST(Ihcpool, ParametersWithoutARestingStateGiveNaNEverywhere) {
  const Matrix x = columns({::earstage::testing::silence(50),
                            ::earstage::testing::step(50, 1000.0)});
  for (const Parameters& p : {Parameters{0, 300, 2000, 5.05, 2500, 6580, 66.31},
                              Parameters{5, 300, 0, 5.05, 2500, 6580, 66.31}}) {
    const Matrix y = with(p, x, 20000.0);
    for (double v : y.data) ASSERT_TRUE(std::isnan(v));
  }
}

TEST(Ihcpool, ANaNSampleTurnsOnlyItsChannelNaNFromThatSampleOn) {
  std::vector<double> poisoned = ::earstage::testing::noise(40, 1, -10.0, 10.0);
  poisoned[10] = NAN;
  const Matrix x =
      columns({::earstage::testing::noise(40, 2, -10.0, 10.0), poisoned});
  const Matrix y = fixed(x, 20000.0);
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(std::isnan(y.data[i])) << i;
    // The second channel starts at index 40. The NaN reaches the cleft within its own step and
    // then persists through the state.
    EXPECT_EQ(std::isnan(y.data[40 + i]), i >= 10) << i;
  }
}

TEST(Ihcpool, ChannelsAreIndependent) {
  const Matrix x = mixed_channels();
  // Column k of the permuted matrix is channel order[k] of the original, so the channel holding a
  // NaN moves from last to third place.
  const int order[] = {2, 0, 3, 1};
  std::vector<std::vector<double>> permuted;
  for (int j : order) permuted.push_back(x.column(j));
  const Parameters p = {12.5, 80, 900, 20, 1200, 3000, 40};
  for (bool param : {false, true}) {
    const Matrix y = param ? with(p, x, 16000.0) : fixed(x, 16000.0);
    const Matrix py = param ? with(p, columns(permuted), 16000.0)
                            : fixed(columns(permuted), 16000.0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(BitsEqual(py.column(k), y.column(order[k])))
          << param << ", " << k;
    }
  }
}

TEST(Ihcpool, NoChannelsTouchNoOutput) {
  const double mark = -123.0;
  for (bool param : {false, true}) {
    // The buffers hold two samples although the channel count is 0, so a stray write would replace
    // a mark.
    std::vector<double> signal = {1.0, 2.0}, output = {mark, mark};
    if (param) {
      ihcpool_param_process(best_form(), signal.data(), 20000.0, 2, 0,
                            kDefaults, output.data());
    } else {
      ihcpool_process(best_form(), signal.data(), 20000.0, 2, 0, output.data());
    }
    EXPECT_TRUE(BitsEqual(output, {mark, mark}));
  }
}

// The lane forms against the reference form, bit for bit, for both designs:
// channel counts that fill no block of lanes, no sample, no channel, and
// samples that clamp, overflow or are not a number. The state after the run
// must agree too.
TEST(Ihcpool, LanesMatchTheReferenceFormBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Parameters other = {3.0, 250.0, 1500.0, 7.5, 2000.0, 5000.0, 80.0};
  const IhcpoolCoeffs designs[] = {
      ihcpool_fixed_design(20000.0),
      ihcpool_design(ihcpool_params(kIhcpoolDefaults), 44100.0),
      ihcpool_design(
          {other.offset, other.half_sat, other.max_perm, other.replenish,
           other.loss, other.reuptake, other.reprocess},
          44100.0)};
  for (Form form : {Form::baseline, Form::avx2}) {
    if (!form_available(form)) continue;
    for (int channels : {0, 1, 2, 3, 5, 7, 16, 23, 37}) {
      for (int n : {0, 1, 300}) {
        // Taken by reference because the trace message finds the design's index from its address.
        for (const IhcpoolCoeffs& coeffs : designs) {
          SCOPED_TRACE(::testing::Message()
                       << "form=" << static_cast<int>(form)
                       << " channels=" << channels << " n=" << n
                       << " design=" << &coeffs - designs);
          std::vector<double> x =
              testing::noise(n * channels, n + channels, -50, 2000);
          // The negated samples supply inputs low enough to clamp the drive.
          for (std::size_t k = 0; k < x.size(); k += 7) x[k] = -x[k];
          // The size check keeps the three positions distinct and in range; among these counts
          // only runs of 300 samples pass it.
          if (x.size() > 40) {
            x[3] = nan;
            // An infinite drive gives gdt / inf = 0 times inf, which is NaN, while -inf is simply
            // clamped to 0.
            x[x.size() / 2] = inf;
            x[x.size() - 5] = -inf;
          }
          auto run = [&](Form f, std::vector<double>& y, State& s) {
            // Each run begins from a freshly set resting state, since `ihcpool_run` advances the
            // state in place.
            ihcpool_start(coeffs, s.arrays(), channels);
            ihcpool_run(f, coeffs, s.arrays(), x.data(), n, channels, y.data());
          };
          // The different fill values make an output element that neither form writes show up as a
          // mismatch.
          std::vector<double> y_ref(x.size(), -1.0), y(x.size(), -2.0);
          State s_ref(channels), s(channels);
          run(Form::reference, y_ref, s_ref);
          run(form, y, s);
          ASSERT_TRUE(testing::SameBitsOrNaN(y, y_ref));
          // With no samples the output is empty, so these state comparisons are what checks that
          // case.
          ASSERT_TRUE(testing::SameBitsOrNaN(s.cleft, s_ref.cleft));
          ASSERT_TRUE(testing::SameBitsOrNaN(s.free_pool, s_ref.free_pool));
          ASSERT_TRUE(testing::SameBitsOrNaN(s.store, s_ref.store));
        }
      }
    }
  }
}

}  // namespace
}  // namespace earstage
