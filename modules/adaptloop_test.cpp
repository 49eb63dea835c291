/*
 * Calls the two adaptation-loop modules by name through the test host, with arrays as a user would
 * pass them, and checks output shapes, exact bits and printed text. The single loop is pinned to
 * fixed numbers, and the multichannel one is then compared with it column by column, so an error
 * in the first would show in both. The fixed numbers follow one recurrence: a sample is divided by
 * the state, and the new state is coef * state + (1 - coef) * output.
 */
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

const std::vector<double> kRamp = {1, 2, 3, 4, 5};
// With coef 0.9 from state 2: 1 / 2 = 0.5, the state becomes 0.9 * 2 + 0.1 * 0.5 = 1.85, and 2 /
// 1.85 = 1.081081081081081.
const std::vector<double> kRampOut = {0.5, 1.081081081081081, 1.69194421156924,
                                      2.2662995855318786, 2.75463500991289};

TEST(AdaptloopGateway, AnyOrientationGivesARowAndTheFinalState) {
  // The 99s would show in the output if the signal were read past its length or along a row.
  std::vector<double> stored = {1, 2, 3, 99, 99, 99};
  struct Case {
    const char* name;
    Array x;
    std::vector<double> expected;
  };
  for (const Case& c :
       {Case{"column", testhost::column(kRamp), kRampOut},
        Case{"row", testhost::row(kRamp), kRampOut},
        // 3 x 2: length 2, the first two stored samples.
        Case{
            "3x2", testhost::matrix(3, 2, stored), {0.5, 1.081081081081081}}}) {
    SCOPED_TRACE(c.name);
    auto r =
        call("adaptloop", 2, {c.x, testhost::scalar(0.9), testhost::scalar(2)});
    ASSERT_FALSE(r.failed) << r.error_message;
    EXPECT_EQ(r.out(1).rows, 1);
    EXPECT_TRUE(BitsEqual(r.out(1).re, c.expected));
    EXPECT_EQ(r.out(2).rows, 1);
    EXPECT_EQ(r.out(2).cols, 1);
    EXPECT_TRUE(r.printed.empty());
  }
  // The state left after the fifth sample: 0.9 times the state of about 1.8151 plus 0.1 times the
  // last output, 2.7546.
  auto r =
      call("adaptloop", 2,
           {testhost::row(kRamp), testhost::scalar(0.9), testhost::scalar(2)});
  EXPECT_TRUE(BitsEqual(r.out(2).re, {1.9090737556370774}));
}

// A coef of 0 makes each output the next state, so a wrong reading order changes the results: 2 /
// 2 = 1, 3 / 1 = 3, 4 / 3 = 1.333. The length is 3, so 50 and beyond stay unread.
TEST(AdaptloopGateway, TwoByThreeReadsDownTheFirstColumnIntoTheNext) {
  auto m = call("adaptloop", 2,
                {testhost::matrix(2, 3, {2, 3, 4, 50, 60, 70}),
                 testhost::scalar(0), testhost::scalar(2)});
  ASSERT_FALSE(m.failed) << m.error_message;
  EXPECT_TRUE(BitsEqual(m.out(1).re, {1, 3, 1.3333333333333333}));
  EXPECT_TRUE(BitsEqual(m.out(2).re, {1.3333333333333333}));
}

// With no sample to divide, the state passes through unchanged, whichever dimension is zero.
TEST(AdaptloopGateway, EmptySignalsGiveAnEmptyRowAndTheStartingState) {
  for (const Array& x : {testhost::zeros(0, 1), testhost::zeros(1, 0),
                         testhost::zeros(4, 0), testhost::zeros(0, 6)}) {
    SCOPED_TRACE(::testing::Message() << x.rows << " x " << x.cols);
    auto r = call("adaptloop", 2,
                  {x, testhost::scalar(0.5), testhost::scalar(3.25)});
    ASSERT_FALSE(r.failed) << r.error_message;
    EXPECT_EQ(r.out(1).rows, 1);
    EXPECT_EQ(r.out(1).cols, 0);
    EXPECT_TRUE(BitsEqual(r.out(2).re, {3.25}));
  }
}

// Asking for no output still yields the first one, and the final state gets no slot.
TEST(AdaptloopGateway, FewerRequestedOutputsFillOnlyTheFirstSlot) {
  for (int nlhs : {0, 1}) {
    auto r = call(
        "adaptloop", nlhs,
        {testhost::column(kRamp), testhost::scalar(0.9), testhost::scalar(2)});
    ASSERT_FALSE(r.failed) << r.error_message;
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_TRUE(BitsEqual(r.out(1).re, kRampOut));
  }
}

// Column j of adaptloop_multi is adaptloop on column j from state 1.
TEST(AdaptloopMultiGateway, EveryColumnEqualsTheSingleLoopFromStateOne) {
  const int samples = 300, channels = 4;
  const std::vector<double> x = testing::noise(samples * channels, 5, 0.0, 2.0);
  auto multi =
      call("adaptloop_multi", 1,
           {testhost::matrix(samples, channels, x), testhost::scalar(0.97)});
  ASSERT_FALSE(multi.failed) << multi.error_message;
  EXPECT_TRUE(multi.printed.empty());
  EXPECT_EQ(multi.out(1).rows, samples);
  EXPECT_EQ(multi.out(1).cols, channels);
  for (int j = 0; j < channels; ++j) {
    std::vector<double> column(x.begin() + j * samples,
                               x.begin() + (j + 1) * samples);
    auto one = call("adaptloop", 1,
                    {testhost::column(column), testhost::scalar(0.97),
                     testhost::scalar(1)});
    EXPECT_TRUE(BitsEqual(
        std::vector<double>(multi.out(1).re.begin() + j * samples,
                            multi.out(1).re.begin() + (j + 1) * samples),
        one.out(1).re))
        << "channel " << j;
  }
  // Column one: 1 / 1, 2 / 1, then state 1.5 and 3 / 1.5 = 2. Column two starts again from 1: 4,
  // then 5 / 2.5 = 2 and 6 / 2.25 = 2.667.
  auto worked =
      call("adaptloop_multi", 1,
           {testhost::matrix(3, 2, {1, 2, 3, 4, 5, 6}), testhost::scalar(0.5)});
  EXPECT_TRUE(BitsEqual(worked.out(1).re, {1, 2, 2, 4, 2, 2.6666666666666665}));
}

TEST(AdaptloopMultiGateway, MoreChannelsThanSamplesPrintsBothTextsOnOneLine) {
  const std::string both =
      "More channels than samples?Adaptloop: More channels than samples?";
  struct Case {
    int rows, cols;
    std::string printed;
  };
  // Refusal needs strictly more columns than rows: 3 x 3 is processed, while 0 x 3 is refused
  // although it holds no samples.
  for (const Case& c : {Case{1, 4, both}, Case{0, 3, both}, Case{2, 3, both},
                        Case{3, 3, ""}, Case{5, 0, ""}, Case{0, 0, ""}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols);
    // Filled with 2 so that a processed output cannot be mistaken for the zeros of a refused one.
    std::vector<double> x(static_cast<std::size_t>(c.rows) * c.cols, 2.0);
    auto r = call("adaptloop_multi", 1,
                  {testhost::matrix(c.rows, c.cols, x), testhost::scalar(0.5)});
    ASSERT_FALSE(r.failed) << r.error_message;
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.out(1).rows, c.rows);
    EXPECT_EQ(r.out(1).cols, c.cols);
    if (!c.printed.empty()) {
      // Refused: the loop never ran and the output stays zero.
      EXPECT_TRUE(BitsEqual(r.out(1).re, std::vector<double>(x.size(), 0.0)));
    } else if (!x.empty()) {
      // Processed: from state 1 the first output of a channel is its sample.
      EXPECT_EQ(r.out(1).at(0, c.cols - 1), 2.0);
    }
  }
}

}  // namespace
}  // namespace earstage
