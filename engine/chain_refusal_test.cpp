// The chain's refusal table (chain_refusals.json), which the Octave and the
// Python tests replay through earstage_chain and earstage.Chain: every case
// through the engine's request, with its identifier and its message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/call.h"
#include "engine/error.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

std::string with_dir(std::string text, const std::string& dir) {
  // The search starts again from the front after each replacement, so dir must not itself hold
  // {dir}, or the loop would not end.
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
    text.replace(at, 5, dir);
  return text;
}

TEST(ChainRefusals, EveryCaseOfTheTable) {
  std::ifstream in(EARSTAGE_ENGINE_TESTS_DIR "/chain_refusals.json");
  const json table = json::parse(in);
  const std::string dir = ::testing::TempDir() + "/engine_chain_refusals";
  // The folder is removed first so that files left by an earlier run cannot change a case's
  // outcome. The && makes a failed removal stop the test here too.
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && " + EARSTAGE_TESTTOOL +
                         " refusal-files '" + dir + "'")
                            .c_str()),
            0);
  // A table that parses but has lost its cases would otherwise let the loop below pass without
  // testing anything.
  ASSERT_GT(table["cases"].size(), 20u);
  for (const json& c : table["cases"]) {
    const std::string name = c["name"];
    ChainRequest r;
    r.chain = with_dir(c["chain"], dir);
    const json& input = c["input"];
    // Declared outside the branch because r.data only points into it: x must live until
    // run_request returns.
    std::vector<double> x;
    if (input.contains("file")) {
      r.from_file = true;
      r.file = with_dir(input["file"], dir);
    } else {
      // The table's signal: 0.25 sin (0.05 i), i = 0, 1, ...
      x.resize(input["samples"].get<std::size_t>());
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.25 * std::sin(0.05 * static_cast<double>(i));
      r.data = x.data();
      r.frames = static_cast<std::int64_t>(x.size());
      r.channels = 1;
      // One column of samples: neighbouring frames are one double apart, and a further channel
      // would begin r.frames doubles on.
      r.frame_stride = 1;
      r.channel_stride = r.frames;
      r.rate = input["fs"];
    }
    const json& o = c["options"];
    if (o.contains("block")) r.options.block = o["block"];
    if (o.contains("threads")) r.options.threads = o["threads"];
    if (o.contains("folder")) r.folder = with_dir(o["folder"], dir);
    if (o.contains("resume")) r.resume = o["resume"];
    RunHooks hooks;
    try {
      run_request(r, hooks);
      ADD_FAILURE() << name << ": not refused";
    } catch (const Error& e) {
      // Both are compared whole, the message after the folder is put in for {dir}, so rewording a
      // message means changing the table as well.
      EXPECT_EQ(e.id(), c["id"].get<std::string>()) << name;
      EXPECT_EQ(e.what(), with_dir(c["message"], dir)) << name;
    }
  }
}

}  // namespace
}  // namespace earstage::engine
