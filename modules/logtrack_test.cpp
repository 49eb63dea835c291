/*
 * Checks logtrack's output shapes, the constant that silent channels give, and the early return
 * for signals with more channels than samples, comparing values bit for bit through the test host.
 */
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

// Spelled out in full because BitsEqual compares bits, and this rounded difference is not the
// double nearest to -0.01.
const double kSilent = -0.009999999999999981;  // 0.14 - 0.15

TEST(LogtrackGateway, BothOutputsHaveTheSignalsShape) {
  auto r = call(
      "logtrack", 2,
      {testhost::matrix(3, 2, {1, 1, 1, 0, 0, 0}), testhost::scalar(1000)});
  ASSERT_FALSE(r.failed) << r.error_message;
  for (int k : {1, 2}) {
    EXPECT_EQ(r.out(k).rows, 3);
    EXPECT_EQ(r.out(k).cols, 2);
  }
  EXPECT_EQ(r.out(2).re[0], 1.0);
  // Storage is column-major, so elements 3 to 5 are the second, all-zero channel.
  EXPECT_TRUE(
      BitsEqual({r.out(2).re.begin() + 3, r.out(2).re.end()}, {0, 0, 0}));
  EXPECT_TRUE(BitsEqual({r.out(1).re.begin() + 3, r.out(1).re.end()},
                        {kSilent, kSilent, kSilent}));
  EXPECT_EQ(r.printed, "");

  // With one output requested the host has one slot, and output 1 is the same.
  auto one = call(
      "logtrack", 1,
      {testhost::matrix(3, 2, {1, 1, 1, 0, 0, 0}), testhost::scalar(1000)});
  ASSERT_FALSE(one.failed) << one.error_message;
  ASSERT_EQ(one.outputs.size(), 1u);
  EXPECT_TRUE(BitsEqual(one.out(1).re, r.out(1).re));
}

TEST(LogtrackGateway, MoreChannelsThanSamplesPrintsAndLeavesZeros) {
  auto r = call("logtrack", 2,
                {testhost::matrix(1, 2, {1, 1}), testhost::scalar(1000)});
  ASSERT_FALSE(r.failed) << r.error_message;
  EXPECT_EQ(r.printed, "More channels than samples?");
  EXPECT_TRUE(BitsEqual(r.out(1).re, {0, 0}));
  EXPECT_TRUE(BitsEqual(r.out(2).re, {0, 0}));

  // Two channels of two samples pass the guard. Getting kSilent instead of 0 shows that the kernel
  // ran, since the early return leaves zeros.
  auto square =
      call("logtrack", 2,
           {testhost::matrix(2, 2, {0, 0, 0, 0}), testhost::scalar(1000)});
  EXPECT_EQ(square.printed, "");
  EXPECT_TRUE(BitsEqual(square.out(1).re, std::vector<double>(4, kSilent)));
}

}  // namespace
}  // namespace earstage
