// Every multi-channel stage's one-shot kernel split over threads: 1, 2, 3 and
// 7 threads, with the stage's own blocks and with blocks of a few samples,
// give the reference form's output on one thread bit for bit, on shapes that
// fill no lane group (1 channel, 3, 13, more than a local group), with more
// threads than channels, and with outputs that start as a pattern no stage
// writes, so that an element left unwritten shows; so do the stages' runs
// that continue a state of the caller's. A stopped call says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernels/adaptloop.h"
#include "kernels/deadtime.h"
#include "kernels/ihcpool.h"
#include "kernels/logtrack.h"
#include "kernels/phasorfilt.h"
#include "kernels/softsat.h"
#include "kernels/split.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;

// Bits that no stage writes.
std::vector<double> unwritten(std::size_t n) {
  const std::uint64_t pattern = 0x7FF4DEADBEEF0001ULL;
  double value;
  std::memcpy(&value, &pattern, sizeof value);
  return std::vector<double>(n, value);
}

struct Outputs {
  std::vector<double> y, v;  // output 1, and output 2 where there is one
};

// One stage's one-shot kernel over a samples x channels signal.
struct Stage {
  std::string name;
  std::function<bool(Form, const Work&, const std::vector<double>& x,
                     int samples, int channels, Outputs& out)>
      run;
  double lo, hi;             // the signal's range
  bool two_outputs = false;  // output 2 written as well
};

// An order-4 bank: one row of coefficients per channel, each a little
// different.
struct Bank {
  std::vector<double> br, bi, ar, ai;
  explicit Bank(int channels) {
    for (int k = 0; k < 5; ++k) {
      for (int c = 0; c < channels; ++c) {
        br.push_back(0.01 * (k + 1) + 0.001 * c);
        bi.push_back(0.002 * k);
        ar.push_back(k == 0 ? 1.0 : (k % 2 ? -0.3 : 0.1) / (k + c % 3));
        ai.push_back(k == 0 ? 0.0 : 0.01 * c / (k + 1));
      }
    }
  }
};

std::vector<Stage> stages() {
  return {
      {"phasorfilt",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         const Bank b(c);
         o.v.resize(10);
         return phasorfilt_process(f, x.data(), n, b.br.data(), b.bi.data(), 5,
                                   b.ar.data(), b.ai.data(), 5, c, o.y.data(),
                                   o.v.data(), o.v.data() + 5, w);
       },
       -1, 1, true},
      {"ihcpool",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return ihcpool_process(f, x.data(), 44100, n, c, o.y.data(), w);
       },
       -500, 3000},
      {"ihcpool_param",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return ihcpool_param_process(f, x.data(), 30000, n, c,
                                      {4, 250, 1800, 5, 2400, 6000, 60},
                                      o.y.data(), w);
       },
       -500, 3000},
      {"adaptloop_multi",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return adaptloop_multi_process(f, x.data(), n, c, 0.99, o.y.data(), w);
       },
       0, 2},
      {"deadtime",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return deadtime_process(f, x.data(), 44100, n, c, o.y.data(), w);
       },
       0, 0.05},
      // A dead time of 2 samples, and one too long for a task's room.
      {"deadtime_short",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return deadtime_process(f, x.data(), 2000, n, c, o.y.data(), w);
       },
       0, 0.5},
      {"deadtime_long",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return deadtime_process(f, x.data(), 150000, n, c, o.y.data(), w) &&
                deadtime_process(f, x.data(), 1e7, n, c, o.v.data(), w);
       },
       0, 0.001, true},
      {"logtrack",
       [](Form f, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return logtrack_process(f, x.data(), 44100, n, c, o.y.data(),
                                 o.v.data(), w);
       },
       0, 10, true},
      {"softsat",
       [](Form, const Work& w, const std::vector<double>& x, int n, int c,
          Outputs& o) {
         return softsat_process(x.data(), n, c, o.y.data(), w);
       },
       -3, 3},
  };
}

struct Shape {
  int samples, channels;
};

const Shape kShapes[] = {{1, 1},    {5, 3},    {300, 1},
                         {300, 13}, {257, 67}, {40000, 9}};

bool any_unwritten(const std::vector<double>& v) {
  const std::vector<double> mark = unwritten(1);
  for (double e : v) {
    if (std::memcmp(&e, &mark[0], sizeof e) == 0) return true;
  }
  return false;
}

TEST(Split, EveryThreadCountAndBlockGivesTheReferenceBits) {
  for (const Stage& s : stages()) {
    for (Shape sh : kShapes) {
      const std::size_t n = static_cast<std::size_t>(sh.samples) * sh.channels;
      const std::vector<double> x =
          testing::noise(static_cast<int>(n), 3, s.lo, s.hi);
      Outputs ref{unwritten(n), unwritten(n)};
      ASSERT_TRUE(
          s.run(Form::reference, Work{1}, x, sh.samples, sh.channels, ref));
      ASSERT_FALSE(any_unwritten(ref.y)) << s.name;
      ASSERT_TRUE(!s.two_outputs || !any_unwritten(ref.v)) << s.name;
      for (int threads : {1, 2, 3, 7}) {
        for (std::ptrdiff_t block : {0, 7}) {
          Outputs out{unwritten(n), unwritten(n)};
          const Work work{threads, nullptr, true, block};
          ASSERT_TRUE(
              s.run(best_form(), work, x, sh.samples, sh.channels, out));
          const std::string where =
              s.name + " " + std::to_string(sh.samples) + " x " +
              std::to_string(sh.channels) + ", " + std::to_string(threads) +
              " threads, blocks of " + std::to_string(block);
          EXPECT_TRUE(BitsEqual(out.y, ref.y)) << where;
          EXPECT_TRUE(BitsEqual(out.v, ref.v)) << where << " (output 2)";
        }
      }
    }
  }
}

// A stage's run continuing a state of the caller's: one run on this thread
// (work null) or the split run, from the start when `start` is set.
using Continue = std::function<bool(
    Form, const Work* work, std::vector<double>& state, bool start,
    const double* x, std::ptrdiff_t n, int c, double* y, double* v)>;

struct Continuing {
  std::string name;
  Continue run;
  double lo, hi;
  bool shared_signal = false;  // one signal column for every channel
};

// The state's room, the state over it, and the start when asked.
template <class Coeffs, class Layout, class Start>
StateArrays state_of(const Coeffs& k, Layout layout, Start start,
                     std::vector<double>& room, bool from_start, int c) {
  const StateLayout l = layout(k);
  room.resize(static_cast<std::size_t>(state_doubles(l, c)));
  const StateArrays s = state_in(l, room.data(), c);
  if (from_start) start(k, s, c);
  return s;
}

std::vector<Continuing> continuing() {
  return {
      {"phasorfilt",
       [](Form f, const Work* w, std::vector<double>& room, bool start,
          const double* x, std::ptrdiff_t n, int c, double* y, double*) {
         const Bank b(c);
         const PhasorfiltCoeffs k = phasorfilt_design(
             b.br.data(), b.bi.data(), 5, b.ar.data(), b.ai.data(), 5, c);
         const StateArrays s = state_of(k, phasorfilt_state_layout,
                                        phasorfilt_start, room, start, c);
         if (w == nullptr) return phasorfilt_run(f, k, s, x, n, c, y), true;
         return phasorfilt_run_split(f, k, s, x, n, c, y, *w);
       },
       -1, 1, true},
      {"ihcpool_param",
       [](Form f, const Work* w, std::vector<double>& room, bool start,
          const double* x, std::ptrdiff_t n, int c, double* y, double*) {
         const IhcpoolCoeffs k =
             ihcpool_design({4, 250, 1800, 5, 2400, 6000, 60}, 30000);
         const StateArrays s =
             state_of(k, ihcpool_state_layout, ihcpool_start, room, start, c);
         if (w == nullptr) return ihcpool_run(f, k, s, x, n, c, y), true;
         return ihcpool_run_split(f, k, s, x, n, c, y, *w);
       },
       -500, 3000},
      {"adaptloop_multi",
       [](Form f, const Work* w, std::vector<double>& room, bool start,
          const double* x, std::ptrdiff_t n, int c, double* y, double*) {
         const AdaptloopCoeffs k = adaptloop_design({0.99});
         const StateArrays s = state_of(k, adaptloop_state_layout,
                                        adaptloop_start, room, start, c);
         if (w == nullptr) return adaptloop_run(f, k, s, x, n, c, y), true;
         return adaptloop_run_split(f, k, s, x, n, c, y, *w);
       },
       0, 2},
      // A dead time of 2 samples, and one longer than a task's room.
      {"deadtime_short",
       [](Form f, const Work* w, std::vector<double>& room, bool start,
          const double* x, std::ptrdiff_t n, int c, double* y, double*) {
         const DeadtimeCoeffs k = deadtime_design(2000);
         const StateArrays s =
             state_of(k, deadtime_state_layout, deadtime_start, room, start, c);
         if (w == nullptr) return deadtime_run(f, k, s, x, n, c, y), true;
         return deadtime_run_split(f, k, s, x, n, c, y, *w);
       },
       0, 0.5},
      {"deadtime_long",
       [](Form f, const Work* w, std::vector<double>& room, bool start,
          const double* x, std::ptrdiff_t n, int c, double* y, double*) {
         const DeadtimeCoeffs k = deadtime_design(150000);
         const StateArrays s =
             state_of(k, deadtime_state_layout, deadtime_start, room, start, c);
         if (w == nullptr) return deadtime_run(f, k, s, x, n, c, y), true;
         return deadtime_run_split(f, k, s, x, n, c, y, *w);
       },
       0, 0.001},
      {"logtrack",
       [](Form f, const Work* w, std::vector<double>& room, bool start,
          const double* x, std::ptrdiff_t n, int c, double* y, double* v) {
         const LogtrackCoeffs k = logtrack_design(44100);
         const StateArrays s =
             state_of(k, logtrack_state_layout, logtrack_start, room, start, c);
         if (w == nullptr) return logtrack_run(f, k, s, x, n, c, y, v), true;
         return logtrack_run_split(f, k, s, x, n, c, y, v, *w);
       },
       0, 10},
  };
}

// Rows from .. from + len - 1 of every column of a rows x columns matrix.
std::vector<double> rows_of(const std::vector<double>& m, std::ptrdiff_t rows,
                            int columns, std::ptrdiff_t from,
                            std::ptrdiff_t len) {
  std::vector<double> out;
  for (int j = 0; j < columns; ++j) {
    out.insert(out.end(), m.begin() + j * rows + from,
               m.begin() + j * rows + from + len);
  }
  return out;
}

// A stage's run split over threads, in two pieces that carry the state from
// one to the next, gives the bits of one run on this thread in the reference
// form: every output and the state after it.
TEST(Split, ContinuingRunsGiveTheOneRunsBits) {
  for (const Continuing& s : continuing()) {
    for (Shape sh : kShapes) {
      const std::ptrdiff_t n = sh.samples;
      const int c = sh.channels;
      const std::vector<double> x = testing::noise(
          static_cast<int>(s.shared_signal ? n : n * c), 3, s.lo, s.hi);
      const int cx = s.shared_signal ? 1 : c;
      std::vector<double> ref_state, ref_y = unwritten(n * c),
                                     ref_v = unwritten(n * c);
      ASSERT_TRUE(s.run(Form::reference, nullptr, ref_state, true, x.data(), n,
                        c, ref_y.data(), ref_v.data()));
      for (int threads : {1, 2, 3, 7}) {
        for (std::ptrdiff_t block : {0, 7}) {
          const Work work{threads, nullptr, true, block};
          const std::string where =
              s.name + " " + std::to_string(n) + " x " + std::to_string(c) +
              ", " + std::to_string(threads) + " threads, blocks of " +
              std::to_string(block);
          std::vector<double> state;
          const std::ptrdiff_t first = n / 3;
          for (int part = 0; part < 2; ++part) {
            const std::ptrdiff_t from = part == 0 ? 0 : first;
            const std::ptrdiff_t len = part == 0 ? first : n - first;
            const std::vector<double> piece = rows_of(x, n, cx, from, len);
            std::vector<double> y = unwritten(len * c), v = unwritten(len * c);
            ASSERT_TRUE(s.run(best_form(), &work, state, part == 0,
                              piece.data(), len, c, y.data(), v.data()));
            EXPECT_TRUE(BitsEqual(y, rows_of(ref_y, n, c, from, len))) << where;
            EXPECT_TRUE(BitsEqual(v, rows_of(ref_v, n, c, from, len)))
                << where << " (output 2)";
          }
          EXPECT_TRUE(BitsEqual(state, ref_state)) << where << " (state)";
        }
      }
    }
  }
}

// A stopped call returns false. On the caller's thread alone the question
// comes between blocks, so the second one stops the work before its end;
// with workers the caller asks at least once a call (it may find every task
// taken, and the workers done, on a busy machine), so a first yes stops it.
TEST(Split, AnInterruptStopsEveryStage) {
  static std::atomic<int> questions;
  static std::atomic<int> stop_at;
  const struct { int threads, stop_at; } cases[] = {{1, 2}, {3, 1}};
  for (const auto& c : cases) {
    const Work work{c.threads, [] { return ++questions >= stop_at; }, true, 64};
    stop_at = c.stop_at;
    for (const Stage& s : stages()) {
      questions = 0;
      const int samples = 400000, channels = 24;
      const std::size_t n = static_cast<std::size_t>(samples) * channels;
      const std::vector<double> x =
          testing::noise(static_cast<int>(n), 5, s.lo, s.hi);
      Outputs out{unwritten(n), unwritten(n)};
      EXPECT_FALSE(s.run(best_form(), work, x, samples, channels, out))
          << s.name << " on " << c.threads << " threads";
      EXPECT_GE(questions, c.stop_at)
          << s.name << " on " << c.threads << " threads";
    }
  }
}

// The groups cover every channel once, in whole lane groups but for the
// last, never beyond the task room, and keep every thread given busy.
TEST(Split, GroupsCoverTheChannelsOnce) {
  struct Case {
    int channels, threads;
    std::ptrdiff_t rows;
  };
  for (Form form : {Form::reference, Form::baseline, Form::avx2}) {
    for (Case c : {Case{1, 1, 3}, Case{1, 7, 3}, Case{13, 3, 1},
                   Case{64, 15, 3}, Case{67, 2, 12}, Case{1000, 4, 2},
                   Case{9, 9, 4000}, Case{5, 2, 9000}}) {
      const Split split{1, c.rows};
      const ChannelGroups g =
          channel_groups(form, c.channels, split, c.threads);
      const std::string where = std::to_string(c.channels) + " channels, " +
                                std::to_string(c.threads) + " threads, rows " +
                                std::to_string(c.rows);
      int next = 0;
      for (int i = 0; i < g.tasks; ++i) {
        EXPECT_EQ(g.first(i), next) << where;
        EXPECT_GT(g.count(i), 0) << where;
        EXPECT_LE(g.count(i), kLocalChannels) << where;
        EXPECT_LE(g.count(i) * std::max<std::ptrdiff_t>(c.rows, 1),
                  std::max<std::ptrdiff_t>(kTaskRoom, c.rows))
            << where;
        if (i + 1 < g.tasks) {
          EXPECT_EQ(g.count(i) % g.unit, 0) << where;
        }
        next += g.count(i);
      }
      EXPECT_EQ(next, c.channels) << where;
      EXPECT_GE(g.tasks, std::min(c.threads, g.units)) << where;
    }
  }
}

// Below a stage's measured size a call stays on its thread.
TEST(Split, SmallCallsStayOnTheCallersThread) {
  const Split split{1000, 1};
  EXPECT_EQ(split_threads(split, 999, Work{8}), 1);
  EXPECT_EQ(split_threads(split, 2500, Work{8}), 2);
  EXPECT_EQ(split_threads(split, 1 << 20, Work{8}), 8);
  EXPECT_EQ(split_threads(split, 999, Work{8, nullptr, true}), 8);
}

}  // namespace
}  // namespace earstage
