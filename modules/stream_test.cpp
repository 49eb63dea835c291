// The stream modules through the test host: a signal split into blocks at
// random (lengths 0 and 1 among them, blocks with fewer rows than channels,
// and for deadtime_stream boundaries inside its dead time), each block's call
// taking the state that the one before returned, gives, concatenated, the
// one-shot module's outputs bit for bit. Their refusals are rows of the
// hostile table.
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using namespace ::earstage::testing;

struct StreamCase {
  std::string module;       // the stream module
  std::string whole;        // its one-shot module
  std::vector<Array> head;  // the inputs before the signal
  Array signal;             // a column for the modules of one signal
  std::vector<Array> tail;  // the inputs after it, before the state
  int outputs;              // signal outputs
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.module; }

constexpr int kSamples = 240;

Array noise_matrix(int cols, unsigned seed, double lo, double hi) {
  return testhost::matrix(kSamples, cols, noise(kSamples * cols, seed, lo, hi));
}

std::vector<StreamCase> cases() {
  const Array bank_num = testhost::complex_matrix(
      3, 3, {1, 0.5, 0.25, 0.25, 0.1, -0.5, 0, 0.3, 0.2},
      {0, 0.25, -0.1, 0.4, 0, 0.2, 0.1, 0, -0.3});
  const Array bank_den = testhost::complex_matrix(
      3, 2, {1, 1, 1, -0.5, 0.3, -0.2}, {0, 0, 0, 0.4, 0.5, -0.6});
  const Array column = testhost::column(noise(kSamples, 3));
  const Array fs = testhost::scalar(20000);  // deadtime: 20 samples
  return {
      {"phasorfilt_stream", "phasorfilt", {bank_num, bank_den}, column, {}, 1},
      {"levelchirp_stream",
       "levelchirp",
       {},
       column,
       {testhost::scalar(1500), fs},
       2},
      {"ihcpool_stream", "ihcpool", {}, noise_matrix(3, 5, -30, 3000), {fs}, 1},
      {"ihcpool_param_stream",
       "ihcpool_param",
       {},
       noise_matrix(3, 6, -30, 3000),
       {fs, testhost::row({12.5, 80, 900, 20, 1200, 3000, 40})},
       1},
      {"adaptloop_multi_stream",
       "adaptloop_multi",
       {},
       noise_matrix(3, 7, 0.1, 4),
       {testhost::scalar(0.95)},
       1},
      {"deadtime_stream", "deadtime", {}, noise_matrix(3, 8, 0, 0.2), {fs}, 1},
      {"logtrack_stream", "logtrack", {}, noise_matrix(3, 9, 1, 500), {fs}, 2},
  };
}

// Rows [first, first + count) of a signal.
Array rows_of(const Array& a, int first, int count) {
  Array b = testhost::zeros(count, a.cols);
  for (int j = 0; j < a.cols; ++j) {
    for (int i = 0; i < count; ++i) {
      b.re[i + static_cast<std::size_t>(j) * count] = a.at(first + i, j);
    }
  }
  return b;
}

// The blocks' outputs one below the other, column-major.
std::vector<double> stacked(const std::vector<Array>& blocks, int cols) {
  std::vector<double> out;
  for (int j = 0; j < cols; ++j) {
    for (const Array& b : blocks) {
      for (int i = 0; i < b.rows; ++i) out.push_back(b.at(i, j));
    }
  }
  return out;
}

// The stream module's inputs (or the one-shot's) for a block; a state goes
// after them.
std::vector<Array> inputs(const StreamCase& c, const Array& signal) {
  std::vector<Array> in = c.head;
  in.push_back(signal);
  in.insert(in.end(), c.tail.begin(), c.tail.end());
  return in;
}

// Block lengths that cover the signal: short ones (0 and 1 among them, fewer
// rows than channels, and the first few inside deadtime's dead time of 20
// samples) and longer ones.
std::vector<int> split(unsigned seed) {
  std::mt19937 rng(seed);
  const int lengths[] = {0, 1, 2, 3, 7, 13, 19, 20, 21, 40, 64};
  std::uniform_int_distribution<int> pick(0, std::size(lengths) - 1);
  std::vector<int> blocks;
  for (int left = kSamples; left > 0;) {
    const int n = std::min(left, lengths[pick(rng)]);
    blocks.push_back(n);
    left -= n;
  }
  blocks.push_back(0);
  return blocks;
}

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, BlocksGiveTheWholeBitForBit) {
  const StreamCase& c = GetParam();
  const testhost::Result whole = call(c.whole, c.outputs, inputs(c, c.signal));
  ASSERT_FALSE(whole.failed) << whole.error_message;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::vector<std::vector<Array>> blocks(c.outputs);
    std::optional<Array> state;
    int at = 0;
    for (int n : split(seed)) {
      std::vector<Array> in = inputs(c, rows_of(c.signal, at, n));
      if (state) in.push_back(*state);
      // Two splits go into the case log, which every host replays; the
      // others' calls are the test host's alone (the hosts' own tests split
      // signals of their own).
      const testhost::Result r =
          seed <= 2 ? call(c.module, c.outputs + 1, in)
                    : testhost::call(gateway(c.module), c.outputs + 1, in);
      ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_message;
      EXPECT_TRUE(r.printed.empty()) << r.printed;
      for (int k = 1; k <= c.outputs; ++k) {
        ASSERT_EQ(r.out(k).rows, n);
        blocks[k - 1].push_back(r.out(k));
      }
      state = r.out(c.outputs + 1);
      at += n;
    }
    for (int k = 1; k <= c.outputs; ++k) {
      EXPECT_TRUE(
          BitsEqual(stacked(blocks[k - 1], whole.out(k).cols), whole.out(k).re))
          << "output " << k << ", split " << seed;
    }
  }
}

TEST_P(Stream, ABlockWithoutRowsLeavesTheStateAsItWas) {
  const StreamCase& c = GetParam();
  const testhost::Result first =
      call(c.module, c.outputs + 1, inputs(c, rows_of(c.signal, 0, 5)));
  ASSERT_FALSE(first.failed) << first.error_message;
  const Array& state = first.out(c.outputs + 1);
  std::vector<Array> in = inputs(c, rows_of(c.signal, 0, 0));
  in.push_back(state);
  const testhost::Result r = call(c.module, c.outputs + 1, in);
  ASSERT_FALSE(r.failed) << r.error_message;
  for (int k = 1; k <= c.outputs; ++k) EXPECT_EQ(r.out(k).rows, 0);
  const Array& after = r.out(c.outputs + 1);
  ASSERT_EQ(after.fields.size(), state.fields.size());
  for (std::size_t f = 0; f < state.fields.size(); ++f) {
    EXPECT_EQ(after.fields[f].name, state.fields[f].name);
    EXPECT_EQ(after.fields[f].value.text, state.fields[f].value.text);
    EXPECT_TRUE(BitsEqual(after.fields[f].value.re, state.fields[f].value.re))
        << state.fields[f].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, Stream, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return info.param.module;
                         });

// What a state holds: its stage, what it was made for, and every field in
// its shape, named after the model's quantities.
TEST(StreamState, NamesItsStageWhatItWasMadeForAndItsFields) {
  const Array x = testhost::matrix(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  const testhost::Result r =
      call("deadtime_stream", 2, {x, testhost::scalar(3000)});
  ASSERT_FALSE(r.failed) << r.error_message;
  const Array& st = r.out(2);
  std::vector<std::string> names;
  for (const testhost::Field& f : st.fields) names.push_back(f.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"stage", "channels", "fs", "window",
                                      "window_sum", "lead_in"}));
  EXPECT_EQ(st.field("stage").text, "deadtime_stream");
  EXPECT_EQ(st.field("channels").re, std::vector<double>{2});
  EXPECT_EQ(st.field("fs").re, std::vector<double>{3000});
  // D = 3: the last three outputs of each channel, oldest first (the first
  // three rows are the dead start, which the four rows have passed).
  const Array& window = st.field("window");
  EXPECT_EQ(window.rows, 3);
  EXPECT_EQ(window.cols, 2);
  EXPECT_TRUE(
      BitsEqual(window.re, {0, 0, r.out(1).at(3, 0), 0, 0, r.out(1).at(3, 1)}));
  EXPECT_EQ(st.field("lead_in").re, (std::vector<double>{0, 0}));
}

}  // namespace
}  // namespace earstage
