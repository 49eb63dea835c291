/*
 * Checks that result folders and in-memory outputs hold the same rows however a run is split into
 * blocks, that a run cut short can be continued to the same files, and that unfit folders are
 * refused with the right identifier. Some tests drive an output directly, pushing seeded noise
 * through run_blocks(); those needing a crash, a second process or a file limit start the test
 * tool through the shell and look at its exit status, its error text and the files left behind.
 * Most folders come from one chain of four taps, whose order the tests index by number. Paths are
 * cleared before use, so a test does not depend on what an earlier run left.
 */
#include "engine/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// Removes whatever an earlier run left at the path and makes only the parent. The folder itself
// stays absent, because create() accepts only an absent or empty one; a test that wants it to
// exist makes it itself.
std::string fresh_dir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "/engine_output_test/" + name;
  std::system(("rm -rf '" + dir + "'").c_str());
  ::mkdir((::testing::TempDir() + "/engine_output_test").c_str(), 0755);
  return dir;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of stopping the test.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Throws when manifest.json is absent or not valid JSON, which fails the calling test.
json manifest(const std::string& dir) {
  return json::parse(bytes_of(dir + "/manifest.json"));
}

// Runs the test tool; returns its exit status.
int tool(const std::string& args) {
  const int status =
      std::system((std::string(EARSTAGE_TESTTOOL) + " " + args).c_str());
  // -1 lies outside the 0 to 255 of an exit status, so a shell ended by a signal matches no
  // expected value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tests rely on this order: tap 0 averages 7 samples a row, tap 1 keeps one in 3, tap 2 ("all")
// keeps every row, and tap 3 is the input itself. A tap without a name takes its "of" text as its
// file name.
const char* kChain = R"({"earstage_chain": 1,
  "stages": [{"stage": "phasorfilt", "b": [[1], [1], [1]], "a": [[1], [1], [1]]},
             {"stage": "logtrack"}],
  "taps": [{"of": "phasorfilt", "mean": 7}, {"of": "logtrack.adapted", "every": 3},
           {"name": "all", "of": "logtrack"}, {"of": "input"}]})";

// The chain file goes beside the folder, not into it, or create() would find the folder not empty.
// The temporary stream closes at the end of its statement, so the text is on file before the tool
// reads it.
std::string write_chain(const std::string& dir, const char* text) {
  const std::string path = dir + ".json";
  std::ofstream(path) << text;
  return path;
}

// Members are initialised from top to bottom, so the order matters: plan is bound from chain, and
// source is made from x's storage. The runs push noise, not x; x only supplies the input
// information that a folder records.
struct Fixture {
  Chain chain = parse_chain(kChain);
  Plan plan = bind(chain, 1000);
  std::vector<double> x = std::vector<double>(2000, 0.5);
  std::unique_ptr<Source> source =
      memory_source(x.data(), 2000, 1, 1, 2000, 1000, {});
};

// Pushes noise for every tap in blocks of the given lengths (the same noise
// whatever the split), committing after each.
void run_blocks(Output& out, const Plan& plan,
                const std::vector<std::int64_t>& lengths) {
  // The fixed seed, and drawing all signals in full before any block is cut, make the noise depend
  // only on the total length. Two runs can be compared only if their lengths add up to the same
  // total.
  std::mt19937_64 rng(11);
  std::int64_t total = 0;
  for (std::int64_t n : lengths) total += n;
  std::vector<std::vector<double>> signals;
  for (const BoundTap& t : plan.taps) {
    std::vector<double> s(static_cast<std::size_t>(total * t.channels));
    for (double& v : s) v = std::normal_distribution<double>()(rng);
    signals.push_back(s);
  }
  std::int64_t at = 0;
  for (std::int64_t n : lengths) {
    for (int t = 0; t < out.tap_count(); ++t) {
      const int nc = plan.taps[t].channels;
      std::vector<double> block(static_cast<std::size_t>(n * nc));
      for (int c = 0; c < nc; ++c) {
        // Turns row-major noise into the column-major block a sink takes. With 3 channels, n = 7
        // and at = 0, row 2 of channel 1 comes from index 2 * 3 + 1 = 7 and goes to 2 + 1 * 7 = 9.
        for (std::int64_t i = 0; i < n; ++i)
          block[i + c * n] = signals[t][(at + i) * nc + c];
      }
      out.tap(t).push({block.data(), n, nc, n});
    }
    // Advanced before the commit, which must be told the samples including this block. Lengths 1,
    // 0, 999, 1000 commit at 1, 1, 1000 and 2000, so an empty block repeats the last count.
    at += n;
    out.commit(at, Checkpoint());
  }
  out.finish(at);
}

TEST(ResultFolder, AnySplitWritesTheSameFilesAsMemoryHolds) {
  Fixture f;
  // The reference: the same noise pushed as a single block.
  MemoryOutput memory(f.plan);
  run_blocks(memory, f.plan, {2000});
  // Each split adds up to 2000. The second cuts the first window of 7 after one sample; the third
  // ends on window edges at 7 and 707, then leaves 3 samples pending at 710, so a window's partial
  // state must carry over between blocks.
  const std::vector<std::vector<std::int64_t>> splits = {
      {2000}, {1, 0, 999, 1000}, {7, 700, 3, 1290}};
  for (std::size_t s = 0; s < splits.size(); ++s) {
    const std::string dir = fresh_dir("split" + std::to_string(s));
    auto out =
        ResultFolder::create(dir, f.chain, f.plan, f.source->info(), {false});
    run_blocks(*out, f.plan, splits[s]);
    const json m = manifest(dir);
    EXPECT_TRUE(m["complete"].get<bool>());
    EXPECT_EQ(m["samples_done"], 2000);
    // Blocks, not commits: the empty one is none.
    EXPECT_EQ(m["blocks_done"], splits[s].size() - (s == 1));
    for (int t = 0; t < 4; ++t) {
      const std::string file = dir + "/" + f.plan.taps[t].tap->name + ".npy";
      const NpyHeader h = read_npy_header(file);
      const std::vector<double>& rows = memory.rows(t);
      EXPECT_EQ(h.shape, (std::vector<std::int64_t>{
                             f.plan.taps[t].reduction.rows_after(2000),
                             f.plan.taps[t].channels}));
      EXPECT_EQ(m["taps"][t]["rows"], h.shape[0]);
      const std::string data = bytes_of(file).substr(h.data_offset);
      // Must hold before the memcmp below, which reads as many bytes as the file's data has. The
      // empty case there avoids passing memcmp a null pointer.
      ASSERT_EQ(data.size(), 8 * rows.size());
      EXPECT_TRUE(data.empty() ||
                  std::memcmp(data.data(), rows.data(), data.size()) == 0)
          << "tap " << t;
    }
  }
}

// A run cut short by a crash, then continued, gives the files of a run that
// never stopped.
// Column by column: every tap's block is the rows' transposition, whatever
// the split (blocks of none and one row among them), pushed whole or reduced
// apart and appended as the run part does; a block is handed over only whole,
// and the order needs the frames.
TEST(MemoryOutput, ColumnsHoldTheRowsColumnByColumnWhateverTheSplit) {
  Fixture f;
  MemoryOutput rows(f.plan);
  run_blocks(rows, f.plan, {2000});
  for (const std::vector<std::int64_t>& split :
       std::vector<std::vector<std::int64_t>>{
           {2000}, {1, 0, 999, 1000}, {7, 700, 3, 1290}}) {
    // The frames must equal the total pushed, since the block's room is made from them.
    MemoryOutput columns(f.plan, 2000, Order::columns);
    run_blocks(columns, f.plan, split);
    for (int t = 0; t < 4; ++t) {
      const int nc = f.plan.taps[t].channels;
      std::int64_t n = 0;
      double* block = columns.release_columns(t, &n);
      ASSERT_EQ(n, f.plan.taps[t].reduction.rows_after(2000));
      std::vector<double> want(static_cast<std::size_t>(n * nc));
      // Lays the reference out as the block should be: row i of channel c at i + c * n.
      transpose(rows.rows(t).data(), n, nc, nc, want.data(), n);
      EXPECT_EQ(std::memcmp(block, want.data(), want.size() * sizeof(double)),
                0)
          << "tap " << t << ", " << split.size() << " blocks";
      // The count must be the one allocated, n * nc, as std::allocator requires.
      std::allocator<double>().deallocate(block, want.size());
    }
  }
  // The run part's two steps for the tap of every row: a block's channels
  // reduced into columns a row longer than they need, then appended. A tap
  // short of its rows is not handed over.
  MemoryOutput columns(f.plan, 2000, Order::columns);
  // This tap reduces nothing, so its block must equal x byte for byte. x therefore uses the
  // released block's layout, column c starting at c * 2000, and its values all differ, so a
  // misplaced row shows.
  Sink& all = columns.tap(2);
  const int nc = all.channels();
  std::vector<double> x(static_cast<std::size_t>(2000 * nc));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.5 * static_cast<double>(i);
  for (const std::int64_t len : {1200, 800}) {
    // 0 for the first block and 1200 for the second: append() moves the reducer on, so it must be
    // read again after each append.
    const std::int64_t at = all.reducer().seen();
    std::vector<double> block(static_cast<std::size_t>(len * nc));
    for (int c = 0; c < nc; ++c) {
      for (std::int64_t i = 0; i < len; ++i)
        block[i + c * len] = x[(at + i) + c * 2000];
    }
    std::vector<double> reduced(static_cast<std::size_t>((len + 1) * nc));
    for (int c = 0; c < nc; ++c) {
      // The input pointer is moved to column c but the output pointer is not: reduce() is given c
      // and finds that column in the buffer itself.
      all.reducer().reduce(block.data() + c * len, len, len, at, c, 1,
                           reduced.data(), len + 1);
    }
    // The stride is len + 1 but only len input rows count; the spare row at the foot of each
    // column must not reach the tap.
    all.append(reduced.data(), len + 1, len);
  }
  std::int64_t n = 0;
  double* block = columns.release_columns(2, &n);
  ASSERT_EQ(n, 2000);
  EXPECT_EQ(std::memcmp(block, x.data(), x.size() * sizeof(double)), 0);
  std::allocator<double>().deallocate(block, x.size());
  // Nothing was pushed to tap 0 of this output, so it has none of its rows.
  EXPECT_THROW(columns.release_columns(0, &n), std::logic_error);
  // Column c starts at c times the row count, which cannot be known without the frames.
  EXPECT_THROW(MemoryOutput(f.plan, 0, Order::columns), std::invalid_argument);
}

TEST(ResultFolder, ACrashedRunContinuesToTheSameFiles) {
  const std::string whole = fresh_dir("whole"), crashed = fresh_dir("crashed");
  const std::string chain = write_chain(whole, kChain);
  const std::string args = " --samples 5000 --block 300 --fs 1000";
  ASSERT_EQ(tool("run " + chain + " " + whole + args), 0);
  // Four blocks of 300 are committed, 1200 samples, before the tool ends itself with status 3.
  // Both folders use the same chain file and arguments, so the crash is the only difference.
  ASSERT_EQ(tool("run " + chain + " " + crashed + args + " --crash-after 4"),
            3);
  const json m = manifest(crashed);
  EXPECT_FALSE(m["complete"].get<bool>());
  EXPECT_EQ(m["samples_done"], 1200);
  // Integer division: 171 means use 1197 samples, and the 3 left over make no row yet.
  EXPECT_EQ(m["taps"][0]["rows"], 1200 / 7);
  // The half block written after the last commit is there, beyond the
  // manifest's rows.
  EXPECT_EQ(bytes_of(crashed + "/input.npy").size(),
            kNpyHeaderBytes + 8 * (1200 + 150));
  ASSERT_EQ(tool("run " + chain + " " + crashed + args + " --resume"), 0);
  for (const char* tap : {"phasorfilt", "logtrack.adapted", "all", "input"}) {
    const std::string file = std::string("/") + tap + ".npy";
    // Whole files are compared, headers included, so the continued run must also end with the same
    // header.
    EXPECT_EQ(bytes_of(crashed + file), bytes_of(whole + file)) << tap;
  }
  const json done = manifest(crashed);
  EXPECT_TRUE(done["complete"].get<bool>());
  // The 4 blocks before the crash and the 13 after it must add up to the uninterrupted count.
  EXPECT_EQ(done["blocks_done"], manifest(whole)["blocks_done"]);
  EXPECT_EQ(done["blocks_done"], 17);  // 5000 samples in blocks of 300
  EXPECT_TRUE(done["checkpoint"].is_null());
  // A complete folder resumes to nothing.
  EXPECT_EQ(tool("run " + chain + " " + crashed + args + " --resume"), 0);
  EXPECT_EQ(bytes_of(crashed + "/all.npy"), bytes_of(whole + "/all.npy"));
}

// Takes the identifier without its "earstage_chain:" prefix and a piece of the message. Only Error
// is caught; an exception of another type leaves the helper and fails the test.
void expect_refusal(const std::function<void()>& f, const std::string& id,
                    const std::string& says) {
  try {
    f();
    ADD_FAILURE() << id << ": accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), "earstage_chain:" + id) << e.what();
    EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
  }
}

TEST(ResultFolder, Refusals) {
  Fixture f;
  const std::string dir = fresh_dir("refusals");
  const std::string chain = write_chain(dir, kChain);
  ASSERT_EQ(tool("run " + chain + " " + dir +
                 " --samples 3000 --fs 1000 --crash-after 1"),
            3);

  std::vector<double> x(3000);
  // Must repeat the samples the tool generates, whole numbers from -50 to 50, or the resume below
  // would be refused for other samples.
  for (int i = 0; i < 3000; ++i) x[i] = static_cast<double>((7 * i) % 101 - 50);
  const InputInfo same =
      memory_source(x.data(), 3000, 1, 1, 3000, 1000, {})->info();
  const Plan plan = bind(f.chain, 1000);
  {
    // The folder is held while a run writes it.
    auto held = ResultFolder::resume(dir, f.chain, plan, same);
    EXPECT_EQ(held->resume_point().samples_done, 1000);
    EXPECT_EQ(held->resume_point().find("stage/logtrack/sum")->values.size(),
              1u);
    const std::string err = dir + ".err";
    // The hold must work between processes: the tool is a separate one, while this test has the
    // folder open. The enclosing scope then lets go of it, so the later refusals are not
    // outputBusy.
    EXPECT_EQ(tool("run " + chain + " " + dir +
                   " --samples 3000 --fs 1000 --resume 2> " + err),
              1);
    EXPECT_NE(bytes_of(err).find("earstage_chain:outputBusy"),
              std::string::npos)
        << bytes_of(err);
  }
  const Chain other =
      parse_chain(R"({"earstage_chain": 1, "stages": [{"stage": "softsat"}],
                                      "taps": [{"of": "softsat"}]})");
  const Plan other_plan = bind(other, 1000);
  expect_refusal([&] { ResultFolder::resume(dir, other, other_plan, same); },
                 "outputMismatch", "made for another chain");
  // One sample changes while length and rate stay the same, so only a check of the contents can
  // tell the inputs apart.
  x[5] += 1;
  const InputInfo changed =
      memory_source(x.data(), 3000, 1, 1, 3000, 1000, {})->info();
  expect_refusal([&] { ResultFolder::resume(dir, f.chain, plan, changed); },
                 "outputMismatch", "other samples");
  expect_refusal([&] { ResultFolder::create(dir, f.chain, plan, same); },
                 "outputExists", "holds a result already");
  const std::string empty = fresh_dir("not_a_result");
  ::mkdir(empty.c_str(), 0755);
  std::ofstream(empty + "/notes.txt") << "mine";
  expect_refusal([&] { ResultFolder::create(empty, f.chain, plan, same); },
                 "outputExists", "holds other files");
  expect_refusal([&] { ResultFolder::resume(empty, f.chain, plan, same); },
                 "notResult", "no manifest.json");
  // The path runs through a regular file, so the system refuses to make the folder, and its own
  // text must reach the message.
  expect_refusal(
      [&] {
        ResultFolder::create(empty + "/notes.txt/sub", f.chain, plan, same);
      },
      "outputFailed", "Not a directory");

  // Damage: a tap shorter than its manifest says; a checkpoint altered.
  const std::string all = bytes_of(dir + "/all.npy");
  // 200 bytes cannot hold the 1000 rows the manifest counts, at 8 bytes or more a row. The file is
  // put back afterwards, so that the next refusal comes from the checkpoint alone.
  std::ofstream(dir + "/all.npy", std::ios::binary) << all.substr(0, 200);
  expect_refusal([&] { ResultFolder::resume(dir, f.chain, plan, same); },
                 "outputDamaged", "all.npy");
  std::ofstream(dir + "/all.npy", std::ios::binary) << all;
  const std::string cp =
      dir + "/" + manifest(dir)["checkpoint"]["file"].get<std::string>();
  std::string bytes = bytes_of(cp);
  // Flipping one bit keeps the file's size, so only its contents give the change away.
  bytes[bytes.size() - 1] ^= 1;
  std::ofstream(cp, std::ios::binary) << bytes;
  expect_refusal([&] { ResultFolder::resume(dir, f.chain, plan, same); },
                 "outputDamaged", "is not the one its manifest names");
}

// Every case of the table of damaged results, on a copy of a complete folder
// or of one cut short by a crash: resume refuses it as damaged and writes
// nothing outside the folder; the readers' check refuses it as the table says.
TEST(ResultFolder, DamagedFoldersAreRefusedWhateverTheySay) {
  const std::string base = fresh_dir("damaged");
  ::mkdir(base.c_str(), 0755);
  const std::string chain = write_chain(base + "/chain", kChain);
  const std::string args = " --samples 5000 --block 400 --fs 1000";
  ASSERT_EQ(tool("run " + chain + " " + base + "/whole" + args), 0);
  ASSERT_EQ(tool("run " + chain + " " + base + "/crashed" + args +
                 " --crash-after 3"),
            3);
  const std::string table =
      std::string(EARSTAGE_ENGINE_TESTS_DIR) + "/damaged_results.json";
  const json cases = json::parse(bytes_of(table));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    SCOPED_TRACE(c["what"].get<std::string>());
    const std::string dir = base + "/case" + std::to_string(i);
    // Each case works on its own copy, so one case's damage cannot reach the next; -a keeps links
    // as links.
    std::system(
        ("cp -a '" + base + "/" + c.value("of", "whole") + "' '" + dir + "'")
            .c_str());
    ASSERT_EQ(tool("damage " + dir + " " + table + " " + std::to_string(i)), 0);
    const std::string outside = dir + ".outside/" + c.value("file", "");
    // Read after the damage is done and before the resume, so a difference later can only come
    // from the resume.
    const std::string before = bytes_of(outside);
    const std::string err = dir + ".err";
    EXPECT_EQ(tool("run " + chain + " " + dir + args + " --resume 2> " + err),
              1);
    EXPECT_NE(bytes_of(err).find("earstage_chain:outputDamaged"),
              std::string::npos)
        << bytes_of(err);
    EXPECT_EQ(bytes_of(outside), before);
    const std::string read = c.value("read", "damaged");
    try {
      read_manifest(dir, ManifestReader::read);
      // Reached only when the reader accepts the folder, which the table must then call "ok". A
      // refusal of an "ok" case fails below instead, as no identifier ends that way.
      EXPECT_EQ(read, "ok");
    } catch (const Error& e) {
      EXPECT_EQ(e.id(), "earstage_read:" + read) << e.what();
    }
  }
}

TEST(ResultFolder, ALinkPlantedAtATemporaryNameIsNotWrittenThrough) {
  const std::string dir = fresh_dir("planted");
  const std::string chain = write_chain(dir, kChain);
  const std::string args = " --samples 3000 --block 400 --fs 1000";
  ASSERT_EQ(tool("run " + chain + " " + dir + args + " --crash-after 2"), 3);
  const std::string victim = dir + ".victim";
  std::ofstream(victim) << "another result's file";
  // Opening this name for writing in the ordinary way would follow the link and overwrite the
  // victim. The resumed run must still complete with the link in its way.
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/manifest.json.tmp").c_str()), 0);
  ASSERT_EQ(tool("run " + chain + " " + dir + args + " --resume"), 0);
  EXPECT_EQ(bytes_of(victim), "another result's file");
  EXPECT_TRUE(manifest(dir)["complete"].get<bool>());
}

// The manifest names each tap's centre frequencies, in tap order.
TEST(ResultFolder, TheManifestCarriesEveryTapsCentreFrequencies) {
  // The taps are listed in another order than the stages, so a manifest in stage order would fail.
  // Channel 2 counts from one: it picks 2000 out of 500 and 2000.
  const Chain chain = parse_chain(R"({"earstage_chain": 1, "stages": [
      {"stage": "phasorfilt", "b": [[1], [1]], "a": [[1], [1]], "fc": [500, 2000]},
      {"stage": "levelchirp", "fc": "bank", "channel": 2}],
      "taps": [{"of": "levelchirp"}, {"of": "input"}, {"of": "phasorfilt"}]})");
  const Plan plan = bind(chain, 8000);
  std::vector<double> x(100, 0.25);
  const auto source = memory_source(x.data(), 100, 1, 1, 100, 8000, {});
  const std::string dir = fresh_dir("fc");
  // The returned folder is let go at once without a run; the first manifest must already carry the
  // frequencies.
  ResultFolder::create(dir, chain, plan, source->info(), {false});
  const json m = manifest(dir);
  EXPECT_EQ(m["taps"][0]["fc"], json::array({2000.0}));
  EXPECT_EQ(m["taps"][1]["fc"], json::array());
  EXPECT_EQ(m["taps"][2]["fc"], json::array({500.0, 2000.0}));
}

// Under a file-size limit (as on a full disk) the run stops with a clear
// error, and the folder still says truthfully how far it got.
TEST(ResultFolder, AFullDiskStopsTheRunAndNothingPartialIsTakenForComplete) {
  const std::string dir = fresh_dir("full");
  const std::string chain = write_chain(dir, kChain);
  const std::string err = dir + ".err";
  // The limit holds only for this shell and the tool it starts. The unit is 512 or 1024 bytes
  // depending on the shell, so a file stops at 65536 bytes at most, while the input tap alone
  // needs 40000 * 8 = 320000.
  const int status = std::system(
      ("ulimit -f 64; " + std::string(EARSTAGE_TESTTOOL) + " run " + chain +
       " " + dir + " --samples 40000 --block 1000 2> " + err)
          .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string message = bytes_of(err);
  EXPECT_NE(message.find("earstage_chain:outputFailed"), std::string::npos)
      << message;
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  const json m = manifest(dir);
  EXPECT_FALSE(m["complete"].get<bool>());
  const std::int64_t done = m["samples_done"];
  EXPECT_GT(done, 0);
  EXPECT_LT(done, 40000);
  for (const json& t : m["taps"]) {
    const std::string file = dir + "/" + t["file"].get<std::string>();
    // At least, not exactly: rows written after the last commit may remain in the file, but the
    // manifest must not count a row that is not there.
    EXPECT_GE(static_cast<std::int64_t>(bytes_of(file).size()),
              kNpyHeaderBytes + 8 * t["rows"].get<std::int64_t>() *
                                    t["channels"].get<std::int64_t>());
  }
}

}  // namespace
}  // namespace earstage::engine
