/*
 * Checks softsat's shape rule, including empty matrices, and its values against std::tanh bit for
 * bit.
 */
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

struct Shape {
  int rows, cols, out_rows, out_cols;
};

TEST(SoftsatGateway, ARowBecomesAColumnAndOtherShapesStay) {
  // The rule looks at the row count alone, so the empty 1 x 0 row becomes 0 x 1 while 0 x 3 keeps
  // its shape.
  for (const Shape& s :
       {Shape{1, 4, 4, 1}, Shape{4, 1, 4, 1}, Shape{1, 1, 1, 1},
        Shape{3, 2, 3, 2}, Shape{1, 0, 0, 1}, Shape{0, 3, 0, 3},
        Shape{3, 0, 3, 0}, Shape{0, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << s.rows << " x " << s.cols);
    std::vector<double> values;
    // Values rise from -1 in steps of 0.5 in storage order; a 1 x 4 row holds -1, -0.5, 0, 0.5,
    // and its column must keep that order.
    for (int k = 0; k < s.rows * s.cols; ++k) values.push_back(k * 0.5 - 1.0);
    auto r = call("softsat", 1, {testhost::matrix(s.rows, s.cols, values)});
    ASSERT_FALSE(r.failed) << r.error_message;
    EXPECT_EQ(r.out(1).rows, s.out_rows);
    EXPECT_EQ(r.out(1).cols, s.out_cols);
    std::vector<double> expected;
    for (double v : values) expected.push_back(std::tanh(v));
    EXPECT_TRUE(BitsEqual(r.out(1).re, expected));
    EXPECT_EQ(r.printed, "");
  }
}

TEST(SoftsatGateway, AComplexInputGivesTheTangentOfItsRealPart) {
  // The imaginary parts are nonzero, so letting them into the calculation would change the
  // results.
  auto r = call("softsat", 1,
                {testhost::complex_matrix(1, 3, {0.5, -2, 0}, {9, 9, 9})});
  ASSERT_FALSE(r.failed) << r.error_message;
  EXPECT_FALSE(r.out(1).complex);
  EXPECT_TRUE(BitsEqual(r.out(1).re, {std::tanh(0.5), std::tanh(-2.0), 0.0}));
}

}  // namespace
}  // namespace earstage
