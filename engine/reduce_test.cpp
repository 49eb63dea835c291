#include "engine/reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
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

// The block as the run part hands it: rows at..at + len - 1 of x, with a
// column stride larger than its rows.
struct Block {
  std::int64_t len, ld;
  std::vector<double> data;
  Block(const std::vector<double>& x, std::int64_t n, int nc, std::int64_t at,
        std::int64_t rows)
      : len(rows), ld(rows + 5), data(static_cast<std::size_t>(ld * nc), -1.0) {
    for (int c = 0; c < nc; ++c) {
      for (std::int64_t i = 0; i < len; ++i)
        data[i + c * ld] = x[at + i + c * n];
    }
  }
};

// Random splits, blocks of 0 and 1 rows among them, with the state carried
// through a fresh reducer now and then (as a resumed run does); channel
// counts that fill whole lane groups, part of one and none. Now and then two
// blocks go through the two-step form instead: their channels reduced in
// groups of random widths in a random order, the second block's group right
// after the first's (as the groups' tasks of blocks in flight run), then both
// appended.
TEST(Reducer, AnySplitGivesTheReductionOfTheWhole) {
  const std::int64_t n = 1009;
  const Reduction cases[] = {
      {Reduction::Kind::none, 1},  {Reduction::Kind::mean, 1},
      {Reduction::Kind::mean, 44}, {Reduction::Kind::mean, 2000},
      {Reduction::Kind::every, 1}, {Reduction::Kind::every, 7}};
  std::mt19937 rng(3);
  auto length = [&](std::int64_t left) {
    return std::min<std::int64_t>(rng() % 3 == 0 ? rng() % 2 : rng() % 90,
                                  left);
  };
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
          if (rng() % 2 == 0) {
            const Block block(x, n, nc, at, length(n - at));
            std::vector<double> cols;
            const std::int64_t rows =
                reducer.push(block.data.data(), block.len, block.ld, &cols);
            const std::size_t end = got.size();
            got.resize(end + static_cast<std::size_t>(rows * nc));
            transpose_rows(cols.data(), rows, rows, nc, got.data() + end);
            at += block.len;
          } else {
            const Block a(x, n, nc, at, length(n - at));
            const Block b(x, n, nc, at + a.len, length(n - at - a.len));
            const std::int64_t start_a = reducer.seen(),
                               start_b = start_a + a.len;
            const std::int64_t na = reducer.rows_out(start_a, a.len),
                               nb = reducer.rows_out(start_b, b.len);
            // Columns a row longer than they need, as the run part's are.
            std::vector<double> cols_a((na + 1) * nc), cols_b((nb + 1) * nc);
            std::vector<std::pair<int, int>> groups;  // first, count
            for (int first = 0; first < nc;) {
              const int count = std::min<int>(1 + rng() % 5, nc - first);
              groups.push_back({first, count});
              first += count;
            }
            std::shuffle(groups.begin(), groups.end(), rng);
            for (const auto& [first, count] : groups) {
              reducer.reduce(a.data.data() + first * a.ld, a.len, a.ld, start_a,
                             first, count, cols_a.data(), na + 1);
              reducer.reduce(b.data.data() + first * b.ld, b.len, b.ld, start_b,
                             first, count, cols_b.data(), nb + 1);
            }
            reducer.advance(a.len);
            reducer.advance(b.len);
            for (const auto& [cols, rows] :
                 {std::pair{&cols_a, na}, std::pair{&cols_b, nb}}) {
              const std::size_t end = got.size();
              got.resize(end + static_cast<std::size_t>(rows * nc));
              transpose_rows(cols->data(), rows, rows + 1, nc,
                             got.data() + end);
            }
            at += a.len + b.len;
          }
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
  ASSERT_EQ(r.push(x, 3, 3, &out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], ((0.1 + 0.2) + 0.3) / 3);
}

TEST(Transpose, EveryValueLandsInItsColumnWithAnyShapeAndStrides) {
  // Shapes around the tiles' edges, rows longer than their values.
  struct Shape {
    std::int64_t rows, cols, in_pad, out_pad;
  };
  for (const Shape s :
       {Shape{0, 5, 0, 0}, Shape{1, 1, 0, 0}, Shape{3, 17, 2, 1},
        Shape{17, 3, 0, 5}, Shape{33, 16, 1, 0}, Shape{16, 64, 0, 0},
        Shape{100, 31, 3, 7}}) {
    const std::int64_t in_ld = s.cols + s.in_pad, out_ld = s.rows + s.out_pad;
    std::vector<double> in(static_cast<std::size_t>(s.rows * in_ld));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<double>(i);
    std::vector<double> out(static_cast<std::size_t>(s.cols * out_ld), -1.0);
    transpose(in.data(), s.rows, s.cols, in_ld, out.data(), out_ld);
    for (std::int64_t c = 0; c < s.cols; ++c) {
      for (std::int64_t r = 0; r < out_ld; ++r) {
        const double want = r < s.rows ? in[r * in_ld + c] : -1.0;
        ASSERT_EQ(out[c * out_ld + r], want)
            << s.rows << " x " << s.cols << " at " << r << ", " << c;
      }
    }
  }
}

}  // namespace
}  // namespace earstage::engine
