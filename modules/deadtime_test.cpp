#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

TEST(DeadtimeGateway, RunsEveryColumnAndKeepsTheShape) {
  // Two channels at 2000 Hz; the second is the first doubled, from row 1 on.
  auto r = call("deadtime", 1,
                {testhost::matrix(4, 2, {0.5, 0.5, 0.5, 0.5, 0, 1, 1, 1}),
                 testhost::scalar(2000)});
  ASSERT_FALSE(r.failed) << r.error_message;
  EXPECT_EQ(r.out(1).rows, 4);
  EXPECT_EQ(r.out(1).cols, 2);
  EXPECT_TRUE(BitsEqual(r.out(1).re, {0, 0, 0.5, 0.25, 0, 0, 1, 0}));
  EXPECT_EQ(r.printed, "");
}

TEST(DeadtimeGateway, MoreChannelsThanSamplesPrintsAndLeavesZeros) {
  auto r = call("deadtime", 1,
                {testhost::matrix(1, 3, {1, 1, 1}), testhost::scalar(999)});
  ASSERT_FALSE(r.failed) << r.error_message;
  EXPECT_EQ(r.printed, "More channels than samples?");
  EXPECT_EQ(r.out(1).rows, 1);
  EXPECT_TRUE(BitsEqual(r.out(1).re, {0, 0, 0}));

  // The shape check comes first: a rate that would be refused does not hide
  // the message.
  auto infinite =
      call("deadtime", 1,
           {testhost::matrix(1, 3, {1, 1, 1}), testhost::scalar(INFINITY)});
  ASSERT_FALSE(infinite.failed) << infinite.error_message;
  EXPECT_EQ(infinite.printed, "More channels than samples?");
  EXPECT_TRUE(BitsEqual(infinite.out(1).re, {0, 0, 0}));

  // A square matrix passes.
  auto square =
      call("deadtime", 1,
           {testhost::matrix(2, 2, {0.5, 0.5, 1, 1}), testhost::scalar(999)});
  EXPECT_EQ(square.printed, "");
  EXPECT_TRUE(BitsEqual(square.out(1).re, {0.5, 0.25, 1, 0}));
}

TEST(DeadtimeGateway, EmptyAndFullyDeadSignalsGiveZerosQuietly) {
  auto none =
      call("deadtime", 1, {testhost::zeros(5, 0), testhost::scalar(44100)});
  ASSERT_FALSE(none.failed) << none.error_message;
  EXPECT_EQ(none.out(1).rows, 5);
  EXPECT_EQ(none.out(1).cols, 0);
  // Finite rates whose dead time covers every row, up to beyond the int range.
  for (double fs : {3000.0, 1e12, -1e300, std::numeric_limits<double>::max()}) {
    auto r = call("deadtime", 1,
                  {testhost::matrix(3, 1, {1, 1, 1}), testhost::scalar(fs)});
    ASSERT_FALSE(r.failed) << r.error_message;
    EXPECT_EQ(r.printed, "");
    EXPECT_TRUE(BitsEqual(r.out(1).re, {0, 0, 0})) << fs;
  }
}

}  // namespace
}  // namespace earstage
