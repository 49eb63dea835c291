// The thread count through its module, and what every multi-channel module
// does with it: the same bits on any count, an interrupted call that ends in
// the host's interrupt and returns nothing, and a right call after it. The
// calls here go straight to the test host, unrecorded: their answers depend
// on the count and on an interrupt that no replay has.
#include <string>
#include <vector>

#include "kernels/pool.h"
#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

testhost::Result run(const std::string& module, int nlhs,
                     const std::vector<Array>& inputs) {
  return testhost::call(gateway(module), nlhs, inputs);
}

double count_of(const testhost::Result& r) {
  EXPECT_FALSE(r.failed) << r.error_id << ": " << r.error_message;
  return r.failed ? -1 : r.out(1).re[0];
}

TEST(ThreadsGateway, ReadsSetsAndRestores) {
  const double start = count_of(run("earstage_threads", 1, {}));
  EXPECT_EQ(start, default_thread_count());
  EXPECT_EQ(count_of(run("earstage_threads", 1, {testhost::scalar(3)})), start);
  EXPECT_EQ(count_of(run("earstage_threads", 0, {})), 3);
  EXPECT_EQ(thread_count(), 3);
  EXPECT_EQ(count_of(run("earstage_threads", 1, {testhost::scalar(0)})), 3);
  EXPECT_EQ(count_of(run("earstage_threads", 1, {})), start);
}

// A computing call of every multi-channel module and stream module, large
// enough for several blocks and threads.
std::vector<std::pair<std::string, std::vector<Array>>> long_calls() {
  const int rows = 70000, cols = 13;
  const std::vector<double> x = noise(rows * cols, 11, 0.0, 2.0);
  const Array m = testhost::matrix(rows, cols, x);
  const Array v =
      testhost::column(std::vector<double>(x.begin(), x.begin() + rows));
  const Array num =
      testhost::complex_matrix(cols, 2, std::vector<double>(2 * cols, 0.5),
                               std::vector<double>(2 * cols, 0.1));
  const Array den =
      testhost::complex_matrix(cols, 2, std::vector<double>(2 * cols, 1.0),
                               std::vector<double>(2 * cols, 0.0));
  return {{"phasorfilt", {num, den, v}},
          {"ihcpool", {m, testhost::scalar(44100)}},
          {"ihcpool_param", {m, testhost::scalar(44100)}},
          {"adaptloop_multi", {m, testhost::scalar(0.99)}},
          {"deadtime", {m, testhost::scalar(44100)}},
          {"logtrack", {m, testhost::scalar(44100)}},
          {"softsat", {m}},
          // The stream forms, from their start.
          {"phasorfilt_stream", {num, den, v}},
          {"ihcpool_stream", {m, testhost::scalar(44100)}},
          {"ihcpool_param_stream", {m, testhost::scalar(44100)}},
          {"adaptloop_multi_stream", {m, testhost::scalar(0.99)}},
          {"deadtime_stream", {m, testhost::scalar(44100)}},
          {"logtrack_stream", {m, testhost::scalar(44100)}}};
}

TEST(ThreadsGateway, EveryCountGivesTheSameBits) {
  for (const auto& [module, inputs] : long_calls()) {
    testhost::Result one;
    {
      ThreadScope scope(1);
      one = run(module, 2, inputs);
    }
    ASSERT_FALSE(one.failed) << module << ": " << one.error_message;
    for (int n : {2, 3, 7}) {
      ThreadScope scope(n);
      const testhost::Result r = run(module, 2, inputs);
      ASSERT_FALSE(r.failed) << module << ": " << r.error_message;
      for (int k = 1; k <= 2; ++k) {
        if (!one.outputs[k - 1]) continue;
        EXPECT_TRUE(BitsEqual(r.out(k).re, one.out(k).re))
            << module << ", " << n << " threads";
      }
    }
  }
}

TEST(ThreadsGateway, AnInterruptedCallReturnsNothingAndTheNextIsRight) {
  ThreadScope scope(3);
  for (const auto& [module, inputs] : long_calls()) {
    const testhost::Result before = run(module, 1, inputs);
    ASSERT_FALSE(before.failed) << module;
    testhost::set_interrupt(1);
    const testhost::Result stopped = run(module, 1, inputs);
    EXPECT_GE(testhost::interrupt_questions(), 1) << module;
    testhost::set_interrupt(0);
    EXPECT_TRUE(stopped.failed) << module;
    EXPECT_EQ(stopped.error_id, "testhost:interrupted") << module;
    EXPECT_FALSE(stopped.outputs[0].has_value()) << module;
    const testhost::Result after = run(module, 1, inputs);
    ASSERT_FALSE(after.failed) << module;
    EXPECT_TRUE(BitsEqual(after.out(1).re, before.out(1).re)) << module;
  }
}

}  // namespace
}  // namespace earstage
