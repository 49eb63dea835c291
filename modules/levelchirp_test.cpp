/*
 * Calls the levelchirp gateway through the test host, first against worked numbers for an impulse
 * and then against itself. For the latter, as_column() gives the reference: the same samples as a
 * plain column with both outputs requested. Other input shapes, fewer outputs or extra inputs must
 * then reproduce its bits.
 */
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

// Shared by the calls here, so that results compared bit for bit differ in no filter setting.
const Array kFc = testhost::scalar(1000.0);
const Array kFs = testhost::scalar(20000.0);
const std::vector<double> kSignal = {0.5, -1, 2, 0, 0.25, -3, 1.5};

// The gateway's outputs for a column of `samples`.
testhost::Result as_column(const std::vector<double>& samples) {
  return call("levelchirp", 2, {testhost::column(samples), kFc, kFs});
}

TEST(LevelchirpGateway, OutputsAreTheFilteredSignalThenTheLevelTrack) {
  auto r =
      call("levelchirp", 2, {testhost::column({0, 1, 0, 0, 0, 0}), kFc, kFs});
  ASSERT_FALSE(r.failed) << r.error_message;
  EXPECT_TRUE(r.printed.empty());
  // Worked values known to eight or nine decimals; the tolerances sit just
  // above that precision.
  EXPECT_TRUE(testing::Near(
      r.out(1).re,
      {0, 0.98174562, -0.055829551, -0.081538681, -0.085388909, -0.075393706},
      1e-8));
  // Once the impulse has passed, the level falls by the same 0.021714724 dB at each sample, as an
  // exponentially decaying average does: 19.977942671 to 19.956227947, then to 19.934513223.
  EXPECT_TRUE(testing::Near(r.out(2).re,
                            {19.978285276, 19.977942671, 19.956227947,
                             19.934513223, 19.912798499, 19.891083775},
                            1e-10));
}

TEST(LevelchirpGateway, EveryShapeGivesColumnsOfItsSignalVector) {
  // The signal's length is the longer side of the input, so 3 x 4 stands for four samples, the
  // last taken from the second column. An input with a zero side has no samples: 0 x 5 gives
  // length 0, not 5.
  struct Case {
    const char* name;
    Array x;
    std::vector<double> samples;  // the Signal vector the input stands for
  };
  // A 2 x 5 matrix's signal is its first five values in storage order,
  // running past its first column.
  const Case cases[] = {
      {"column", testhost::column(kSignal), kSignal},
      {"row", testhost::row(kSignal), kSignal},
      {"one sample", testhost::scalar(0.5), {0.5}},
      {"3 x 4 matrix",
       testhost::matrix(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       {1, 2, 3, 4}},
      {"2 x 5 matrix",
       testhost::matrix(2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       {1, 2, 3, 4, 5}},
      {"0 x 0", testhost::zeros(0, 0), {}},
      {"1 x 0", testhost::zeros(1, 0), {}},
      {"0 x 1", testhost::zeros(0, 1), {}},
      {"0 x 5", testhost::zeros(0, 5), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("levelchirp", 2, {c.x, kFc, kFs});
    ASSERT_FALSE(r.failed) << r.error_message;
    const int n = static_cast<int>(c.samples.size());
    for (int k : {1, 2}) {
      // With no samples the outputs are still 0 x 1, not 0 x 0.
      EXPECT_EQ(r.out(k).rows, n);
      EXPECT_EQ(r.out(k).cols, 1);
    }
    auto expected = as_column(c.samples);
    EXPECT_TRUE(BitsEqual(r.out(1).re, expected.out(1).re));
    EXPECT_TRUE(BitsEqual(r.out(2).re, expected.out(2).re));
  }
}

TEST(LevelchirpGateway, FewerRequestedOutputsFillOnlyTheFirstSlot) {
  auto both = as_column(kSignal);
  // With nlhs 0 the host still has one output slot. The module asks for the level track in both
  // calls, because its kernel writes it regardless, and the signal must not change for that.
  for (int nlhs : {0, 1}) {
    auto r = call("levelchirp", nlhs, {testhost::column(kSignal), kFc, kFs});
    ASSERT_FALSE(r.failed) << r.error_message;
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_TRUE(BitsEqual(r.out(1).re, both.out(1).re));
  }
}

TEST(LevelchirpGateway, InputsAfterTheThirdAreIgnored) {
  auto three = as_column(kSignal);
  // The module reads inputs 1 to 3 by number, so neither the cell array nor the extra scalar may
  // cause an error or alter an output.
  auto five =
      call("levelchirp", 2,
           {testhost::column(kSignal), kFc, kFs,
            testhost::of_class(ClassId::Cell, 1, 1), testhost::scalar(7)});
  ASSERT_FALSE(five.failed) << five.error_message;
  EXPECT_TRUE(BitsEqual(five.out(1).re, three.out(1).re));
  EXPECT_TRUE(BitsEqual(five.out(2).re, three.out(2).re));
}

}  // namespace
}  // namespace earstage
