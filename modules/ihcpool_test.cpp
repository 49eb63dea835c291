/*
 * Runs the two one-shot transmitter gateways through the test host and compares their outputs, bit
 * for bit, with what the kernels give when called directly. signal() supplies the samples, call()
 * the gateway's answer and kernel() the reference, so a rate, shape or parameter passed on wrongly
 * shows as a difference. Other cases cover what the gateways decide around the kernel: the lowest
 * sample rate, when the parameter vector is read, and the shape check.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernels/ihcpool.h"
#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

const char* const kModules[] = {"ihcpool", "ihcpool_param"};
// Written out here, not taken from the kIhcpoolDefaults that the gateways use, so a changed
// default there breaks the comparison with a call that leaves the parameters out.
const std::vector<double> kDefaults = {5, 300, 2000, 5.05, 2500, 6580, 66.31};

// Three channels of 200 samples around the offset, with a loud stretch.
Array signal() {
  // Samples are stored channel by channel, 200 each, so indices 250 to 399 are rows 51 to 200 of
  // the second channel; the first and third stay plain noise.
  std::vector<double> x = ::earstage::testing::noise(600, 11, -30.0, 30.0);
  for (int i = 250; i < 400; ++i) x[i] = 2000.0;
  return testhost::matrix(200, 3, x);
}

// A null p selects the fixed-parameter kernel; otherwise p points to seven values in the order of
// the gateway's parameter vector.
std::vector<double> kernel(const Array& x, double fs, const double* p) {
  std::vector<double> y(x.count());
  if (p == nullptr) {
    ihcpool_process(best_form(), x.re.data(), fs, x.rows, x.cols, y.data());
  } else {
    ihcpool_param_process(best_form(), x.re.data(), fs, x.rows, x.cols,
                          ihcpool_params(p), y.data());
  }
  return y;
}

TEST(IhcpoolGateway, RunsTheKernelsWithTheSampleRateAndParametersInOrder) {
  const Array x = signal();
  auto fixed = call("ihcpool", 1, {x, testhost::scalar(32000)});
  ASSERT_FALSE(fixed.failed) << fixed.error_message;
  EXPECT_EQ(fixed.out(1).rows, 200);
  EXPECT_EQ(fixed.out(1).cols, 3);
  EXPECT_TRUE(BitsEqual(fixed.out(1).re, kernel(x, 32000, nullptr)));
  EXPECT_TRUE(fixed.printed.empty());

  // Each value differs from its default and from the other six, so neither a default nor a swapped
  // pair passes for the same model.
  const std::vector<double> p = {12.5, 80, 900, 20, 1200, 3000, 40};
  auto given =
      call("ihcpool_param", 1, {x, testhost::scalar(32000), testhost::row(p)});
  ASSERT_FALSE(given.failed) << given.error_message;
  EXPECT_TRUE(BitsEqual(given.out(1).re, kernel(x, 32000, p.data())));
  // The reference gets the defaults explicitly, since a null pointer would run the other kernel
  // function.
  auto defaults = call("ihcpool_param", 1, {x, testhost::scalar(32000)});
  EXPECT_TRUE(
      BitsEqual(defaults.out(1).re, kernel(x, 32000, kDefaults.data())));
}

TEST(IhcpoolGateway, RunsFromTheLowestRateAtWhichTheStepStaysInRange) {
  const double* d = kDefaults.data();
  // The expected limit is the largest of max_perm, replenish, loss + reuptake and reprocess. The
  // defaults give 2500 + 6580 = 9080; the next three calls each lift one of the others above that
  // sum.
  EXPECT_EQ(ihcpool_lowest_rate(d[2], d[3], d[4], d[5], d[6]), 9080.0);
  EXPECT_EQ(ihcpool_lowest_rate(2000, 16000.5, 2500, 6580, 66.31), 16000.5);
  EXPECT_EQ(ihcpool_lowest_rate(9500, 5.05, 2500, 6580, 66.31), 9500.0);
  EXPECT_EQ(ihcpool_lowest_rate(2000, 5.05, 2500, 6580, 9999), 9999.0);
  // Loss takes the non-finite value here. A NaN limit refuses nothing by comparison, as no rate is
  // less than NaN.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_TRUE(std::isnan(ihcpool_lowest_rate(2000, 5.05, bad, 6580, 66.31)));
  }

  // A 500 Hz tone of 283 signal units after 100 silent samples: above the
  // limit the cleft content stays non-negative, at the limit it empties to 0
  // (within rounding) when the release stops, and below it it goes negative.
  std::vector<double> tone(2000, 0.0);
  // The sine depends on fs, so each call rewrites the shared buffer from sample 100 on; the
  // samples before it keep their initial zeros.
  const auto cleft_minimum = [&](double fs) {
    for (int i = 100; i < 2000; ++i)
      tone[i] = 283 * std::sin(2 * M_PI * 500 * (i - 100) / fs);
    const std::vector<double> y = kernel(testhost::column(tone), fs, nullptr);
    return *std::min_element(y.begin(), y.end());
  };
  EXPECT_GT(cleft_minimum(9080), -1e-18);
  EXPECT_GE(cleft_minimum(9100), 0.0);
  EXPECT_GE(cleft_minimum(44100), 0.0);
  EXPECT_LT(cleft_minimum(9000), -1e-6);
  EXPECT_LT(cleft_minimum(8000), -1e-4);

  // At and above the limit the gateways run the kernels as ever.
  const Array x = signal();
  // Here too loss + reuptake is the largest term: 1200 + 3000 = 4200.
  const std::vector<double> p = {12.5, 80,   900, 20,
                                 1200, 3000, 40};  // limit 4200
  // 9080 itself must run: the limit is inclusive.
  for (double fs : {9080.0, 9080.5, 1e300}) {
    auto fixed = call("ihcpool", 1, {x, testhost::scalar(fs)});
    ASSERT_FALSE(fixed.failed) << fs << ": " << fixed.error_message;
    EXPECT_TRUE(BitsEqual(fixed.out(1).re, kernel(x, fs, nullptr))) << fs;
  }
  for (double fs : {4200.0, 20000.0}) {
    auto given =
        call("ihcpool_param", 1, {x, testhost::scalar(fs), testhost::row(p)});
    ASSERT_FALSE(given.failed) << fs << ": " << given.error_message;
    EXPECT_TRUE(BitsEqual(given.out(1).re, kernel(x, fs, p.data()))) << fs;
  }
  auto below =
      call("ihcpool_param", 1, {x, testhost::scalar(4199.5), testhost::row(p)});
  EXPECT_EQ(below.error_id, "ihcpool_param:sampleRateTooLow");
  EXPECT_EQ(below.error_message,
            "the sample rate 4199.5 Hz is below 4200 Hz, the lowest at which "
            "the transmitter "
            "step stays in range; resample the signal to at least 4200 Hz");
}

TEST(IhcpoolGateway, OnlyExactlyThreeInputsReadTheParameterVector) {
  const Array x = signal();
  const Array fs = testhost::scalar(20000);
  const std::vector<double> p = {5, 300, 1000, 5.05, 2500, 6580, 66.31};
  std::vector<double> longer = p;
  // Laid out as 2 x 5 these ten values still begin, in storage order, with the seven of p; the
  // three negative ones must have no effect.
  longer.insert(longer.end(), {-1, -2, -3});
  const auto run = [&](std::vector<Array> inputs) {
    auto r = call("ihcpool_param", 1, inputs);
    // Not an ASSERT, which GoogleTest allows only in functions returning void; the empty vector
    // below then avoids reading the output of a failed call.
    EXPECT_FALSE(r.failed) << r.error_message;
    return r.failed ? std::vector<double>{} : r.out(1).re;
  };
  const std::vector<double> halved = run({x, fs, testhost::column(p)});
  EXPECT_TRUE(BitsEqual(run({x, fs, testhost::row(p)}), halved));
  EXPECT_TRUE(BitsEqual(run({x, fs, testhost::matrix(2, 5, longer)}), halved));

  const std::vector<double> plain = run({x, fs});
  EXPECT_TRUE(BitsEqual(run({x, fs, testhost::row(kDefaults)}), plain));
  // With a fourth input, input 3 is not read at all, whatever it holds.
  for (const Array& third : {testhost::row(p), testhost::zeros(1, 2),
                             testhost::of_class(ClassId::Char, 1, 3)}) {
    // Four inputs miss the module's test for exactly three, so even the 1 x 2 input, too short for
    // a parameter vector, raises no error.
    EXPECT_TRUE(BitsEqual(run({x, fs, third, testhost::scalar(0)}), plain));
  }
}

TEST(IhcpoolGateway, MoreChannelsThanSamplesPrintsAndReturnsZeros) {
  struct Shape {
    int rows, cols;
    bool refused;
  };
  // Refused means fewer rows than columns: 0 x 2 is refused though it holds no samples, while
  // square shapes and those without channels pass.
  const Shape shapes[] = {{1, 4, true},  {0, 2, true},  {3, 3, false},
                          {1, 1, false}, {5, 0, false}, {0, 0, false}};
  for (const char* module : kModules) {
    for (const Shape& s : shapes) {
      const std::vector<double> x(static_cast<std::size_t>(s.rows) * s.cols,
                                  1000.0);
      auto r =
          call(module, 1,
               {testhost::matrix(s.rows, s.cols, x), testhost::scalar(20000)});
      const std::string where = std::string(module) + " " +
                                std::to_string(s.rows) + " x " +
                                std::to_string(s.cols);
      ASSERT_FALSE(r.failed) << where << ": " << r.error_message;
      EXPECT_EQ(r.out(1).rows, s.rows) << where;
      EXPECT_EQ(r.out(1).cols, s.cols) << where;
      EXPECT_EQ(r.printed, s.refused ? "More channels than samples?" : "")
          << where;
      // A run on the constant 1000 leaves no output at zero, so zeros mark an output the kernel
      // never filled. Shapes without elements skip this loop and rest on the size and message
      // checks.
      for (double v : r.out(1).re) EXPECT_EQ(v != 0.0, !s.refused) << where;
    }
  }
}

}  // namespace
}  // namespace earstage
