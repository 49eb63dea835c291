/*
 * Runs phasorfilt through the test host and compares its outputs bit for bit. Several tests make
 * two calls that must agree, varying the signal's shape, the coefficients' storage, the fourth
 * input or the number of outputs requested; others compare the delay line in output 2 with values
 * worked out by hand. The shared two-channel bank has three numerator and two denominator columns,
 * so its L is 3.
 */
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

// Two channels: a one-pole and an FIR, as complex 2 x 3 rows.
Array numerator() {
  // The lists are column-major, one channel per row: row 1 is 1, 0, 0 and row 2 is 0.5+0.25i,
  // 0.25+1i, -0.5.
  return testhost::complex_matrix(2, 3, {1, 0.5, 0, 0.25, 0, -0.5},
                                  {0, 0.25, 0, 1, 0, 0});
}
Array denominator() {
  // Row 1 is 1, -0.5+0.5i, which gives the first channel its feedback; row 2 is 1, 0, so the
  // second channel has none.
  return testhost::complex_matrix(2, 2, {1, 1, -0.5, 0}, {0, 0, 0.5, 0});
}
const std::vector<double> kSignal = {1, -2, 3, 0.5, 0, 4};

TEST(PhasorfiltGateway, RowColumnAndMatrixSignalsReadTheSameSamples) {
  auto as_column = call(
      "phasorfilt", 2, {numerator(), denominator(), testhost::column(kSignal)});
  auto as_row = call("phasorfilt", 2,
                     {numerator(), denominator(), testhost::row(kSignal)});
  ASSERT_FALSE(as_column.failed) << as_column.error_message;
  EXPECT_EQ(as_column.out(1).rows, 6);
  EXPECT_EQ(as_column.out(1).cols, 2);
  EXPECT_TRUE(BitsEqual(as_row.out(1).re, as_column.out(1).re));
  EXPECT_TRUE(BitsEqual(as_row.out(2).re, as_column.out(2).re));
  EXPECT_TRUE(BitsEqual(as_row.out(2).im, as_column.out(2).im));

  // A 3 x 4 matrix is a signal of its first four samples in storage order.
  std::vector<double> stored = kSignal;
  // Pads the six samples to the 12 elements of a 3 x 4 matrix. Were more than four read as
  // samples, output 1 would have more rows than first_four's.
  stored.resize(12, 99.0);
  auto as_matrix =
      call("phasorfilt", 1,
           {numerator(), denominator(), testhost::matrix(3, 4, stored)});
  auto first_four =
      call("phasorfilt", 1,
           {numerator(), denominator(), testhost::column({1, -2, 3, 0.5})});
  EXPECT_TRUE(BitsEqual(as_matrix.out(1).re, first_four.out(1).re));
}

// The line holds L - 1 past values of w and then two zeros, L + 1 elements in all. With L = 3 and
// the input 1, 0, 0, the two values kept are the zeros, as the leading 1 has already moved out.
TEST(PhasorfiltGateway, OutputTwoIsTheLastChannelsDelayLineThenTwoZeros) {
  auto r = call("phasorfilt", 2,
                {numerator(), denominator(), testhost::column({1, 0, 0})});
  ASSERT_FALSE(r.failed) << r.error_message;
  const Array& state = r.out(2);
  EXPECT_EQ(state.rows, 1);
  EXPECT_EQ(state.cols, 4);  // L + 1 with L = 3
  // The last channel is the FIR 1 + 0.25i z^-1 - 0.5 z^-2 over a = 1: w = x.
  EXPECT_TRUE(BitsEqual(state.re, {0, 0, 0, 0}));
  auto pole = call("phasorfilt", 2,
                   {testhost::complex_matrix(1, 1, {1}, {0}),
                    testhost::complex_matrix(1, 2, {1, -0.5}, {0, -0.5}),
                    testhost::column({1, 0, 0})});
  // w = (0.5 + 0.5i)^t: the last two are 0.5i and (0.5 + 0.5i).
  EXPECT_TRUE(BitsEqual(pole.out(2).re, {0.0, 0.0, 0.0}));
  // Here L is 2, so one past value is kept: (0.5 + 0.5i)^2 = 0.25 - 0.25 + 0.5i = 0.5i, followed
  // by the two zeros.
  EXPECT_TRUE(BitsEqual(pole.out(2).im, {0.5, 0.0, 0.0}));
}

TEST(PhasorfiltGateway, RealCoefficientRowsReadAsZeroImaginaryParts) {
  auto complex_form = call("phasorfilt", 2,
                           {testhost::complex_matrix(1, 2, {1, 0.5}, {0, 0}),
                            testhost::complex_matrix(1, 2, {1, -0.25}, {0, 0}),
                            testhost::column(kSignal)});
  auto real_form =
      call("phasorfilt", 2,
           {testhost::matrix(1, 2, {1, 0.5}),
            testhost::matrix(1, 2, {1, -0.25}), testhost::column(kSignal)});
  ASSERT_FALSE(real_form.failed) << real_form.error_message;
  EXPECT_TRUE(BitsEqual(real_form.out(1).re, complex_form.out(1).re));
  EXPECT_TRUE(BitsEqual(real_form.out(2).re, complex_form.out(2).re));
}

TEST(PhasorfiltGateway,
     FourthInputChangesNothingWithChannelsAndIsReturnedWithout) {
  // Five elements are more than the L = 3 that the module needs; it copies the first three into
  // output 2 before the kernel runs. With channels present the kernel's own delay line replaces
  // them, so both outputs match the call without input 4.
  Array given =
      testhost::complex_matrix(1, 5, {7, 8, 9, 10, 11}, {-1, -2, -3, -4, -5});
  auto plain = call("phasorfilt", 2,
                    {numerator(), denominator(), testhost::column(kSignal)});
  auto seeded =
      call("phasorfilt", 2,
           {numerator(), denominator(), testhost::column(kSignal), given});
  ASSERT_FALSE(seeded.failed) << seeded.error_message;
  EXPECT_TRUE(BitsEqual(seeded.out(1).re, plain.out(1).re));
  EXPECT_TRUE(BitsEqual(seeded.out(2).re, plain.out(2).re));
  EXPECT_TRUE(BitsEqual(seeded.out(2).im, plain.out(2).im));

  // No channel: the first L elements of input 4, then a zero.
  auto none = call("phasorfilt", 2,
                   {testhost::complex_matrix(0, 3, {}, {}),
                    testhost::complex_matrix(0, 2, {}, {}),
                    testhost::column(kSignal), given});
  // L comes from the column counts, max(3, 2) = 3, even though the bank has no rows. No channel
  // overwrites the copied elements, so they come back as given.
  ASSERT_FALSE(none.failed) << none.error_message;
  EXPECT_EQ(none.out(1).rows, 6);
  EXPECT_EQ(none.out(1).cols, 0);
  EXPECT_TRUE(BitsEqual(none.out(2).re, {7, 8, 9, 0}));
  EXPECT_TRUE(BitsEqual(none.out(2).im, {-1, -2, -3, 0}));
}

TEST(PhasorfiltGateway, EmptySignalsGiveNoRows) {
  // The 0 x 5 matrix counts as an empty signal too, despite its five columns. Output 1 keeps one
  // column per channel, and the delay line stays cleared.
  for (const Array& x :
       {testhost::zeros(0, 1), testhost::zeros(1, 0), testhost::zeros(0, 5)}) {
    auto r = call("phasorfilt", 2, {numerator(), denominator(), x});
    ASSERT_FALSE(r.failed) << r.error_message;
    EXPECT_EQ(r.out(1).rows, 0);
    EXPECT_EQ(r.out(1).cols, 2);
    EXPECT_TRUE(BitsEqual(r.out(2).re, {0, 0, 0, 0}));
  }
}

TEST(PhasorfiltGateway, OneRequestedOutputFillsOnlyTheFirstSlot) {
  auto r = call("phasorfilt", 1,
                {numerator(), denominator(), testhost::column(kSignal)});
  ASSERT_FALSE(r.failed) << r.error_message;
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.out(1).rows, 6);
  // Requesting no output still leaves one slot, which must be filled just as when one output is
  // requested.
  auto none = call("phasorfilt", 0,
                   {numerator(), denominator(), testhost::column(kSignal)});
  ASSERT_EQ(none.outputs.size(), 1u);
  EXPECT_TRUE(BitsEqual(none.out(1).re, r.out(1).re));
}

}  // namespace
}  // namespace earstage
