#include "engine/schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stages.h"

namespace earstage::engine {
namespace {

// The demo's chain at `channels` channels: a bank, glue, a levelchirp on one
// of its channels, the recursive stages, logtrack and softsat; three taps.
struct Shapes {
  std::vector<StageShape> stages;
  std::vector<Port> taps;
};

Shapes demo(int channels) {
  const std::string text =
      R"({"earstage_chain": 1,
 "stages": [
  {"stage": "phasorfilt", "id": "bm",
   "bank": {"flow": 100, "fhigh": 8000, "fhigh_fraction": 0.4, "channels": )" +
      std::to_string(channels) + R"(, "order": 4}},
  {"stage": "scale", "id": "bm_mpa", "factor": 1000},
  {"stage": "levelchirp", "id": "chirp", "fc": "bank", "channel": {"nearest": 1000}},
  {"stage": "ihcpool", "id": "cleft", "input": "bm_mpa"},
  {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.010},
  {"stage": "scale", "input": "cleft", "factor": 50000, "divisor": "fs"},
  {"stage": "deadtime", "id": "prob"},
  {"stage": "logtrack", "id": "net"},
  {"stage": "softsat", "id": "squashed", "input": "net.adapted"}],
 "taps": [{"of": "adapted"}, {"of": "chirp.level"}, {"of": "squashed"}]})";
  const Chain chain = parse_chain(text);
  const Plan plan = bind(chain, 44100);
  Shapes out;
  for (const BoundStage& b : plan.stages) {
    const StageType& kind = *b.stage->kind;
    out.stages.push_back({b.stage->input, b.out_channels,
                          static_cast<int>(stage_outputs(&kind).size()), b.pick,
                          kind.makes_channels(), kind.cost(), kind.lanes()});
  }
  for (const BoundTap& t : plan.taps) out.taps.push_back(t.tap->of);
  return out;
}

int group_tasks(const Schedule& s) {
  int n = 0;
  for (const Pass& p : s.passes) n += p.split ? p.groups : 0;
  return n;
}

TEST(Schedule, TheBanksStagesAreCutIntoWorkUnitsSizedToTheWorkers) {
  for (const int channels : {16, 32, 64, 128}) {
    const Shapes d = demo(channels);
    // One worker: the bank's stages in one pass, each group through all.
    const Schedule one = schedule(d.stages, d.taps, 1, 0);
    EXPECT_EQ(group_tasks(one), one.passes[0].groups);
    EXPECT_EQ(one.passes[0].stages.size(), d.stages.size() - 1);
    for (const int workers : {4, 8, 15}) {
      const Schedule s = schedule(d.stages, d.taps, workers, 0);
      const std::string at = std::to_string(channels) + " channels, " +
                             std::to_string(workers) + " workers";
      // At least two groups for each worker it is made for, never more
      // blocks in flight than four (each a copy of the outputs kept whole).
      EXPECT_GE(group_tasks(s), 2 * s.workers) << at;
      EXPECT_GE(s.in_flight, 3) << at;
      EXPECT_LE(s.in_flight, 4) << at;
      for (const Pass& p : s.passes) {
        for (const int st : p.stages) {
          if (p.split && d.stages[st].lanes > 1 && p.channels >= 4) {
            EXPECT_EQ(p.width % d.stages[st].lanes, 0) << at;
          }
        }
      }
      // The levelchirp's task, the groups it reads and the pushes are taken
      // first; the rest of the groups are not.
      int first_groups = 0;
      for (const Task& t : s.tasks) {
        if (t.tap >= 0 || !s.passes[t.pass].split) {
          EXPECT_TRUE(t.first) << at;
          for (const int dep : t.deps) {
            if (t.tap < 0) {
              EXPECT_TRUE(s.tasks[dep].first) << at;
            }
          }
        } else {
          first_groups += t.first;
        }
      }
      EXPECT_EQ(first_groups, 1) << at;
    }
  }
}

// Each task's chain from block to block is serial: where the one-channel
// levelchirp is dearer than the block's work shared out, the schedule is made
// for the workers that the work keeps busy, not for more.
TEST(Schedule, NoMoreWorkersThanTheDearestTaskLeavesWorkFor) {
  // The ranges where the demo's chain ran fastest on 15 threads.
  struct Case {
    int channels, workers, least, most;
  };
  for (const Case c :
       {Case{16, 15, 5, 8}, Case{16, 4, 4, 4}, Case{32, 15, 9, 13},
        Case{64, 15, 15, 15}, Case{128, 15, 15, 15}, Case{16, 1, 1, 1}}) {
    const Shapes d = demo(c.channels);
    const Schedule s = schedule(d.stages, d.taps, c.workers, 0);
    const std::string at = std::to_string(c.channels) + " channels, " +
                           std::to_string(c.workers) + " workers";
    EXPECT_GE(s.workers, c.least) << at;
    EXPECT_LE(s.workers, c.most) << at;
    // It is the schedule made for that many.
    const Schedule fewer = schedule(d.stages, d.taps, s.workers, 0);
    EXPECT_EQ(fewer.workers, s.workers) << at;
    EXPECT_EQ(fewer.tasks.size(), s.tasks.size()) << at;
    EXPECT_EQ(fewer.in_flight, s.in_flight) << at;
  }
}

TEST(Schedule, AGivenWidthIsEveryGroupsAndEveryTaskComesAfterWhatItReads) {
  const Shapes d = demo(11);
  for (const int width : {0, 1, 3, 16}) {
    for (const int workers : {2, 15}) {
      const Schedule s = schedule(d.stages, d.taps, workers, width);
      for (const Pass& p : s.passes) {
        if (p.split && width > 0) {
          EXPECT_EQ(p.width, std::min(width, 11));
        }
      }
      for (std::size_t t = 0; t < s.tasks.size(); ++t) {
        for (const int dep : s.tasks[t].deps)
          EXPECT_LT(dep, static_cast<int>(t)) << "width " << width;
      }
    }
  }
}

}  // namespace
}  // namespace earstage::engine
