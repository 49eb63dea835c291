/*
 * Checks the engine bit for bit against a reference that runs each stage's kernel once over the
 * whole signal. The reference, by_modules, walks the bound plan in order and reduces the tapped
 * ports itself, while by_engine feeds the same signal to a Runner piece by piece and collects the
 * rows in memory. Both give a map from tap name to row-major rows, which same_bits compares with
 * no tolerance. The tests vary the chain and how the run is split, carry states over a restart,
 * stop and resume a folder run, and check which options, checkpoints and inputs are refused.
 */
#include "engine/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/call.h"
#include "engine/error.h"
#include "engine/stages.h"
#include "kernels/adaptloop.h"
#include "kernels/deadtime.h"
#include "kernels/ihcpool.h"
#include "kernels/levelchirp.h"
#include "kernels/logtrack.h"
#include "kernels/phasorfilt.h"
#include "kernels/softsat.h"

namespace earstage::engine {
namespace {

// A port's whole signal, column-major (samples x channels).
using Signal = std::vector<double>;

// Every port of `plan` over the whole of `x`, each stage computed by the
// one-shot kernel that its module calls (from its start, over the whole
// signal), and the glue as m-code writes it.
std::map<std::string, Signal> by_modules(const Chain& chain, const Plan& plan,
                                         const Signal& x) {
  const int n = static_cast<int>(x.size());
  const double fs = plan.fs;
  // Each stage's parameters as the chain's text holds them.
  const nlohmann::json text = nlohmann::json::parse(chain.canonical());
  // Indexed as out[stage][output]. The outer vector gets its full size here and never grows, so
  // the references that port() hands out stay valid while later stages fill their own entries.
  std::vector<std::vector<Signal>> out(plan.stages.size());
  // A negative stage index stands for the chain's mono input. Any other must name a stage already
  // computed, since the loop below fills out in plan order.
  auto port = [&](const Port& p) -> const Signal& {
    return p.stage < 0 ? x : out[p.stage][p.output];
  };
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    const BoundStage& b = plan.stages[s];
    const Stage& st = *b.stage;
    // The text is indexed with the plan's own stage number, so both must list the stages in the
    // same order.
    const nlohmann::json& p = text["stages"][s];
    const Signal& in = port(st.input);
    const int c = b.out_channels;
    std::vector<Signal>& y = out[s];
    // Each output of the stage gets n rows for each of its c channels, zeroed. Kernels with two
    // outputs, levelchirp and logtrack, fill y[1] as well.
    y.assign(stage_outputs(st.kind).size(),
             Signal(static_cast<std::size_t>(n) * c));
    // Applies f to every sample of every channel and writes the first output at the same index, so
    // it fits only stages that keep their input's channel count.
    auto each = [&](auto f) {
      for (std::size_t i = 0; i < in.size(); ++i) y[0][i] = f(in[i]);
    };
    // A number of the text, or the rate for "fs".
    auto value = [&](const char* key) {
      return p[key] == "fs" ? fs : p[key].get<double>();
    };
    const std::string kind = stage_name(st.kind);
    if (kind == "phasorfilt") {
      const Coefficients& k = b.coefficients;
      double sre[8], sim[8];
      phasorfilt_process(best_form(), in.data(), n, k.num_re.data(),
                         k.num_im.data(), k.num_len, k.den_re.data(),
                         k.den_im.data(), k.den_len, c, y[0].data(), sre, sim);
    } else if (kind == "levelchirp") {
      // One centre frequency per output channel: the text's, or the bank's
      // channels (the picked one) upstream.
      std::vector<double> fc;
      if (p["fc"] == "bank") {
        // With a picked channel the stage's own fc holds the one frequency needed. Otherwise the
        // list comes from the stage it reads, which therefore has to be a stage and not the mono
        // input.
        fc = b.pick >= 0 ? b.fc : plan.stages[st.input.stage].fc;
      } else if (p["fc"].is_array()) {
        fc = p["fc"].get<std::vector<double>>();
      } else {
        fc = {p["fc"].get<double>()};
      }
      for (int j = 0; j < c; ++j) {
        // A pick reads one input column whatever j is, and without one, output j reads input j.
        // Columns are n samples long, so for pick 2 and n = 1500 the input starts at element 3000.
        const int from = b.pick >= 0 ? b.pick : j;
        levelchirp_process(in.data() + from * n, n, fc[j], fs,
                           y[0].data() + j * n, y[1].data() + j * n);
      }
    } else if (kind == "ihcpool") {
      ihcpool_process(best_form(), in.data(), fs, n, c, y[0].data());
    } else if (kind == "ihcpool_param") {
      const std::vector<double> q = p["params"].get<std::vector<double>>();
      ihcpool_param_process(best_form(), in.data(), fs, n, c,
                            ihcpool_params(q.data()), y[0].data());
    } else if (kind == "adaptloop" || kind == "adaptloop_multi") {
      // Without a coef the text gives a time constant in seconds. A tau of 0.010 at 20000 Hz is
      // 200 samples, so the coefficient is exp(-1/200), about 0.995.
      const double coef = p.contains("coef")
                              ? p["coef"].get<double>()
                              : std::exp(-1 / (p["tau"].get<double>() * fs));
      if (kind == "adaptloop") {
        double last;
        adaptloop_process(in.data(), n, coef, p["state"].get<double>(),
                          y[0].data(), &last);
      } else {
        adaptloop_multi_process(best_form(), in.data(), n, c, coef,
                                y[0].data());
      }
    } else if (kind == "deadtime") {
      deadtime_process(best_form(), in.data(), fs, n, c, y[0].data());
    } else if (kind == "logtrack") {
      logtrack_process(best_form(), in.data(), fs, n, c, y[0].data(),
                       y[1].data());
    } else if (kind == "softsat") {
      softsat_process(in.data(), n, c, y[0].data());
    } else if (kind == "scale") {
      if (p.contains("factor") && p.contains("divisor")) {
        const double f = value("factor"), d = value("divisor");
        // Evaluated left to right, as (v * f) / d. Folding f / d into one constant first would
        // round differently and could change the last bit, which same_bits would report.
        each([&](double v) { return v * f / d; });
      } else if (p.contains("factor")) {
        const double f = value("factor");
        each([&](double v) { return v * f; });
      } else {
        const double d = value("divisor");
        each([&](double v) { return v / d; });
      }
    } else if (kind == "offset") {
      const double v0 = p["value"].get<double>();
      each([&](double v) { return v + v0; });
    } else if (kind == "power") {
      // Octave's x .^ e: whole exponents 2, 3 and -1 multiply and divide.
      const double e = p["exponent"].get<double>();
      // The products are spelled out because std::pow need not round like repeated multiplication;
      // the cube is (v * v) * v. Only other exponents, such as 0.5, go through std::pow.
      each([&](double v) {
        return e == 2    ? v * v
               : e == 3  ? v * v * v
               : e == -1 ? 1 / v
                         : std::pow(v, e);
      });
    } else if (kind == "rectify") {
      const bool full = p["mode"] == "full";
      each([&](double v) { return full ? std::fabs(v) : (v > 0 ? v : 0.0); });
    } else {
      // The failure does not end the loop: the stage's outputs stay at zero and later stages still
      // run on them. A new stage kind needs a branch of its own above.
      ADD_FAILURE() << "no reference for the stage " << kind;
    }
  }
  std::map<std::string, Signal> taps;
  for (const BoundTap& t : plan.taps) {
    // The tap's reduction of the whole signal, row-major, as Octave's
    // mean over the rows of each frame or x(1:k:end, :) gives it.
    const Signal& v = port(t.tap->of);
    const int c = t.channels;
    const std::int64_t len = t.reduction.length;
    Signal rows;
    if (t.reduction.kind == Reduction::Kind::mean) {
      // Only whole frames give a row. With frames of 7 and 1500 samples there are 214 rows from
      // 1498 samples, and the last 2 samples are dropped.
      for (std::int64_t f = 0; (f + 1) * len <= n; ++f) {
        for (int j = 0; j < c; ++j) {
          // The sum runs over time within one channel, then divides once. Another order of
          // addition could round differently, so this order is part of what the engine has to
          // match.
          double sum = 0;
          for (std::int64_t i = f * len; i < (f + 1) * len; ++i)
            sum += v[i + j * n];
          rows.push_back(sum / static_cast<double>(len));
        }
      }
    } else {
      // Keeps rows 0, len, 2 * len and so on: a step of 3 over 1500 samples gives 500 rows, the
      // last from sample 1497. Taps with no reduction come this way too, and need a length of 1 to
      // keep every row.
      for (std::int64_t i = 0; i < n; i += len) {
        for (int j = 0; j < c; ++j) rows.push_back(v[i + j * n]);
      }
    }
    taps[t.tap->name] = rows;
  }
  return taps;
}

// Stricter than == on doubles: 0.0 and -0.0 differ here, while NaNs with the same bits match. The
// sizes are compared first, so memcmp never reads past the shorter signal.
bool same_bits(const Signal& a, const Signal& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The demo's chain (its glue included) with every stage tapped.
const char* kDemo = R"({"earstage_chain": 1,
 "stages": [
  {"stage": "phasorfilt", "id": "bm",
   "bank": {"flow": 100, "fhigh": 8000, "fhigh_fraction": 0.4, "channels": 11, "order": 4}},
  {"stage": "scale", "id": "bm_mpa", "factor": 1000},
  {"stage": "levelchirp", "id": "chirp", "fc": "bank", "channel": {"nearest": 1000}},
  {"stage": "ihcpool", "id": "cleft", "input": "bm_mpa"},
  {"stage": "scale", "divisor": 0.0012953543974203723},
  {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.010},
  {"stage": "scale", "input": "cleft", "factor": 50000, "divisor": "fs"},
  {"stage": "deadtime", "id": "prob"},
  {"stage": "scale", "id": "rate", "factor": "fs"},
  {"stage": "logtrack", "id": "net"},
  {"stage": "scale", "input": "net.adapted", "divisor": 54.598150033144236},
  {"stage": "softsat"}],
 "taps": [{"of": "bm"}, {"of": "chirp"}, {"of": "chirp.level"}, {"of": "cleft"},
          {"name": "cleft_ms", "of": "cleft", "mean": 20}, {"of": "adapted"}, {"of": "rate"},
          {"of": "net"}, {"of": "net.adapted"}, {"name": "squashed", "of": "softsat", "every": 3},
          {"of": "input"}]})";

// Every other stage and glue, two banks, a stage on the mono input between
// them, and levelchirp banks (the centre frequencies upstream, or its own).
const char* kOthers = R"({"earstage_chain": 1,
 "stages": [
  {"stage": "scale", "id": "pa", "factor": 0.05},
  {"stage": "adaptloop", "id": "loop", "coef": 0.99, "state": 0.5, "input": "input"},
  {"stage": "phasorfilt", "id": "two", "input": "pa",
   "b": {"re": [[0.2, 0.1], [0.3, -0.1], [0.1, 0]], "im": [[0, 0.1], [0.05, 0], [0, 0.02]]},
   "a": {"re": [[1, -0.5, 0.1], [1, -0.3, 0], [1, 0.2, 0.05]],
         "im": [[0, 0.2, 0], [0, 0.1, 0.01], [0, 0, 0]]},
   "fc": [500, 1500, 3000]},
  {"stage": "levelchirp", "id": "chirps", "fc": "bank"},
  {"stage": "rectify", "id": "full", "mode": "full"},
  {"stage": "ihcpool_param", "id": "ihc", "params": [4, 250, 1800, 5, 2400, 6000, 60]},
  {"stage": "power", "id": "sq", "exponent": 2, "input": "chirps.level"},
  {"stage": "power", "id": "cube", "exponent": 3, "input": "two"},
  {"stage": "power", "id": "inv", "exponent": -1, "input": "ihc"},
  {"stage": "power", "id": "root", "exponent": 0.5, "input": "ihc"},
  {"stage": "offset", "id": "shift", "value": -0.25, "input": "two"},
  {"stage": "rectify", "id": "half"},
  {"stage": "phasorfilt", "id": "three", "input": "loop", "b": [[1, 0.5], [0.5, 0], [0.25, 0]],
   "a": [[1, -0.9], [1, -0.5], [1, 0]]},
  {"stage": "levelchirp", "id": "one", "fc": 2000, "channel": 2},
  {"stage": "levelchirp", "id": "direct", "fc": 800, "input": "pa"},
  {"stage": "levelchirp", "id": "listed", "fc": [400, 1500, 2500], "input": "two"}],
 "taps": [{"of": "loop"}, {"of": "two"}, {"of": "chirps"}, {"of": "chirps.level"},
          {"of": "full"}, {"of": "ihc"}, {"of": "sq", "mean": 7}, {"of": "cube"},
          {"of": "inv"}, {"of": "root"}, {"of": "half"}, {"of": "three", "every": 5},
          {"of": "one.level"}, {"of": "direct"}, {"of": "listed.level"}]})";

// A 1000 Hz tone in noise whose amplitude goes from 0.3 to 0.9 after a third of the signal; for n
// = 1500 the louder part starts at sample 501. The seed is given by the caller, so a test gets the
// same signal on each run.
Signal test_signal(int n, double fs, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 0.02);
  Signal x(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 0.3 * std::sin(2 * M_PI * 1000 * i / fs) * (i > n / 3 ? 3 : 1) +
           noise(rng);
  }
  return x;
}

// Feeds the signal in pieces of span() samples, the most that one run() takes, and the runner cuts
// these into blocks of o.block. The last piece is whatever remains. Output rows are fetched by the
// tap's index in the plan and filed under its name.
std::map<std::string, Signal> by_engine(const Plan& plan, const Signal& x,
                                        RunOptions o) {
  Runner runner(plan, o);
  MemoryOutput out(plan);
  const std::int64_t n = static_cast<std::int64_t>(x.size());
  for (std::int64_t at = 0; at < n; at += runner.span()) {
    runner.run(x.data() + at, std::min(runner.span(), n - at), out);
  }
  std::map<std::string, Signal> taps;
  for (std::size_t i = 0; i < plan.taps.size(); ++i)
    taps[plan.taps[i].tap->name] = out.rows(i);
  return taps;
}

// The demo's chain with `channels` channels in its bank.
std::string demo_with(int channels) {
  // Replaces the bank's channel count in the text. If kDemo no longer held this exact spelling,
  // find would give npos and replace would throw std::out_of_range, so a changed demo cannot pass
  // unnoticed.
  std::string text = kDemo;
  const std::string from = "\"channels\": 11";
  return text.replace(text.find(from), from.size(),
                      "\"channels\": " + std::to_string(channels));
}

TEST(Runner, EveryTapIsTheModulesOnTheWholeSignalForAnyBlockThreadsAndGroups) {
  struct Split {
    std::int64_t block;
    int threads, group;
  };
  // Few channels on many threads cut the bank's pass into segments of
  // widths 1 to 4 (scale_2 then reads cleft from another segment); one
  // thread keeps it whole; odd widths leave a narrower last group.
  const std::vector<Split> every = {
      {1, 1, 0},    {7, 3, 1}, {64, 4, 3}, {333, 2, 0},  {1500, 1, 16},
      {4096, 8, 2}, {1, 8, 0}, {7, 15, 0}, {100, 15, 0}, {64, 12, 3}};
  // A shorter list for the demo at other bank widths, 1, 16 and 128 channels, where 15 threads
  // meet both fewer and more channels than threads.
  const std::vector<Split> few = {
      {1, 1, 0}, {7, 15, 0}, {256, 15, 0}, {100, 6, 0}};
  struct Case {
    std::string chain;
    double fs;
    int samples;
    // Held by reference, so the lists above must outlive the cases.
    const std::vector<Split>& splits;
  };
  for (const Case& c :
       {Case{kDemo, 20000, 1500, every}, Case{kOthers, 16000, 1500, every},
        Case{demo_with(1), 20000, 1500, few},
        Case{demo_with(16), 20000, 1500, few},
        Case{demo_with(128), 20000, 700, few}}) {
    const Chain chain = parse_chain(c.chain);
    const Plan plan = bind(chain, c.fs);
    const Signal x = test_signal(c.samples, c.fs, 7);
    // Computed once per chain, because the expected rows do not depend on how the run is split.
    const auto want = by_modules(chain, plan, x);
    for (const Split s : c.splits) {
      // Blocks of 1 sample make 1500 blocks of the signal, while a block of 4096 takes all of it
      // as a single partial block. A group of 0 leaves the choice to the runner.
      const auto got = by_engine(plan, x, {s.block, s.threads, s.group});
      for (const auto& [name, rows] : want) {
        EXPECT_TRUE(same_bits(got.at(name), rows))
            << "tap " << name << ", " << plan.stages[0].out_channels
            << " channels, block " << s.block << ", threads " << s.threads
            << ", group " << s.group;
      }
    }
  }
}

// Compares a run handed over at sample 500 with one that never stopped. The second runner has
// another block length, thread count and group size, so the saved states must not depend on how
// the work was split.
TEST(Runner, StatesCarryARunOverARestart) {
  const Chain chain = parse_chain(kDemo);
  const Plan plan = bind(chain, 20000);
  const Signal x = test_signal(900, 20000, 3);
  const auto whole = by_engine(plan, x, {100, 2, 0});
  // 500 samples, the states through a checkpoint's bytes, the rest in a new
  // runner.
  MemoryOutput out(plan);
  Runner first(plan, {100, 2, 0});
  // Five calls of one block each, writing to the same output that the second runner continues, so
  // that out ends up holding all 900 samples' rows.
  for (int at = 0; at < 500; at += 100) first.run(x.data() + at, 100, out);
  Checkpoint saved = first.states();
  // The sample count is set by hand beside the arrays that states() gave, before the checkpoint
  // goes through its byte form and back.
  saved.samples_done = 500;
  const Checkpoint back = Checkpoint::parse(saved.serialize(), "test");
  Runner second(plan, {64, 3, 4});
  second.restore(back);
  // The remaining 400 samples make six pieces of 64 and a last one of 16.
  for (int at = 500; at < 900; at += 64)
    second.run(x.data() + at, std::min(64, 900 - at), out);
  for (std::size_t i = 0; i < plan.taps.size(); ++i) {
    // Only taps with a row for each sample are compared, which leaves out cleft_ms and squashed.
    // The folder test below compares the reduced taps across a resume.
    if (plan.taps[i].reduction.kind != Reduction::Kind::none) continue;
    EXPECT_TRUE(same_bits(out.rows(i), whole.at(plan.taps[i].tap->name)))
        << plan.taps[i].tap->name;
  }
  // A checkpoint without a stage's state, or with one of another size.
  Checkpoint missing;
  // The inner catch looks at the id and at the array named in the message, then rethrows so that
  // EXPECT_THROW sees the exception. If restore accepted the empty checkpoint, nothing would be
  // thrown and the macro would fail.
  EXPECT_THROW(
      {
        try {
          Runner(plan, {}).restore(missing);
        } catch (const Error& e) {
          EXPECT_EQ(e.id(), "earstage_chain:outputDamaged");
          EXPECT_NE(std::string(e.what()).find("stage/bm/delay_re"),
                    std::string::npos)
              << e.what();
          throw;
        }
      },
      Error);
  Checkpoint shorter = saved;
  // The other arrays stay as saved. This one shrinks to a single value, although the demo's bank
  // has 11 channels and a state array has a column for each.
  shorter.set("stage/cleft/store", {1, 1}, {0.0});
  EXPECT_THROW(Runner(plan, {}).restore(shorter), Error);
}

TEST(RunOptions, OptionsOutOfRangeAreRefused) {
  // Each entry has exactly one option out of range and zeros, which mean the default, for the
  // others, so a refusal can only come from that option.
  for (const RunOptions o :
       {RunOptions{-1, 0, 0}, RunOptions{kLongestBlock + 1, 0, 0},
        RunOptions{0, -2, 0}, RunOptions{0, 1025, 0}, RunOptions{0, 0, -1},
        RunOptions{0, 0, 5000}}) {
    try {
      check_options(o);
      ADD_FAILURE() << "accepted block " << o.block << " threads " << o.threads;
    } catch (const Error& e) {
      EXPECT_EQ(e.id(), "earstage_chain:badOption");
    }
  }
}

// A folder run stopped by the hooks, then resumed: the result equals an
// uninterrupted run; progress lines come only once the run is long.
TEST(RunChain, AnInterruptedFolderRunResumesToTheSameTaps) {
  const Chain chain = parse_chain(kDemo);
  const double fs = 20000;
  const Plan plan = bind(chain, fs);
  const int n = 50000;
  const Signal x = test_signal(n, fs, 11);
  const auto want = by_modules(chain, plan, x);
  const std::string dir = ::testing::TempDir() + "/engine_run_test_resume";
  // The folder's name is fixed, so one left by an earlier run of the tests is removed before
  // create makes it anew.
  std::system(("rm -rf '" + dir + "'").c_str());
  std::int64_t stopped = 0;

  struct StopAfter : RunHooks {
    int blocks, seen = 0, lines = 0;
    explicit StopAfter(int b) : blocks(b) {}
    // Counts the calls and answers true once, on call number blocks + 1. With 2, the calls see 0,
    // 1 and 2 and the third one stops the run. With -1 no call matches, since seen starts at 0 and
    // only grows.
    bool interrupted() override { return seen++ == blocks; }
    void progress(double, double, const std::string&, bool) override {
      ++lines;
    }
  };
  // One channel of n frames: neighbouring frames lie 1 element apart, and the channel step n has
  // no second channel to reach. The same source serves both runs and the final resume.
  auto source = memory_source(x.data(), n, 1, 1, n, fs, {});
  {
    // The block scope destroys this output and its runner before the same folder is opened again
    // below.
    auto out = ResultFolder::create(dir, chain, plan, source->info());
    Runner runner(plan, {300, 2, 0});
    StopAfter stop(2);
    const RunStats st = run_chain(runner, *source, *out, stop);
    EXPECT_TRUE(st.interrupted);
    stopped = st.samples_done;
    // The hook is asked once per span, so two refusals to stop let exactly two spans through.
    // These must stay well below n for the interrupt to come before the end.
    EXPECT_EQ(stopped, 2 * runner.span());
    // Holds as long as the two spans take less than the half second before which no progress line
    // is due.
    EXPECT_EQ(stop.lines, 0);
  }
  {
    auto out = ResultFolder::resume(dir, chain, plan, source->info());
    EXPECT_EQ(out->resume_point().samples_done, stopped);
    // Resumes with another block length and thread count, so the folder's commit has to hold at a
    // sample position that is no multiple of the new block.
    Runner runner(plan, {512, 3, 0});
    StopAfter never(-1);
    const RunStats st = run_chain(runner, *source, *out, never);
    EXPECT_FALSE(st.interrupted);
    EXPECT_EQ(st.samples_start, stopped);
    EXPECT_EQ(st.samples_done, n);
    EXPECT_TRUE(out->complete());
  }
  // Reads the finished files back from disk and compares all taps, the reduced ones included, with
  // the reference over the whole signal. A frame or step cut by the interrupt must therefore come
  // out as if there had been none.
  for (const BoundTap& t : plan.taps) {
    const std::string file = dir + "/" + t.tap->name + ".npy";
    const NpyHeader h = read_npy_header(file);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    // ASSERT and not EXPECT, because the reads below cannot go on with a null file.
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(h.data_offset), SEEK_SET);
    // Rows times channels, in the row-major order that by_modules builds, so the file's data can
    // be compared without rearranging.
    Signal rows(static_cast<std::size_t>(h.shape[0] * h.shape[1]));
    EXPECT_EQ(std::fread(rows.data(), sizeof(double), rows.size(), f),
              rows.size());
    std::fclose(f);
    EXPECT_TRUE(same_bits(rows, want.at(t.tap->name))) << t.tap->name;
  }
  // A complete folder resumes to nothing.
  auto out = ResultFolder::resume(dir, chain, plan, source->info());
  Runner runner(plan, {});
  RunHooks quiet;
  EXPECT_TRUE(run_chain(runner, *source, *out, quiet).already_complete);
}

}  // namespace
}  // namespace earstage::engine

namespace earstage::engine {
namespace {

// The first pass over a long input asks for an interrupt as it goes.
TEST(RunChain, AnInterruptWhileTheInputIsFirstReadEndsTheOpening) {
  const std::vector<double> x(1 << 20, 0.5);
  int asked = 0;
  try {
    // The callback answers true on its second call. The count of exactly 2 checked below shows
    // that the input is long enough to be asked about twice and that nothing asks again after a
    // yes.
    memory_source(x.data(), 1 << 20, 1, 1, 1 << 20, 1000, {}, "long",
                  [&] { return ++asked == 2; });
    ADD_FAILURE() << "not interrupted";
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), "earstage_chain:interrupted");
    EXPECT_EQ(asked, 2);
  }
  // The same input with a callback that never says stop must open normally, so the error above
  // comes from the answer and not from the length.
  EXPECT_NO_THROW(memory_source(x.data(), 1 << 20, 1, 1, 1 << 20, 1000, {},
                                "long", [] { return false; }));
}

// A request's outcome and its result folder name the samples by the hash
// that a source opened on its own gives, and a resumed folder is checked
// against it: into memory, a new folder, the folder resumed, and resumed
// with other samples.
TEST(RunChain, ARequestNamesItsSamplesByTheirHash) {
  std::vector<double> x(20000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.25 * std::sin(0.05 * static_cast<double>(i));
  // The expected hash comes from a source opened directly, with the same samples, layout and rate
  // as the request below.
  const std::string want = memory_source(x.data(), 20000, 1, 1, 20000, 8000, {})
                               ->info()
                               .samples_sha256;
  const std::string dir = ::testing::TempDir() + "/engine_run_test_hash";
  std::system(("rm -rf '" + dir + "'").c_str());
  ChainRequest r;
  r.chain = R"({"earstage_chain": 1, "stages": [{"stage": "softsat"}],
               "taps": [{"of": "softsat"}]})";
  r.data = x.data();
  r.frames = 20000;
  r.channels = 1;
  r.frame_stride = 1;
  r.channel_stride = 20000;
  r.rate = 8000;
  // The default hooks never interrupt and ignore progress, so each request runs to its end.
  RunHooks hooks;
  EXPECT_EQ(run_request(r, hooks)->input.samples_sha256, want);
  r.folder = dir;
  EXPECT_EQ(run_request(r, hooks)->input.samples_sha256, want);
  EXPECT_EQ(read_manifest(dir, ManifestReader::resume).input.samples_sha256,
            want);
  r.resume = true;
  // The folder was finished by the request before, so resuming finds it complete once the samples
  // have been matched.
  EXPECT_TRUE(run_request(r, hooks)->stats.already_complete);
  // The request points at x itself, so this edit changes its input. The sample was about -0.033
  // before, so setting it to 0 gives other bytes and another hash. The folder is already complete,
  // yet the resume must still be refused.
  x[123] = 0;
  try {
    run_request(r, hooks);
    ADD_FAILURE() << "other samples resumed";
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), "earstage_chain:outputMismatch");
  }
}

}  // namespace
}  // namespace earstage::engine
