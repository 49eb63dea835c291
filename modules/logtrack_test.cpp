#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gateways.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;
using ::earstage::testing::call;
using ::earstage::testing::Refusal;
using ::earstage::testing::RefusalName;
using ::earstage::testing::Refuses;
using testhost::ClassId;

const double kSilent = -0.009999999999999981;  // 0.14 - 0.15

TEST(LogtrackGateway, BothOutputsHaveTheSignalsShape) {
  auto r = call("logtrack", 2, {testhost::matrix(3, 2, {1, 1, 1, 0, 0, 0}), testhost::scalar(1000)});
  ASSERT_FALSE(r.failed) << r.error_message;
  for (int k : {1, 2}) {
    EXPECT_EQ(r.out(k).rows, 3);
    EXPECT_EQ(r.out(k).cols, 2);
  }
  EXPECT_EQ(r.out(2).re[0], 1.0);
  EXPECT_TRUE(BitsEqual({r.out(2).re.begin() + 3, r.out(2).re.end()}, {0, 0, 0}));
  EXPECT_TRUE(BitsEqual({r.out(1).re.begin() + 3, r.out(1).re.end()},
                        {kSilent, kSilent, kSilent}));
  EXPECT_EQ(r.printed, "");

  // With one output requested the host has one slot, and output 1 is the same.
  auto one = call("logtrack", 1, {testhost::matrix(3, 2, {1, 1, 1, 0, 0, 0}), testhost::scalar(1000)});
  ASSERT_FALSE(one.failed) << one.error_message;
  ASSERT_EQ(one.outputs.size(), 1u);
  EXPECT_TRUE(BitsEqual(one.out(1).re, r.out(1).re));
}

TEST(LogtrackGateway, MoreChannelsThanSamplesPrintsAndLeavesZeros) {
  auto r = call("logtrack", 2, {testhost::matrix(1, 2, {1, 1}), testhost::scalar(1000)});
  ASSERT_FALSE(r.failed) << r.error_message;
  EXPECT_EQ(r.printed, "More channels than samples?");
  EXPECT_TRUE(BitsEqual(r.out(1).re, {0, 0}));
  EXPECT_TRUE(BitsEqual(r.out(2).re, {0, 0}));

  auto square = call("logtrack", 2, {testhost::matrix(2, 2, {0, 0, 0, 0}), testhost::scalar(1000)});
  EXPECT_EQ(square.printed, "");
  EXPECT_TRUE(BitsEqual(square.out(1).re, std::vector<double>(4, kSilent)));
}

class LogtrackRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LogtrackRefusal, EndsInAnErrorWithItsIdentifier) {
  EXPECT_TRUE(Refuses(GetParam(), 2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogtrackRefusal,
    ::testing::Values(
        Refusal{"NoInputs", "logtrack", {}, "logtrack:notEnoughInputs", "needs 2 inputs; got 0"},
        Refusal{"NoRate", "logtrack", {testhost::column({1, 2})}, "logtrack:notEnoughInputs", "got 1"},
        Refusal{"Int32Signal", "logtrack", {testhost::of_class(ClassId::Int32, 4, 1), testhost::scalar(1000)},
                "logtrack:inputNotDouble", "input 1 must be a double array, not int32"},
        Refusal{"SparseSignal", "logtrack", {testhost::sparse(4, 1), testhost::scalar(1000)},
                "logtrack:inputSparse", "input 1 must be a full array"}),
    RefusalName);

}  // namespace
}  // namespace earstage
