#include "engine/stages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace earstage::engine {
namespace {

// The modules of modules.txt that are a stage of a chain: those of a stage's
// kind, but not the stream form of one.
std::set<std::string> stage_modules() {
  std::ifstream in(EARSTAGE_SOURCE_DIR "/modules.txt");
  EXPECT_TRUE(in) << "cannot read modules.txt";
  const std::set<std::string> stage_kinds = {"bank", "channel", "matrix",
                                             "elementwise"};
  const std::string stream = "_stream";
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] < 'a' || line[0] > 'z') continue;
    std::istringstream fields(line);
    std::string name, kind;
    fields >> name >> kind;
    const bool is_stream =
        name.size() > stream.size() &&
        name.compare(name.size() - stream.size(), stream.size(), stream) == 0;
    if (stage_kinds.count(kind) && !is_stream) names.insert(name);
  }
  return names;
}

// Every stage module is a chain stage, and every chain stage but the glue
// is a module.
TEST(Stages, TheTableHoldsAnAdapterForEveryStageModule) {
  std::set<std::string> adapters;
  for (const StageType* t : stage_types()) {
    if (!t->glue()) adapters.insert(t->name());
  }
  const std::set<std::string> modules = stage_modules();
  ASSERT_FALSE(modules.empty());
  for (const std::string& m : modules) {
    EXPECT_TRUE(adapters.count(m))
        << m << " has no chain adapter (engine/stages/)";
  }
  for (const std::string& a : adapters) {
    EXPECT_TRUE(modules.count(a))
        << "the chain stage " << a << " is no module of modules.txt";
  }
}

TEST(Stages, EveryAdapterIsFoundByItsNameAndHasAFirstOutput) {
  for (const StageType* t : stage_types()) {
    EXPECT_EQ(find_stage_type(t->name()), t);
    const auto outs = t->outputs();
    ASSERT_FALSE(outs.empty()) << t->name();
    EXPECT_EQ(outs[0], "out") << t->name();
    EXPECT_LE(outs.size(), static_cast<std::size_t>(kMaxStageOutputs))
        << t->name();
    for (const char* key : {"stage", "id", "input"}) {
      EXPECT_FALSE(t->parameters().count(key))
          << t->name() << " takes '" << key << "'";
    }
  }
  EXPECT_EQ(find_stage_type("outer_ear"), nullptr);
}

}  // namespace
}  // namespace earstage::engine
