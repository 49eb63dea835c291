// How a bound chain's stages run a block, worked out once before the run
// (run.h tells the idea): the passes the stages join, cut into work units
// sized to the workers, where each output's rows are kept, the tasks of a
// block in the order the workers take them, and the graph of a few blocks'
// tasks. Plain data over the stages' shapes, free of their coefficients,
// states and buffers, which the runner holds.
#ifndef EARSTAGE_ENGINE_SCHEDULE_H
#define EARSTAGE_ENGINE_SCHEDULE_H

#include <cstdint>
#include <vector>

#include "engine/chain.h"

namespace earstage::engine {

// What the schedule knows of a stage.
struct StageShape {
  Port input;
  int channels = 0;  // of its outputs
  int outputs = 1;
  int pick = -1;                // the one input column it runs on, or -1
  bool makes_channels = false;  // a bank: its channels are its own
  double cost = 1;  // a channel's sample, relative (StageType::cost)
  int lanes = 1;    // channels its fast form runs together
};

// Where an output's rows are during a block: a block x channels array of
// its own (read by a task of another pass), or a slot of the
// running worker's room that holds one group's columns ("local").
struct OutputPlace {
  bool local = false;
  int slot = -1;
};

// The one column of a many-channel output that a stage of one channel reads
// (levelchirp on one channel of a bank), copied out by the group that has it.
struct PickCopy {
  int stage = 0, output = 0, channel = 0;
};

// A pass: stages that run one after the other on a group's rows in one task.
// The stages of a bank's channels make one pass when it has groups enough for
// the workers, else consecutive passes (segments of the chain, each with a
// width of its own), so that the next block's first segments run while the
// last ones of the block before finish.
struct Pass {
  bool split = false;  // run in channel groups
  int domain = -1;     // the bank whose channels a split pass follows
  int channels = 1;
  int width = 1;  // channels per group
  int groups = 1;
  int first_task = 0;
  std::vector<int> stages;
  // The free-slot plan: for stage k of the pass, the ports whose local slots
  // are freed after it.
  std::vector<std::vector<Port>> release;
  int slots = 0;
};

struct Task {
  int pass = -1;  // a pass's group, or
  int group = 0;
  int tap = -1;  // a tap's push
  // A one-channel task or a push (each a chain of its own from block to
  // block that nothing splits), or a group that a one-channel task reads:
  // taken before the other groups when ready.
  bool first = false;
  std::vector<int> deps;
};

struct Schedule {
  // Per stage: the bank whose channels it follows (-1: one channel of its
  // own), its pass, the pick copy it reads (-1: none), the pick copies its
  // outputs feed and where each output is kept.
  std::vector<int> domain, pass, pick_copy;
  std::vector<std::vector<int>> copies;
  std::vector<std::vector<OutputPlace>> ports;
  std::vector<PickCopy> picks;
  std::vector<Pass> passes;
  std::vector<Task> tasks;  // in the order the workers take them
  int width = 1;            // the widest pass's channels per group
  // Blocks whose tasks run at once at most; the outputs kept whole come in
  // as many copies, block b using copy b % in_flight.
  int in_flight = 3;
  // The workers it is made for: those asked for, or fewer where its blocks
  // cannot keep them busy.
  int workers = 1;
};

// The schedule of `stages` (in the chain's order) whose outputs `taps` are
// tapped, for `workers` threads (or as many as its blocks keep busy), in groups
// of `width` channels (0: chosen for the workers: of whole vector lanes, enough
// for each worker to take about two, at most 16 channels, and narrower for a
// segment of dear scalar stages where the chain has fewer groups than that).
Schedule schedule(const std::vector<StageShape>& stages,
                  const std::vector<Port>& taps, int workers, int width);

// The tasks of `span` blocks as one graph: global task b * per_block + t is
// task t of block b, and the last of each block (t = tasks.size()) marks it
// done. A block's task waits for the tasks it reads, for the same task of the
// block before (the states it carries, a tap's order) and for the block
// `in_flight` before to be done, whose buffers it takes.
struct TaskGraph {
  int span = 1;
  int per_block = 0;  // tasks.size() + 1
  std::vector<std::vector<int>>
      waiters;             // [global task]: the tasks waiting for it
  std::vector<int> waits;  // [global task]: how many it waits for
};

TaskGraph link(const std::vector<Task>& tasks, int span, int in_flight);

}  // namespace earstage::engine

#endif
