// Every stage through its run functions: a seeded signal split into blocks at
// random (lengths 0 and 1 among them, and for deadtime blocks shorter than
// its window and boundaries inside it), each block's channels split into
// groups at random, run in every form, gives the one-shot kernel's output bit
// for bit. Half the blocks are run in place (a block of the whole matrix, its
// columns a whole signal apart), half on copies of their own.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/adaptloop.h"
#include "kernels/deadtime.h"
#include "kernels/ihcpool.h"
#include "kernels/levelchirp.h"
#include "kernels/logtrack.h"
#include "kernels/phasorfilt.h"
#include "kernels/softsat.h"
#include "tests/support/testing.h"

namespace earstage {
namespace {

using ::earstage::testing::BitsEqual;

// A block of channels [first, first + count): the signal and the outputs
// point at the block's first row of column `first` (phasorfilt: at its first
// sample of the one signal), with columns `stride` apart.
struct Block {
  // Read by the run functions only through the group's own columns; `first` is needed besides by
  // phasorfilt, whose coefficients have to be moved to the group as well.
  const double* signal;
  std::ptrdiff_t samples;
  int first, count;
  double *out1, *out2;
  // A stride of 0 stands for packed columns, `samples` apart, which is how the blocks run on
  // copies are laid out.
  std::ptrdiff_t stride;
};

// What the two tests need to know of a stage. The callables hold their own coefficients, so a
// Stage can be used after its maker returns. For the comparison to mean anything, `start`, `run`
// and `one_shot` must be built from the same parameters.
struct Stage {
  std::string name;
  bool two_outputs = false;
  bool shared_signal = false;  // one signal for every channel
  bool one_channel = false;
  // False where `run` ignores its Form argument; the block-splitting test then makes one pass
  // instead of one for each available form.
  bool forms = true;
  double lo = -1.0, hi = 1.0;  // range of the signal
  int longest_block = 40;
  StateLayout layout{};
  std::function<void(const StateArrays&, int channels)> start;
  // Expects arrays already narrowed to the group by state_channels, so channel 0 of the state is
  // channel `first` of the block.
  std::function<void(Form, const StateArrays&, const Block&)> run;
  // Over the whole signal of `samples` rows and `channels` channels.
  std::function<void(const double*, int samples, int channels, double*,
                     double*)>
      one_shot;
};

// A bank of small random coefficients with leading denominators near 1.
struct Bank {
  int num_len, den_len;
  std::vector<double> br, bi, ar, ai;
  // In the initializers the names num_len and den_len mean the parameters, which hide the members.
  // The four seeds differ, so that no two coefficient arrays repeat each other.
  Bank(int channels, int num_len, int den_len)
      : num_len(num_len),
        den_len(den_len),
        br(testing::noise(num_len * channels, 31)),
        bi(testing::noise(num_len * channels, 32)),
        ar(testing::noise(den_len * channels, 33, -0.2, 0.2)),
        ai(testing::noise(den_len * channels, 34, -0.2, 0.2)) {
    // The leading coefficients of all channels come first in the array, one after the other. With
    // 5 channels ar[0] to ar[4] become 1.00, 1.01, 1.02, 1.03 and 1.04, which keeps them away from
    // zero and distinct.
    for (int c = 0; c < channels; ++c) ar[c] = 1.0 + 0.01 * c;
  }
};

// The bank is shared by the three callables, so the arrays given to phasorfilt_design stay alive
// as long as any of them does.
Stage phasorfilt(int channels, int num_len, int den_len) {
  Stage s;
  s.name = "phasorfilt";
  s.shared_signal = true;
  auto bank = std::make_shared<Bank>(channels, num_len, den_len);
  const PhasorfiltCoeffs k = phasorfilt_design(
      bank->br.data(), bank->bi.data(), bank->num_len, bank->ar.data(),
      bank->ai.data(), bank->den_len, channels);
  s.layout = phasorfilt_state_layout(k);
  s.start = [k, bank](const StateArrays& st, int n) {
    phasorfilt_start(k, st, n);
  };
  s.run = [k, bank](Form f, const StateArrays& st, const Block& b) {
    // The state arrives narrowed to the group, but the coefficients cover the whole bank, so they
    // are moved on by b.first here. Without that, a group starting at channel 5 would be filtered
    // with channel 0's coefficients.
    phasorfilt_run(f, phasorfilt_channels(k, b.first), st, b.signal, b.samples,
                   b.count, b.out1, b.stride);
  };
  s.one_shot = [bank](const double* x, int n, int c, double* y, double*) {
    // Fresh zeroed arrays for each call, so one call leaves nothing behind for the next.
    std::vector<double> sr(bank->num_len + 1), si(sr.size());
    phasorfilt_process(best_form(), x, n, bank->br.data(), bank->bi.data(),
                       bank->num_len, bank->ar.data(), bank->ai.data(),
                       bank->den_len, c, y, sr.data(), si.data());
  };
  return s;
}

// The run takes no form, channel count or stride, hence the one_channel and forms settings. The
// design's 1000.0 and 20000.0 have to match those in one_shot.
Stage levelchirp() {
  Stage s;
  s.name = "levelchirp";
  s.two_outputs = true;
  s.one_channel = true;
  s.forms = false;
  const LevelchirpCoeffs k = levelchirp_design({1000.0}, 20000.0);
  s.layout = levelchirp_state_layout(k);
  s.start = [k](const StateArrays& st, int) { levelchirp_start(k, st); };
  s.run = [k](Form, const StateArrays& st, const Block& b) {
    levelchirp_run(k, st, b.signal, b.samples, b.out1, b.out2);
  };
  s.one_shot = [](const double* x, int n, int, double* y, double* level) {
    levelchirp_process(x, n, 1000.0, 20000.0, y, level);
  };
  return s;
}

// Both variants share layout, start and run, and differ just in how the coefficients are designed
// and in which one-shot kernel they are held against. The rate of 16000.0 must be the same in all
// of these calls.
Stage ihcpool(bool param) {
  Stage s;
  s.name = param ? "ihcpool_param" : "ihcpool";
  s.lo = -50.0;
  s.hi = 2000.0;
  const IhcpoolParams p = {12.5, 80, 900, 20, 1200, 3000, 40};
  const IhcpoolCoeffs k =
      param ? ihcpool_design(p, 16000.0) : ihcpool_fixed_design(16000.0);
  s.layout = ihcpool_state_layout(k);
  s.start = [k](const StateArrays& st, int n) { ihcpool_start(k, st, n); };
  s.run = [k](Form f, const StateArrays& st, const Block& b) {
    ihcpool_run(f, k, st, b.signal, b.samples, b.count, b.out1, b.stride);
  };
  s.one_shot = [param, p](const double* x, int n, int c, double* y, double*) {
    if (param) {
      ihcpool_param_process(best_form(), x, 16000.0, n, c, p, y);
    } else {
      ihcpool_process(best_form(), x, 16000.0, n, c, y);
    }
  };
  return s;
}

Stage adaptloop_multi() {
  Stage s;
  s.name = "adaptloop_multi";
  s.lo = 0.1;
  s.hi = 3.0;
  const AdaptloopCoeffs k = adaptloop_design({0.9});
  s.layout = adaptloop_state_layout(k);
  s.start = [k](const StateArrays& st, int n) { adaptloop_start(k, st, n); };
  s.run = [k](Form f, const StateArrays& st, const Block& b) {
    adaptloop_run(f, k, st, b.signal, b.samples, b.count, b.out1, b.stride);
  };
  s.one_shot = [](const double* x, int n, int c, double* y, double*) {
    adaptloop_multi_process(best_form(), x, n, c, 0.9, y);
  };
  return s;
}

// adaptloop itself: one channel from the caller's state.
Stage adaptloop() {
  // Takes over the layout, run and signal range of the multichannel stage, so the same run
  // function is checked against a second one-shot kernel.
  Stage s = adaptloop_multi();
  s.name = "adaptloop";
  s.one_channel = true;
  // Replaces the inherited start: channel 0's loop state is set to 1.5, the value that one_shot
  // passes to adaptloop_process. The two must be changed together.
  s.start = [](const StateArrays& st, int) {
    st[kAdaptloopLoopState][0] = 1.5;
  };
  s.one_shot = [](const double* x, int n, int, double* y, double*) {
    double final_state;
    adaptloop_process(x, n, 0.9, 1.5, y, &final_state);
  };
  return s;
}

Stage deadtime(double fs) {
  Stage s;
  const DeadtimeCoeffs k = deadtime_design(fs);
  s.name = "deadtime_D" + std::to_string(k.dead);
  s.lo = 0.0;
  s.hi = 0.2;
  // Scales with the window so that blocks fall on both sides of its length: a `dead` of 8 gives
  // lengths up to 19. Even a `dead` of 0 leaves 3, above the lower bound of 2 that block_length
  // draws from.
  s.longest_block = static_cast<int>(2 * k.dead + 3);
  s.layout = deadtime_state_layout(k);
  s.start = [k](const StateArrays& st, int n) { deadtime_start(k, st, n); };
  s.run = [k](Form f, const StateArrays& st, const Block& b) {
    deadtime_run(f, k, st, b.signal, b.samples, b.count, b.out1, b.stride);
  };
  s.one_shot = [fs](const double* x, int n, int c, double* y, double*) {
    deadtime_process(best_form(), x, fs, n, c, y);
  };
  return s;
}

// Both outputs are compared, so the run passes out1 and out2 with one common stride.
Stage logtrack() {
  Stage s;
  s.name = "logtrack";
  s.two_outputs = true;
  s.lo = 0.0;
  s.hi = 1e4;
  const LogtrackCoeffs k = logtrack_design(8000.0);
  s.layout = logtrack_state_layout(k);
  s.start = [k](const StateArrays& st, int n) { logtrack_start(k, st, n); };
  s.run = [k](Form f, const StateArrays& st, const Block& b) {
    logtrack_run(f, k, st, b.signal, b.samples, b.count, b.out1, b.out2,
                 b.stride);
  };
  s.one_shot = [](const double* x, int n, int c, double* y, double* v) {
    logtrack_process(best_form(), x, 8000.0, n, c, y, v);
  };
  return s;
}

Stage softsat() {
  Stage s;
  s.name = "softsat";
  s.forms = false;
  s.lo = -3.0;
  s.hi = 3.0;
  // No fields, so the state takes no doubles and starting it is an empty function; the tests can
  // still treat this stage like the others.
  s.layout = {0, {}};
  s.start = [](const StateArrays&, int) {};
  s.run = [](Form, const StateArrays&, const Block& b) {
    softsat_run(b.signal, b.samples, b.count, b.out1, b.stride);
  };
  s.one_shot = [](const double* x, int n, int c, double* y, double*) {
    softsat_process(x, n, c, y);
  };
  return s;
}

// Puts off building a stage until a test knows its channel count, while the name is at hand
// earlier for naming the test. Of the makers below, those of phasorfilt use the count, because its
// coefficients are given per channel.
struct Maker {
  const char* name;
  std::function<Stage(int channels)> make;
};

const Maker kStages[] = {
    {"phasorfilt", [](int c) { return phasorfilt(c, 5, 4); }},
    {"phasorfilt_without_delay", [](int c) { return phasorfilt(c, 1, 1); }},
    {"phasorfilt_order6", [](int c) { return phasorfilt(c, 7, 7); }},
    {"levelchirp", [](int) { return levelchirp(); }},
    {"ihcpool", [](int) { return ihcpool(false); }},
    {"ihcpool_param", [](int) { return ihcpool(true); }},
    {"adaptloop", [](int) { return adaptloop(); }},
    {"adaptloop_multi", [](int) { return adaptloop_multi(); }},
    {"deadtime_D0", [](int) { return deadtime(999.0); }},
    {"deadtime_D8", [](int) { return deadtime(8000.0); }},
    {"deadtime_D44", [](int) { return deadtime(44100.0); }},
    {"logtrack", [](int) { return logtrack(); }},
    {"softsat", [](int) { return softsat(); }},
};

// Adds nothing to the fixture: each test asks GetParam() for the maker and builds its own stage.
class Stream : public ::testing::TestWithParam<Maker> {};

// Block lengths: a fifth of them 0, a fifth 1, the rest up to the longest.
std::ptrdiff_t block_length(std::mt19937_64& rng, int longest) {
  // Of the ten equally likely picks, 0 and 1 give an empty block, 2 and 3 a single sample, and 4
  // to 9 a length from 2 to `longest`, which must therefore be at least 2.
  const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
  if (pick < 2) return 0;
  if (pick < 4) return 1;
  return std::uniform_int_distribution<int>(2, longest)(rng);
}

TEST_P(Stream, BlocksAndChannelGroupsGiveTheOneShotBitForBit) {
  const int samples = 257;
  for (int channels : {1, 5, 13}) {
    const Stage stage = GetParam().make(channels);
    // A one-channel stage is checked in the first pass alone.
    if (stage.one_channel && channels > 1) continue;
    const std::size_t elements = static_cast<std::size_t>(samples) * channels;
    const std::vector<double> x = testing::noise(
        stage.shared_signal ? samples : static_cast<int>(elements),
        7 + channels, stage.lo, stage.hi);
    std::vector<double> want1(elements), want2(elements);
    // Computed once, before the loop over forms, so each form is held to the same bits and the
    // forms must agree with one another too.
    stage.one_shot(x.data(), samples, channels, want1.data(), want2.data());

    std::vector<Form> forms = {Form::reference, Form::baseline, Form::avx2};
    if (!stage.forms) forms = {best_form()};
    for (Form form : forms) {
      if (!form_available(form)) continue;
      SCOPED_TRACE(::testing::Message() << "channels=" << channels
                                        << " form=" << static_cast<int>(form));
      // Seeded from the channel count and the form, so a failing split comes back on the next run.
      std::mt19937_64 rng(channels * 10 + static_cast<int>(form));
      // Filled with -9 rather than zeros, so that a state value which the start function leaves
      // unset is likely to show in the output.
      std::vector<double> room(state_doubles(stage.layout, channels), -9.0);
      const StateArrays state = state_in(stage.layout, room.data(), channels);
      // Started once over all channels; from here on the groups advance their own parts of these
      // arrays in place, and nothing else carries over from block to block.
      stage.start(state, channels);
      // The fill of -7 makes a sample that no block wrote differ from the expected output.
      std::vector<double> got1(elements, -7.0), got2(elements, -7.0);
      int blocks = 0;
      for (std::ptrdiff_t t0 = 0; t0 < samples; ++blocks) {
        // The last block is cut to what remains: at t0 = 250 a drawn length of 40 becomes 7. A
        // length of 0 leaves t0 where it was, but still counts as a block and so flips in_place.
        const std::ptrdiff_t n = std::min<std::ptrdiff_t>(
            block_length(rng, stage.longest_block), samples - t0);
        const bool in_place = blocks % 2 == 0;
        // A copy of the block's input and room for its outputs, columns n
        // apart.
        const std::ptrdiff_t stride = in_place ? samples : n;
        std::vector<double> in, out1(n * channels), out2(n * channels);
        if (!in_place) {
          if (stage.shared_signal) {
            in.assign(x.begin() + t0, x.begin() + t0 + n);
          } else {
            for (int c = 0; c < channels; ++c) {
              // Columns of x are `samples` apart, but in the copy they follow each other after n
              // values, so channel c's part begins at c * n.
              const auto column = x.begin() + c * samples + t0;
              in.insert(in.end(), column, column + n);
            }
          }
        }
        // The groups are drawn anew for each block, so a channel may be run alone in one block and
        // among up to eight others in the next. The cut to channels - first ends the last group at
        // the last channel.
        for (int first = 0; first < channels;) {
          const int count = std::min(
              channels - first, std::uniform_int_distribution<int>(1, 9)(rng));
          // With a shared signal each group reads the same samples, so only the outputs move with
          // `first`.
          const std::ptrdiff_t column =
              stage.shared_signal ? 0 : first * stride;
          Block b;
          b.signal = (in_place ? x.data() + t0 : in.data()) + column;
          b.samples = n;
          b.first = first;
          b.count = count;
          b.out1 = (in_place ? got1.data() + t0 : out1.data()) + first * stride;
          b.out2 = (in_place ? got2.data() + t0 : out2.data()) + first * stride;
          // The copies are handed over with 0, the packed form, although their columns were placed
          // with n above; both describe the same layout, and so both ways of giving a stride are
          // exercised.
          b.stride = in_place ? samples : 0;
          stage.run(form, state_channels(stage.layout, state, first), b);
          first += count;
        }
        // Brings the packed outputs back to rows t0 to t0 + n - 1 of the whole matrix, so that a
        // single comparison at the end covers both kinds of block.
        if (!in_place) {
          for (int c = 0; c < channels; ++c) {
            std::copy_n(out1.begin() + c * n, n,
                        got1.begin() + c * samples + t0);
            std::copy_n(out2.begin() + c * n, n,
                        got2.begin() + c * samples + t0);
          }
        }
        t0 += n;
      }
      SCOPED_TRACE(::testing::Message() << blocks << " blocks");
      EXPECT_TRUE(BitsEqual(got1, want1));
      if (stage.two_outputs) {
        EXPECT_TRUE(BitsEqual(got2, want2));
      }
    }
  }
}

// Room for a huge array without allocating it: an anonymous mapping whose
// pages are made only when touched.
class Sparse {
 public:
  // MAP_NORESERVE asks the system not to set swap space aside for the mapping. Nine channels at
  // the largest row count come to about 155 GB an array, of which the test touches only the last
  // rows of each column.
  explicit Sparse(std::size_t doubles) : bytes_(doubles * sizeof(double)) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A failed mapping becomes a null pointer, which the test asserts against before use and the
    // destructor skips.
    data_ = p == MAP_FAILED ? nullptr : static_cast<double*>(p);
  }
  ~Sparse() {
    if (data_) munmap(data_, bytes_);
  }
  double* data() const { return data_; }

 private:
  std::size_t bytes_;
  double* data_;
};

// The largest row count that a module takes, with nine channels (a block of
// eight lanes and one more): a block at the end of the range, run in place
// in the matrix (its columns a whole 2147483647 rows apart), gives what the
// same block gives on a copy of its own, and no index overflows (the
// sanitized build checks every one).
TEST_P(Stream, RunsAtTheEndOfTheLargestRowCount) {
  // Held as std::ptrdiff_t so that products such as c * kRows are formed in 64 bits; column 8
  // already starts at element 17179869176, far past the range of int.
  constexpr std::ptrdiff_t kRows = 2147483647, kBlock = 130;
  const Stage stage = GetParam().make(9);
  const int channels = stage.one_channel ? 1 : 9;
  const std::size_t elements = static_cast<std::size_t>(kRows) * channels;
  Sparse signal(stage.shared_signal ? kRows : elements), out1(elements),
      out2(elements);
  ASSERT_TRUE(signal.data() && out1.data() && out2.data());
  // The block covers rows 2147483517 to 2147483646, the last ones of each column.
  const std::ptrdiff_t at = kRows - kBlock;
  const std::vector<double> x = testing::noise(
      static_cast<int>(kBlock * channels), 3, stage.lo, stage.hi);
  const int signal_columns = stage.shared_signal ? 1 : channels;
  for (int c = 0; c < signal_columns; ++c) {
    // Places the same samples that x holds packed, so both runs below see equal input.
    std::copy_n(x.begin() + c * kBlock, kBlock, signal.data() + c * kRows + at);
  }

  for (Form form : {Form::reference, Form::baseline, Form::avx2}) {
    if (!form_available(form)) continue;
    SCOPED_TRACE(::testing::Message() << "form=" << static_cast<int>(form));
    std::vector<double> want1(kBlock * channels), want2(want1.size());
    std::vector<double> room(state_doubles(stage.layout, channels));
    const StateArrays state = state_in(stage.layout, room.data(), channels);
    stage.start(state, channels);
    // The reference run: packed columns, stride 0, from a fresh state.
    stage.run(form, state,
              {x.data(), kBlock, 0, channels, want1.data(), want2.data(), 0});

    // The first run advanced the state in place, so it has to be started again before the second.
    stage.start(state, channels);
    stage.run(form, state,
              {signal.data() + at, kBlock, 0, channels, out1.data() + at,
               out2.data() + at, kRows});
    // Gathers the last kBlock rows of each column into packed order, the layout of want1 and
    // want2.
    std::vector<double> got1, got2;
    for (int c = 0; c < channels; ++c) {
      got1.insert(got1.end(), out1.data() + c * kRows + at,
                  out1.data() + (c + 1) * kRows);
      got2.insert(got2.end(), out2.data() + c * kRows + at,
                  out2.data() + (c + 1) * kRows);
    }
    EXPECT_TRUE(BitsEqual(got1, want1));
    if (stage.two_outputs) {
      EXPECT_TRUE(BitsEqual(got2, want2));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStage, Stream, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<Maker>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores, which a new entry in kStages has to respect.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace earstage
