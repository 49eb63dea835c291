// The buffer host on its own, with small entry points of the tests' own: what
// a gateway sees of the caller's inputs, what the caller gets back, and that
// every block is released (the sanitized build checks for leaks and stray
// reads).
#include "hosts/python/bufferhost.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace bufferhost = earstage::bufferhost;

namespace {

// Borrows the vector's memory, so values must outlive the call that uses the input. The shape is
// taken on trust: rows * cols has to equal values.size().
bufferhost::Input double_input(const std::vector<double>& values, int rows,
                               int cols) {
  bufferhost::Input in;
  in.rows = rows;
  in.cols = cols;
  in.count = values.size();
  in.re = values.data();
  in.first = values.empty() ? 0.0 : values[0];
  return in;
}

// Output 1: input 1 doubled; output 2: 1 x 1 holding the scalar of input 2;
// a third array that no slot receives; scratch on the way.
void doubling(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The error call does not return, which protects the reads of prhs[0] and prhs[1] below.
  if (nrhs < 2)
    mexErrMsgIdAndTxt("test:notEnoughInputs", "needs %d, got %d", 2, nrhs);
  const int rows = mxGetM(prhs[0]);
  const int cols = mxGetN(prhs[0]);
  // 32 bytes, room for four doubles, hence the k % 4 below. Adding the scratch to the result would
  // expose a block that was not zeroed.
  double* scratch = static_cast<double*>(mxCalloc(8, 4));
  mxArray* y = mxCreateDoubleMatrix(rows, cols, mxREAL);
  const double* x = mxGetPr(prhs[0]);
  for (int k = 0; k < rows * cols; ++k)
    mxGetPr(y)[k] = 2 * x[k] + scratch[k % 4];
  plhs[0] = y;
  mxArray* s = mxCreateDoubleMatrix(1, 1, mxCOMPLEX);
  mxGetPr(s)[0] = mxGetScalar(prhs[1]);
  mxGetPi(s)[0] = -1.0;
  plhs[1] = s;
  mxCreateDoubleMatrix(3, 3, mxREAL);  // never placed
  mexPrintf("%s %d", "done", rows);
}

// Allocates, prints, then ends the call with an error.
void failing(int, mxArray* plhs[], int, const mxArray*[]) {
  // The slot is filled before the error, so the tests can check that a placed output is still
  // discarded.
  plhs[0] = mxCreateDoubleMatrix(4, 4, mxREAL);
  mxCalloc(8, 100);
  mexPrintf("before ");
  mexErrMsgIdAndTxt("test:refused", "input %d is %s", 1, "wrong");
}

void classes(int, mxArray* plhs[], int, const mxArray* prhs[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 6, mxREAL);
  double* out = mxGetPr(plhs[0]);
  // The order here must match the expected lists in ReportsClassKindShapeAsGiven; each bool is
  // stored as 1 or 0.
  out[0] = mxIsDouble(prhs[0]);
  out[1] = mxIsNumeric(prhs[0]);
  out[2] = mxIsLogical(prhs[0]);
  out[3] = mxIsChar(prhs[0]);
  out[4] = mxIsSparse(prhs[0]);
  out[5] = mxGetM(prhs[0]);
  // The class name travels back as console text because the output holds only doubles.
  mexPrintf("%s", mxGetClassName(prhs[0]));
}

TEST(BufferHost, HandsOverPlacedOutputsAndReleasesTheRest) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6};
  const std::vector<double> s = {7.5};
  bufferhost::Result r = bufferhost::call(
      doubling, 2, {double_input(x, 3, 2), double_input(s, 1, 1)});
  ASSERT_FALSE(r.failed) << r.error_id;
  ASSERT_EQ(r.outputs.size(), 2u);
  const bufferhost::Output& y = *r.outputs[0];
  EXPECT_EQ(y.rows, 3);
  EXPECT_EQ(y.cols, 2);
  EXPECT_EQ(y.im, nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(y.re[k], 2 * x[k]);
  EXPECT_EQ(r.outputs[1]->re[0], 7.5);
  EXPECT_EQ(r.outputs[1]->im[0], -1.0);
  // The 3 is the row count of the first input.
  EXPECT_EQ(r.printed, "done 3");
}

TEST(BufferHost, RoomForOneSlotWhenNoneIsRequested) {
  const std::vector<double> x = {1};
  // The entry writes plhs[0] although no output was requested, so the host must provide that slot;
  // it is still counted after the failure.
  bufferhost::Result r = bufferhost::call(failing, 0, {double_input(x, 1, 1)});
  EXPECT_EQ(r.outputs.size(), 1u);
}

TEST(BufferHost, ErrorEndsTheCallAndKeepsItsText) {
  // No inputs are needed, as this entry does not look at them.
  bufferhost::Result r = bufferhost::call(failing, 1, {});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error_id, "test:refused");
  EXPECT_EQ(r.error_message, "input 1 is wrong");
  // Text printed before the error survives, unlike the outputs.
  EXPECT_EQ(r.printed, "before ");
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0], nullptr);
  // With no inputs at all, the entry stops at its own count check before touching prhs.
  r = bufferhost::call(doubling, 1, {});
  EXPECT_EQ(r.error_message, "needs 2, got 0");
}

TEST(BufferHost, ReportsClassKindShapeAsGiven) {
  struct Case {
    const char* name;
    bufferhost::Kind kind;
    bool sparse;
    long long rows;
    std::vector<double> expected;  // double, numeric, logical, char, sparse, M
  };
  const std::vector<Case> cases = {
      {"double", bufferhost::Kind::Numeric, false, 2, {1, 1, 0, 0, 0, 2}},
      {"double", bufferhost::Kind::Numeric, true, 2, {1, 1, 0, 0, 1, 2}},
      {"int16", bufferhost::Kind::Numeric, false, 2, {0, 1, 0, 0, 0, 2}},
      {"bool", bufferhost::Kind::Logical, false, 2, {0, 0, 1, 0, 0, 2}},
      {"char", bufferhost::Kind::Char, false, 2, {0, 0, 0, 1, 0, 2}},
      {"object", bufferhost::Kind::Other, false, 2, {0, 0, 0, 0, 0, 2}},
      // A dimension beyond int reads as -1, which the gateways refuse.
      {"double",
       bufferhost::Kind::Numeric,
       false,
       1LL << 31,
       {1, 1, 0, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    // The planes stay null and count stays 0, which works because the entry asks only about class
    // and shape.
    bufferhost::Input in;
    in.class_name = c.name;
    in.kind = c.kind;
    in.sparse = c.sparse;
    in.rows = c.rows;
    in.cols = 1;
    bufferhost::Result r = bufferhost::call(classes, 1, {in});
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(
        std::vector<double>(r.outputs[0]->re.get(), r.outputs[0]->re.get() + 6),
        c.expected)
        << c.name;
    EXPECT_EQ(r.printed, c.name);
  }
}

TEST(BufferHost, ThreadsKeepTheirOwnCalls) {
  std::vector<std::thread> threads;
  // Ints instead of bools: vector<bool> packs its elements into shared words, so threads writing
  // neighbouring results would race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it, while ok is shared, with each thread
    // writing only its own element.
    threads.emplace_back([t, &ok] {
      const std::vector<double> x(1000, t);
      const std::vector<double> s = {static_cast<double>(t)};
      bool all = true;
      for (int i = 0; i < 50; ++i) {
        bufferhost::Result r = bufferhost::call(
            doubling, 2, {double_input(x, 1000, 1), double_input(s, 1, 1)});
        // Values differ by thread, so a mix-up shows: thread 3 expects 6 in the last element and 3
        // as the scalar. The failure test comes first, since a failed call has null outputs that
        // must not be dereferenced.
        all = all && !r.failed && r.outputs[0]->re[999] == 2.0 * t &&
              r.outputs[1]->re[0] == t && r.printed == "done 1000";
        // A failed call between good ones would reveal state left behind, for instance "before "
        // appearing in the next printed text.
        bufferhost::call(failing, 1, {});
      }
      ok[t] = all ? 1 : 0;
    });
  }
  // Joining first makes the results complete and visible to this thread before they are read.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
