// The run part of the chain engine: a bound chain over a sound of any length,
// a block of samples at a time, every stage carrying its state from block to
// block, so that every tap holds, bit for bit, what calling the modules one by
// one on the whole signal (with the same glue) gives, for any block length and
// any number of threads.
//
// How a block runs. The stages that follow the channels of a filter bank
// (the bank itself and every stage after it that keeps its channels) run in
// channel groups: each group of a few channels goes through a pass of them
// while its rows are in the cache, in buffers of one block's rows that the
// group's worker reuses from stage to stage. A group's task waits for the same
// task of the block before (the states it carries); where the bank has too
// few groups for the workers, its stages are cut into segments, passes of
// their own with groups sized to the stages' costs, so that the next block's
// first segments run while the last ones of the block before finish (see
// schedule.h). Stages of one channel (a levelchirp on one channel of the
// bank, anything on the mono input) run as tasks of their own as soon as what
// they read is done, taken before the groups. The tasks are spread over the
// threads. A tap's rows are reduced by the task that made them, while they
// are in its cache (each channel's sums still in time order), and a task of
// the tap's own hands each block's reduced rows to the output in order.
// Channels never interact, so the split gives the bits of one run.
#ifndef EARSTAGE_ENGINE_RUN_H
#define EARSTAGE_ENGINE_RUN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/checkpoint.h"
#include "engine/output.h"
#include "engine/source.h"

namespace earstage::engine {

// The block length when none is given: 2048 samples.
inline constexpr std::int64_t kDefaultBlock = 2048;
// The longest block a run takes.
inline constexpr std::int64_t kLongestBlock = std::int64_t{1} << 24;

struct RunOptions {
  std::int64_t block =
      0;  // samples per block, 1 .. kLongestBlock; 0: kDefaultBlock
  // threads in all, 1 .. kMaxThreads; 0: the thread count (earstage_threads);
  // as wide as a host's whole number, so that a refusal shows the value given
  std::int64_t threads = 0;
  int group = 0;  // channels per group, 1 .. 4096; 0: chosen for the threads
};

// Refuses options out of range (earstage_chain:badOption, naming the option).
// A run's request checks them before anything else (call.h); a Runner takes
// them as checked.
void check_options(const RunOptions& options);

// The stages of a plan with their states, run a block at a time.
class Runner {
 public:
  // `plan` must outlive the runner; `options` are as check_options passes
  // them. Every stage starts from its start.
  Runner(const Plan& plan, const RunOptions& options);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Samples a block holds at most.
  std::int64_t block() const;
  // Samples one call of run() takes at most: a few blocks, whose tasks the
  // threads share (the next block's tasks start while the last ones of the
  // block before finish).
  std::int64_t span() const;
  int threads() const;
  // Takes every stage's state from the "stage/ID/FIELD" arrays of `c`, as
  // states() gave them; refuses (earstage_chain:outputDamaged) a checkpoint
  // that lacks one or holds one of another size.
  void restore(const Checkpoint& c);
  // Every stage's state: one array "stage/ID/FIELD" per field of its state,
  // of shape [rows per channel, channels], column-major.
  Checkpoint states() const;
  // Runs the next `samples` (1 .. span()) samples of the chain's input,
  // a block at a time, through every stage and pushes each tap's output over
  // each block to output.tap(i), block after block. On return every stage
  // and tap has taken all of them.
  void run(const double* input, std::int64_t samples, Output& output);
  // Seconds spent in each stage so far, summed over the threads.
  std::vector<double> stage_seconds() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What the host provides to a long run: the check for an interrupt (Ctrl-C),
// made between blocks, and the progress line.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // True when the user asked the run to stop.
  virtual bool interrupted() { return false; }
  // A progress line is due (see Progress): `done` of `total` seconds of
  // sound. `last` marks the run's last line.
  virtual void progress(double /*done*/, double /*total*/,
                        const std::string& /*line*/, bool /*last*/) {}
};

struct RunStats {
  std::int64_t samples_start =
      0;  // where the run began (a resumed one later than 0)
  std::int64_t samples_done = 0;  // input samples done at its end
  std::int64_t samples_total = 0;
  std::int64_t blocks = 0;        // blocks run
  double seconds = 0;             // wall time of the blocks
  bool interrupted = false;       // stopped by the hooks before the end
  bool already_complete = false;  // a resumed output that was complete
  std::vector<double> stage_seconds;
};

// A whole run: `source` through `runner`'s chain into `output` from the
// output's resume point (the source sought there, the stages restored), a
// block at a time; a commit whenever the output says one is due, on an
// interrupt (after which the run returns with `interrupted`) and at the end,
// where the output is finished. No progress line comes before half a second
// of the run has passed, so that short runs print nothing.
RunStats run_chain(Runner& runner, Source& source, Output& output,
                   RunHooks& hooks);

}  // namespace earstage::engine

#endif
