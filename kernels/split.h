// How a multi-channel stage spreads one call over the pool: its channels in
// groups, each group a task that carries its channels' state through the
// samples block by block, or, for an element-wise stage, its elements in
// ranges. Every stage's one-shot kernel goes through here, and so does any
// other caller that runs a stage over many channels.
//
// Channels never interact and a run continues the one before it exactly, so
// no split changes a bit: whatever the thread count, every channel sees the
// same arithmetic in the same order. The caller's thread takes part, and
// between blocks it asks the host whether to stop (Work::interrupted).
#ifndef EARSTAGE_KERNELS_SPLIT_H
#define EARSTAGE_KERNELS_SPLIT_H

#include <algorithm>
#include <cstddef>

#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// Channels that `form` runs side by side in one step of its widest lanes
// (two vectors of them): a group holds whole lane groups where it can, so
// that no group leaves lanes empty that one call would have filled.
int lane_group(Form form);

// Samples per block: the longest stretch that a task runs without asking
// whether to stop.
inline constexpr std::ptrdiff_t kSplitBlock = 32768;

// The doubles of state that a task keeps for its group, on its own stack.
inline constexpr std::ptrdiff_t kTaskRoom = 8192;

// What a stage tells the split.
struct Split {
  // Elements (samples x channels) below which one more thread does not pay
  // for waking it: each thread gets at least this many. Measured per stage,
  // half the size from which two threads beat one (bench/kernels/threads.sh
  // prints both).
  std::ptrdiff_t min_elements;
  // Doubles of state per channel that a task keeps in its TaskState; a
  // group holds at most kTaskRoom / state_rows channels (and never more than
  // kLocalChannels).
  std::ptrdiff_t state_rows;
  // Channels that one step of the stage's lane forms takes, where that is
  // not lane_group(form) (0).
  int lanes = 0;
};

// The threads that `work` gives to `elements` elements of a stage, before
// the shape limits them further.
int split_threads(const Split& split, long long elements, const Work& work);

// A task's state in a room of its own: `count` channels of a state of
// `layout`, whose rows per channel times `count` must fit in kTaskRoom.
struct TaskState {
  double room[kTaskRoom];
  StateArrays arrays;

  TaskState(const StateLayout& layout, int count)
      : arrays(state_in(layout, room, count)) {}
  operator const StateArrays&() const { return arrays; }
};

// A task's samples, block after block.
class Blocks {
 public:
  Blocks(std::ptrdiff_t samples, std::ptrdiff_t block, TaskControl& control)
      : samples_(samples),
        block_(block > 0 ? block : kSplitBlock),
        control_(control) {}

  std::ptrdiff_t samples() const { return samples_; }

  // Calls f(from, count) for consecutive blocks of at most kSplitBlock
  // samples (Work::block) from 0 to samples() - 1, and stops early when the
  // work is stopped.
  template <class F>
  void each(F&& f) {
    for (std::ptrdiff_t from = 0; from < samples_; from += block_) {
      f(from, std::min(block_, samples_ - from));
      if (!control_.keep_going()) return;
    }
  }

 private:
  std::ptrdiff_t samples_, block_;
  TaskControl& control_;
};

// The groups of a split of `channels` channels into `tasks` tasks: group i
// is channels first(i) .. first(i) + count(i) - 1, whole lane groups of
// `unit` channels spread as evenly as they go (the last group takes what is
// left).
struct ChannelGroups {
  int channels, unit, units, tasks;

  int first(int i) const {
    const int each = units / tasks, extra = units % tasks;
    return unit * (i * each + std::min(i, extra));
  }
  int count(int i) const {
    const int end = i + 1 < tasks ? first(i + 1) : channels;
    return std::min(end, channels) - first(i);
  }
};

// The groups for one call: no more tasks than there are lane groups, no
// group beyond the task room, and at least as many tasks as threads.
ChannelGroups channel_groups(Form form, int channels, const Split& split,
                             int threads);

// Runs group(first, count, blocks) over groups of channels that together
// cover 0 .. channels - 1 exactly once, on the pool as `work` says; every
// group is to start its channels and run them through `blocks` (all of the
// call's samples). Returns false when the work was stopped, some groups
// then being unfinished.
template <class Group>
bool split_channels(Form form, int channels, std::ptrdiff_t samples,
                    const Split& split, const Work& work, Group&& group) {
  if (channels <= 0) return true;
  const std::ptrdiff_t n = std::max<std::ptrdiff_t>(samples, 0);
  const int threads =
      split_threads(split, static_cast<long long>(n) * channels, work);
  const ChannelGroups groups = channel_groups(form, channels, split, threads);
  auto task = [&](int i, TaskControl& control) {
    Blocks blocks(n, work.block, control);
    group(groups.first(i), groups.count(i), blocks);
  };
  return run_tasks(groups.tasks, Work{threads, work.interrupted, false, 0},
                   task);
}

// Runs a stage that continues a state of the caller's (channels 0 ..
// channels - 1 of `state`, of `layout`) over `samples` samples: for the
// consecutive blocks of every group, run(group_state, first, count, from,
// len), group_state being the group's channels of `state`. The caller's
// state holds every group's channels, so a group needs no task room; the
// split's threshold is the stage's own. Returns false when the work was
// stopped, `state` then being advanced by some blocks of some channels.
template <class Run>
bool split_state(Form form, const StateLayout& layout, const StateArrays& state,
                 int channels, std::ptrdiff_t samples, Split split,
                 const Work& work, Run&& run) {
  split.state_rows = 0;
  return split_channels(
      form, channels, samples, split, work,
      [&](int first, int count, Blocks& blocks) {
        const StateArrays group = state_channels(layout, state, first);
        blocks.each([&](std::ptrdiff_t from, std::ptrdiff_t len) {
          run(group, first, count, from, len);
        });
      });
}

// The most tasks that one call is split into.
inline constexpr std::ptrdiff_t kMaxTasks = 1 << 30;

// Runs range(from, count) over consecutive ranges of elements that together
// cover 0 .. elements - 1 exactly once, on the pool as `work` says. Returns
// false when the work was stopped.
template <class Range>
bool split_elements(std::ptrdiff_t elements, const Split& split,
                    const Work& work, Range&& range) {
  if (elements <= 0) return true;
  const int threads = split_threads(split, elements, work);
  // Several ranges a thread, so that a thread slowed by others' work does not
  // hold up the end.
  const std::ptrdiff_t longest =
      (work.block > 0 ? work.block : kSplitBlock) * 8;
  const std::ptrdiff_t wanted = std::max<std::ptrdiff_t>(
      (elements + longest - 1) / longest, threads > 1 ? 4 * threads : 1);
  const std::ptrdiff_t tasks =
      std::min<std::ptrdiff_t>({wanted, elements, kMaxTasks});
  const std::ptrdiff_t each = elements / tasks, extra = elements % tasks;
  auto task = [&](int i, TaskControl&) {
    const std::ptrdiff_t from = i * each + std::min<std::ptrdiff_t>(i, extra);
    range(from, each + (i < extra ? 1 : 0));
  };
  return run_tasks(static_cast<int>(tasks),
                   Work{threads, work.interrupted, false, 0}, task);
}

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_SPLIT_H
