#include "engine/reduce.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace earstage::engine {
namespace {

// Column-major samples x channels of noise.
std::vector<double> noise(std::int64_t samples, int channels, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> d;
  std::vector<double> x(static_cast<std::size_t>(samples * channels));
  for (double& v : x) v = d(rng);
  return x;
}

// The reduction of the whole signal, written out from its definition.
std::vector<double> whole(const std::vector<double>& x, std::int64_t n, int nc,
                          Reduction r) {
  std::vector<double> out;
  if (r.kind == Reduction::Kind::mean) {
    for (std::int64_t f = 0; (f + 1) * r.length <= n; ++f) {
      for (int c = 0; c < nc; ++c) {
        double s = 0;
        for (std::int64_t i = f * r.length; i < (f + 1) * r.length; ++i)
          s += x[i + c * n];
        out.push_back(s / static_cast<double>(r.length));
      }
    }
  } else {
    for (std::int64_t i = 0; i < n; i += r.length) {
      for (int c = 0; c < nc; ++c) out.push_back(x[i + c * n]);
    }
  }
  return out;
}

bool bits_equal(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), 8 * a.size()) == 0);
}

// Random splits, blocks of 0 and 1 rows among them, with the state carried
// through a fresh reducer now and then (as a resumed run does); channel
// counts that fill whole lane groups, part of one and none.
TEST(Reducer, AnySplitGivesTheReductionOfTheWhole) {
  const std::int64_t n = 1009;
  const Reduction cases[] = {
      {Reduction::Kind::none, 1},  {Reduction::Kind::mean, 1},
      {Reduction::Kind::mean, 44}, {Reduction::Kind::mean, 2000},
      {Reduction::Kind::every, 1}, {Reduction::Kind::every, 7}};
  std::mt19937 rng(3);
  for (const int nc : {1, 3, 11}) {
    const std::vector<double> x = noise(n, nc, 1);
    for (const Reduction& r : cases) {
      const std::vector<double> want = whole(x, n, nc, r);
      EXPECT_EQ(static_cast<std::int64_t>(want.size()), r.rows_after(n) * nc)
          << r.text();
      for (int trial = 0; trial < 20; ++trial) {
        Reducer reducer(r, nc);
        std::vector<double> got;
        for (std::int64_t at = 0; at < n;) {
          const std::int64_t len = std::min<std::int64_t>(
              rng() % 3 == 0 ? rng() % 2 : rng() % 90, n - at);
          // The block as the run part hands it: a column stride larger than its
          // rows.
          const std::int64_t ld = len + 5;
          std::vector<double> block(static_cast<std::size_t>(ld * nc), -1.0);
          for (int c = 0; c < nc; ++c) {
            for (std::int64_t i = 0; i < len; ++i)
              block[i + c * ld] = x[at + i + c * n];
          }
          reducer.push(block.data(), len, ld, &got);
          at += len;
          if (rng() % 10 == 0) {
            Reducer again(r, nc);
            again.set_state(reducer.seen(), reducer.sums());
            reducer = again;
          }
        }
        ASSERT_TRUE(bits_equal(got, want))
            << r.text() << ", " << nc << " channels, trial " << trial;
      }
    }
  }
}

TEST(Reducer, MeanOfAFrameIsItsSumInTimeOrderOverItsLength) {
  // 0.1 + 0.2 + 0.3 in this order is 0.6000000000000001; other orders give 0.6.
  const double x[] = {0.1, 0.2, 0.3};
  Reducer r({Reduction::Kind::mean, 3}, 1);
  std::vector<double> out;
  r.push(x, 3, 3, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], ((0.1 + 0.2) + 0.3) / 3);
}

}  // namespace
}  // namespace earstage::engine
