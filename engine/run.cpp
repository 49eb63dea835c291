#include "engine/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <queue>

#include "engine/error.h"
#include "engine/progress.h"
#include "engine/stages.h"
#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage::engine {

void check_options(const RunOptions& o) {
  if (o.block < 0 || o.block > kLongestBlock) {
    fail("badOption", "the block length " + std::to_string(o.block) + " is out of range: give 1 to " +
                          std::to_string(kLongestBlock) + " samples, or 0 for " +
                          std::to_string(kDefaultBlock));
  }
  if (o.threads < 0 || o.threads > 1024) {
    fail("badOption", "the thread count " + std::to_string(o.threads) +
                          " is out of range: give 1 to 1024, or 0 for every core");
  }
  if (o.group < 0 || o.group > 4096) {
    fail("badOption", "the group of " + std::to_string(o.group) +
                          " channels is out of range: give 1 to 4096, or 0 to let the run choose");
  }
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Where a stage output's rows are during a block: a block x channels array
// of its own ("full": tapped, or read by a task of another pass), or a slot
// of the running worker's room that holds one group's columns ("local").
struct Buffer {
  bool local = false;
  int slot = -1;
  std::vector<double> data;  // full: channels columns of `block` rows
};

// The one column of a many-channel output that a stage of one channel reads
// (levelchirp on one channel of a bank), copied out by the group that has it.
struct PickCopy {
  int stage = 0, output = 0, channel = 0;
  std::vector<double> data;
};

// A stage made ready to run.
struct Op {
  const BoundStage* bound = nullptr;
  int index = 0;  // its position in the chain
  std::string id;
  Port input;
  int channels = 0;  // of its outputs
  int outputs = 1;
  int domain = -1;  // the bank whose channels it follows, or -1 (one channel)
  int pass = -1;
  int pick = -1;       // levelchirp: the input column it runs on
  int pick_copy = -1;  // ... read through this copy
  std::vector<int> copies;  // the pick copies this stage's outputs feed
  std::unique_ptr<StageRun> run;  // its coefficients; runs a block
  // Its state (none when layout.count is 0).
  bool stateful = false;
  StateLayout layout{};
  std::vector<double> state_block;
  StateArrays state{};
};

struct Pass {
  bool split = false;  // run in channel groups
  int channels = 1;
  int width = 1;       // channels per group
  int groups = 1;
  int first_task = 0;
  std::vector<int> ops;
  // The free-slot plan: for op k of the pass, the ports whose local slots
  // are freed after it.
  std::vector<std::vector<Port>> release;
  int slots = 0;
};

// Where a block's task runs: its input, its rows, and which copy of the
// full buffers its block uses.
struct Step {
  const double* input;
  std::int64_t rows;
  int copy;
};

// Blocks whose tasks run at once at most.
constexpr int kInFlight = 3;

struct Task {
  int pass = -1;   // a pass's group, or
  int group = 0;
  int tap = -1;    // a tap's push
  std::vector<int> deps;
};

}  // namespace

struct Runner::Impl {
  const Plan& plan;
  Form form = best_form();
  std::int64_t block = kDefaultBlock;
  int workers = 1;
  std::vector<Op> ops;
  std::vector<std::vector<Buffer>> ports;  // [stage][output]
  std::vector<PickCopy> picks;
  std::vector<Pass> passes;
  std::vector<Task> tasks;   // in the order the workers take them
  std::vector<std::vector<double>> rooms;  // per worker: its local slots
  std::int64_t slot_doubles = 0;
  std::vector<std::vector<double>> seconds;  // [worker][stage]
  // The blocks of one call of run(): `span` blocks at most, each with the
  // tasks of one block (in `tasks`' order) and a last one that marks it done.
  // A block's task waits for the tasks it reads, for the same task of the
  // block before (the states it carries, a tap's order) and for the block
  // kInFlight before to be done, whose buffers it takes (full buffers come in
  // kInFlight copies, block b using copy b % kInFlight).
  int span = 1;
  int per_block = 0;                      // tasks.size() + 1
  std::vector<std::vector<int>> waiters;  // [global task]: the tasks waiting for it
  std::vector<int> waits;                 // [global task]: how many it waits for
  // One call of run().
  const double* input = nullptr;
  std::int64_t samples = 0;
  int blocks = 0;
  Output* output = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> pending;  // per global task, what it still waits for
  std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
  int remaining = 0;
  bool failed = false;

  Impl(const Plan& p, const RunOptions& o);
  void prepare(Op& op);
  void schedule(int group_width);
  void link(std::int64_t work_per_call);
  void work(int worker);
  void run_task(int t, const Step& step, int worker);
  void run_op(Op& op, int first, int count, const Step& step, int worker);
  const double* column_in(const Op& op, int first, const Step& step, int worker) const;
  double* column_out(int stage, int output, int first, const Step& step, int worker);
  double* slot(int worker, int s) { return rooms[worker].data() + s * slot_doubles; }
};

Runner::Impl::Impl(const Plan& p, const RunOptions& o) : plan(p) {
  check_options(o);
  if (o.block > 0) block = o.block;
  workers = o.threads > 0 ? o.threads : earstage::thread_count();
  const int n = static_cast<int>(plan.stages.size());
  ops.resize(n);
  ports.resize(n);
  for (int s = 0; s < n; ++s) {
    const BoundStage& b = plan.stages[s];
    Op& op = ops[s];
    op.bound = &b;
    op.index = s;
    op.id = b.stage->id;
    op.input = b.stage->input;
    op.channels = b.out_channels;
    op.pick = b.pick;
    op.outputs = static_cast<int>(stage_outputs(b.stage->kind).size());
    ports[s].resize(op.outputs);
    prepare(op);
    // The channels it follows: a bank starts its own; a stage on one
    // channel of its input and anything on the mono input have one channel
    // of their own; every other stage keeps its input's channels.
    if (b.stage->kind->makes_channels()) {
      op.domain = s;
    } else if (op.pick >= 0 || op.input.stage < 0) {
      op.domain = -1;
    } else {
      op.domain = ops[op.input.stage].domain;
    }
  }
  int width = o.group;
  if (width == 0) {
    // Enough groups for every worker to take about two, of whole vector
    // lanes (4 channels), at most 16 channels.
    int widest = 1;
    for (const Op& op : ops) widest = std::max(widest, op.channels);
    width = (widest + 2 * workers - 1) / (2 * workers);
    width = std::min(16, std::max(4, (width + 3) / 4 * 4));
  }
  schedule(width);
  // Each call of run() takes about 2^20 samples of the widest stage, so that
  // an interrupt is seen soon and the groups of a few blocks keep every
  // worker busy; at most 64 blocks.
  // Each call of run() takes about 2^20 samples of the widest stage per
  // worker: some 60 ms of work, so that an interrupt is seen soon, and enough
  // blocks to keep every worker busy between the start and the end of a call.
  link((std::int64_t{1} << 20) * workers);
  // More workers than the tasks of the blocks in flight would idle.
  workers = std::max(1, std::min(workers, kInFlight * static_cast<int>(tasks.size())));
  rooms.resize(workers);
  int slots = 0;
  for (const Pass& pass : passes) slots = std::max(slots, pass.slots);
  slot_doubles = block * width;
  for (auto& r : rooms) r.assign(static_cast<std::size_t>(slots * slot_doubles), 0.0);
  seconds.assign(workers, std::vector<double>(n, 0.0));
}

void Runner::Impl::prepare(Op& op) {
  const BoundStage& b = *op.bound;
  op.run = b.stage->kind->prepare(b, plan.fs);
  op.layout = op.run->state_layout();
  op.stateful = op.layout.count > 0;
  if (!op.stateful) return;
  op.state_block.assign(static_cast<std::size_t>(state_doubles(op.layout, op.channels)), 0.0);
  op.state = state_in(op.layout, op.state_block.data(), op.channels);
  op.run->start(op.state, op.channels);
}

// Passes, buffers and the task list. A stage joins the first pass (at or
// after the passes it reads from) of its own kind: the groups of its bank's
// channels, or the one task of the one-channel stages. Within a pass the
// stages run in the chain's order.
void Runner::Impl::schedule(int group_width) {
  const int n = static_cast<int>(ops.size());
  auto same_kind = [&](const Pass& p, const Op& op) {
    return op.domain >= 0 ? p.split && ops[p.ops[0]].domain == op.domain : !p.split;
  };
  for (int s = 0; s < n; ++s) {
    Op& op = ops[s];
    int earliest = 0;
    if (op.input.stage >= 0) {
      const Op& from = ops[op.input.stage];
      earliest = same_kind(passes[from.pass], op) ? from.pass : from.pass + 1;
    }
    int chosen = -1;
    for (int p = earliest; p < static_cast<int>(passes.size()) && chosen < 0; ++p) {
      if (same_kind(passes[p], op)) chosen = p;
    }
    if (chosen < 0) {
      Pass pass;
      pass.split = op.domain >= 0;
      pass.channels = op.channels;
      pass.width = pass.split ? std::min(group_width, std::max(1, op.channels)) : op.channels;
      pass.groups = pass.split ? (op.channels + pass.width - 1) / pass.width : 1;
      passes.push_back(pass);
      chosen = static_cast<int>(passes.size()) - 1;
    }
    op.pass = chosen;
    passes[chosen].ops.push_back(s);
  }
  // Which outputs are full: tapped, or read from another pass (the column
  // a one-channel stage picks from a split pass goes through a copy).
  std::vector<std::vector<bool>> full(n);
  for (int s = 0; s < n; ++s) full[s].assign(ops[s].outputs, !passes[ops[s].pass].split);
  for (const BoundTap& t : plan.taps) {
    if (t.tap->of.stage >= 0) full[t.tap->of.stage][t.tap->of.output] = true;
  }
  for (int s = 0; s < n; ++s) {
    Op& op = ops[s];
    if (op.input.stage < 0) continue;
    const Op& from = ops[op.input.stage];
    if (from.pass == op.pass) continue;
    if (op.pick >= 0 && passes[from.pass].split) {
      int found = -1;
      for (std::size_t k = 0; k < picks.size(); ++k) {
        if (picks[k].stage == op.input.stage && picks[k].output == op.input.output &&
            picks[k].channel == op.pick) {
          found = static_cast<int>(k);
        }
      }
      if (found < 0) {
        picks.push_back({op.input.stage, op.input.output, op.pick,
                         std::vector<double>(static_cast<std::size_t>(kInFlight * block))});
        found = static_cast<int>(picks.size()) - 1;
        ops[op.input.stage].copies.push_back(found);
      }
      op.pick_copy = found;
    } else {
      full[op.input.stage][op.input.output] = true;
    }
  }
  for (int s = 0; s < n; ++s) {
    for (int o = 0; o < ops[s].outputs; ++o) {
      Buffer& b = ports[s][o];
      b.local = !full[s][o];
      if (!b.local) {
        b.data.assign(static_cast<std::size_t>(kInFlight * block * std::max(1, ops[s].channels)), 0.0);
      }
    }
  }
  // Local slots: an output takes a free slot when its stage runs and gives it
  // back after the last stage of the pass that reads it.
  for (Pass& pass : passes) {
    pass.release.assign(pass.ops.size(), {});
    if (!pass.split) continue;
    std::vector<int> free_slots;
    for (std::size_t k = 0; k < pass.ops.size(); ++k) {
      const int s = pass.ops[k];
      for (int o = 0; o < ops[s].outputs; ++o) {
        Buffer& b = ports[s][o];
        if (!b.local) continue;
        if (free_slots.empty()) {
          b.slot = pass.slots++;
        } else {
          b.slot = free_slots.back();
          free_slots.pop_back();
        }
        // The last reader in this pass (itself when none reads it).
        std::size_t last = k;
        for (std::size_t j = k + 1; j < pass.ops.size(); ++j) {
          const Port in = ops[pass.ops[j]].input;
          if (in.stage == s && in.output == o) last = j;
        }
        pass.release[last].push_back({s, o});
      }
      for (const Port& p : pass.release[k]) free_slots.push_back(ports[p.stage][p.output].slot);
    }
  }
  // Tasks: every pass's groups, then every tap's push; each waits for the
  // tasks whose outputs it reads.
  auto pass_tasks = [&](int p, std::vector<int>* deps) {
    for (int g = 0; g < passes[p].groups; ++g) deps->push_back(passes[p].first_task + g);
  };
  for (int p = 0; p < static_cast<int>(passes.size()); ++p) {
    Pass& pass = passes[p];
    pass.first_task = static_cast<int>(tasks.size());
    for (int g = 0; g < pass.groups; ++g) {
      Task t;
      t.pass = p;
      t.group = g;
      for (int s : pass.ops) {
        const Op& op = ops[s];
        if (op.input.stage < 0 || ops[op.input.stage].pass == p) continue;
        const Op& from = ops[op.input.stage];
        if (op.pick_copy >= 0) {
          t.deps.push_back(passes[from.pass].first_task + op.pick / passes[from.pass].width);
        } else {
          pass_tasks(from.pass, &t.deps);
        }
      }
      tasks.push_back(t);
    }
  }
  for (int i = 0; i < static_cast<int>(plan.taps.size()); ++i) {
    Task t;
    t.tap = i;
    const Port of = plan.taps[i].tap->of;
    if (of.stage >= 0) pass_tasks(ops[of.stage].pass, &t.deps);
    tasks.push_back(t);
  }
  // The order the workers take them in: each one-channel task and each push
  // as soon as what it waits for is taken, so that the long one-channel
  // stages run beside the groups rather than after them; within a pass, the
  // groups that such a task waits for first. Every task still comes after
  // those it waits for, so workers that take tasks in this order never wait
  // on one that no worker has taken.
  std::vector<int> order;
  std::vector<bool> wanted(tasks.size(), false);
  for (const Task& t : tasks) {
    if (t.tap >= 0 || !passes[t.pass].split) {
      for (int d : t.deps) wanted[d] = true;
    }
  }
  for (const Pass& pass : passes) {
    for (int want = 1; want >= 0; --want) {
      for (int g = 0; g < pass.groups; ++g) {
        if (wanted[pass.first_task + g] == (want == 1)) order.push_back(pass.first_task + g);
      }
    }
  }
  for (int t = passes.empty() ? 0 : passes.back().first_task + passes.back().groups;
       t < static_cast<int>(tasks.size()); ++t) {
    order.push_back(t);
  }
  std::vector<int> placed;
  for (int t : order) {
    const Task& task = tasks[t];
    if (task.tap >= 0 || !passes[task.pass].split) continue;
    placed.push_back(t);
  }
  // Split tasks keep their order; the others go right after their last wait.
  std::vector<int> hoisted;
  for (int t : order) {
    const Task& task = tasks[t];
    if (task.tap < 0 && passes[task.pass].split) continue;
    hoisted.push_back(t);
  }
  std::vector<int> result = placed;
  for (int t : hoisted) {
    std::size_t at = 0;
    for (int d : tasks[t].deps) {
      const auto it = std::find(result.begin(), result.end(), d);
      at = std::max<std::size_t>(at, static_cast<std::size_t>(it - result.begin()) + 1);
    }
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), t);
  }
  // Renumber the tasks in that order.
  std::vector<int> position(tasks.size());
  for (std::size_t i = 0; i < result.size(); ++i) position[result[i]] = static_cast<int>(i);
  std::vector<Task> sorted(tasks.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    sorted[i] = tasks[result[i]];
    for (int& d : sorted[i].deps) d = position[d];
  }
  tasks.swap(sorted);
}

const double* Runner::Impl::column_in(const Op& op, int first, const Step& step, int worker) const {
  if (op.input.stage < 0) return step.input;
  if (op.pick_copy >= 0) return picks[op.pick_copy].data.data() + step.copy * block;
  const Buffer& b = ports[op.input.stage][op.input.output];
  const double* full = b.data.data() + step.copy * (b.data.size() / kInFlight);
  if (op.pick >= 0) return full + op.pick * block;
  if (ops[op.input.stage].pass == op.pass && passes[op.pass].split) {
    return b.local ? rooms[worker].data() + b.slot * slot_doubles : full + first * block;
  }
  return full;  // one channel, from another pass
}

double* Runner::Impl::column_out(int stage, int output, int first, const Step& step, int worker) {
  Buffer& b = ports[stage][output];
  return b.local ? slot(worker, b.slot)
                 : b.data.data() + step.copy * (b.data.size() / kInFlight) + first * block;
}

void Runner::Impl::run_op(Op& op, int first, int count, const Step& step, int worker) {
  const double* in = column_in(op, first, step, worker);
  double* out[kMaxStageOutputs];
  for (int o = 0; o < op.outputs; ++o) out[o] = column_out(op.index, o, first, step, worker);
  const std::ptrdiff_t n = step.rows, ld = block;
  const StateArrays state = op.stateful ? state_channels(op.layout, op.state, first) : StateArrays{};
  op.run->run(form, state, first, count, in, n, out, ld);
  for (int k : op.copies) {
    PickCopy& pc = picks[k];
    if (pc.channel < first || pc.channel >= first + count) continue;
    const double* from =
        column_out(pc.stage, pc.output, first, step, worker) + (pc.channel - first) * ld;
    std::memcpy(pc.data.data() + step.copy * block, from, static_cast<std::size_t>(n) * sizeof(double));
  }
}

void Runner::Impl::run_task(int t, const Step& step, int worker) {
  const Task& task = tasks[t];
  if (task.tap >= 0) {
    const BoundTap& tap = plan.taps[task.tap];
    const Port of = tap.tap->of;
    const BlockView view =
        of.stage < 0 ? BlockView{step.input, step.rows, 1, step.rows}
                     : BlockView{column_out(of.stage, of.output, 0, step, worker), step.rows,
                                 tap.channels, block};
    output->tap(task.tap).push(view);
    return;
  }
  const Pass& pass = passes[task.pass];
  const int first = task.group * pass.width;
  std::vector<double>& spent = seconds[worker];
  for (int s : pass.ops) {
    Op& op = ops[s];
    const int count = pass.split ? std::min(pass.width, op.channels - first) : op.channels;
    const Clock::time_point start = Clock::now();
    run_op(op, first, count, step, worker);
    spent[s] += seconds_between(start, Clock::now());
  }
}

// The tasks of `span` blocks as one graph.
void Runner::Impl::link(std::int64_t work_per_call) {
  int widest = 1;
  for (const Op& op : ops) widest = std::max(widest, op.channels);
  span = static_cast<int>(std::clamp<std::int64_t>(work_per_call / (block * widest), 1, 64));
  per_block = static_cast<int>(tasks.size()) + 1;
  const int total = span * per_block;
  waiters.assign(total, {});
  waits.assign(total, 0);
  auto edge = [&](int from, int to) {
    waiters[from].push_back(to);
    ++waits[to];
  };
  for (int b = 0; b < span; ++b) {
    const int base = b * per_block;
    for (int t = 0; t < per_block - 1; ++t) {
      for (int d : tasks[t].deps) edge(base + d, base + t);
      if (b >= 1) edge(base - per_block + t, base + t);
      if (b >= kInFlight) edge(base - (kInFlight - 1) * per_block - 1, base + t);
      edge(base + t, base + per_block - 1);
    }
  }
}

void Runner::Impl::work(int worker) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return failed || remaining == 0 || !ready.empty(); });
    if (failed || remaining == 0) return;
    const int g = ready.top();
    ready.pop();
    const int b = g / per_block, t = g % per_block;
    lock.unlock();
    if (t < per_block - 1) {
      const std::int64_t at = b * block;
      const Step step{input + at, std::min(block, samples - at), b % kInFlight};
      try {
        run_task(t, step, worker);
      } catch (...) {
        lock.lock();
        failed = true;
        wake.notify_all();
        throw;
      }
    }
    lock.lock();
    --remaining;
    int woken = 0;
    for (int w : waiters[g]) {
      if (w / per_block < blocks && --pending[w] == 0) {
        ready.push(w);
        ++woken;
      }
    }
    if (remaining == 0) {
      wake.notify_all();
    } else {
      for (int i = 1; i < woken; ++i) wake.notify_one();
    }
  }
}

Runner::Runner(const Plan& plan, const RunOptions& options) : impl_(new Impl(plan, options)) {}
Runner::~Runner() = default;

std::int64_t Runner::block() const { return impl_->block; }
int Runner::threads() const { return impl_->workers; }

std::int64_t Runner::span() const { return impl_->span * impl_->block; }

void Runner::run(const double* input, std::int64_t samples, Output& output) {
  Impl& m = *impl_;
  if (samples <= 0) return;
  if (samples > span()) {
    throw std::invalid_argument("a run of " + std::to_string(samples) + " samples; the runner takes " +
                                std::to_string(span()) + " at most");
  }
  m.input = input;
  m.samples = samples;
  m.blocks = static_cast<int>((samples + m.block - 1) / m.block);
  m.output = &output;
  m.failed = false;
  const int total = m.blocks * m.per_block;
  m.pending.assign(m.waits.begin(), m.waits.begin() + total);
  m.remaining = total;
  for (int g = 0; g < total; ++g) {
    if (m.pending[g] == 0) m.ready.push(g);
  }
  // Every worker is a task of the process's one pool, so that no two share a
  // thread while they run (each has its own room); a worker that comes in
  // when the others have done every block finds nothing left and returns.
  std::mutex error_lock;
  std::exception_ptr error;
  auto worker = [&](int w, earstage::TaskControl&) {
    try {
      m.work(w);
    } catch (...) {
      std::lock_guard<std::mutex> hold(error_lock);
      if (!error) error = std::current_exception();
    }
  };
  earstage::run_tasks(m.workers, earstage::Work{m.workers}, worker);
  while (!m.ready.empty()) m.ready.pop();
  if (error) std::rethrow_exception(error);
}

Checkpoint Runner::states() const {
  Checkpoint c;
  for (const Op& op : impl_->ops) {
    if (!op.stateful) continue;
    for (int f = 0; f < op.layout.count; ++f) {
      const StateField& field = op.layout.fields[f];
      const double* v = op.state[f];
      const std::size_t count = static_cast<std::size_t>(field.rows * op.channels);
      c.set("stage/" + op.id + "/" + field.name, {field.rows, op.channels},
            std::vector<double>(v, v + count));
    }
  }
  return c;
}

void Runner::restore(const Checkpoint& c) {
  for (Op& op : impl_->ops) {
    if (!op.stateful) continue;
    for (int f = 0; f < op.layout.count; ++f) {
      const StateField& field = op.layout.fields[f];
      const std::string name = "stage/" + op.id + "/" + field.name;
      const NamedArray* a = c.find(name);
      const std::size_t count = static_cast<std::size_t>(field.rows * op.channels);
      if (!a || a->values.size() != count) {
        fail("outputDamaged", "the checkpoint does not hold the state '" + name + "' of " +
                                  std::to_string(field.rows) + " x " +
                                  std::to_string(op.channels) + " values that the chain needs");
      }
      std::copy(a->values.begin(), a->values.end(), op.state[f]);
    }
  }
}

std::vector<double> Runner::stage_seconds() const {
  std::vector<double> total(impl_->ops.size(), 0.0);
  for (const auto& w : impl_->seconds) {
    for (std::size_t s = 0; s < total.size(); ++s) total[s] += w[s];
  }
  return total;
}

RunStats run_chain(Runner& runner, Source& source, Output& output, RunHooks& hooks) {
  RunStats stats;
  const InputInfo& info = source.info();
  stats.samples_total = info.frames;
  if (output.complete()) {
    stats.already_complete = true;
    stats.samples_start = stats.samples_done = info.frames;
    stats.stage_seconds = runner.stage_seconds();
    return stats;
  }
  const Checkpoint& start = output.resume_point();
  if (start.samples_done > 0) runner.restore(start);
  source.seek(start.samples_done);
  stats.samples_start = stats.samples_done = start.samples_done;
  const double fs = info.rate;
  const double total = static_cast<double>(info.frames) / fs;
  Progress progress(total, false, 0.25, static_cast<double>(start.samples_done) / fs);
  bool shown = false;
  std::vector<double> block(static_cast<std::size_t>(runner.span()));
  const Clock::time_point began = Clock::now();
  for (;;) {
    if (hooks.interrupted()) {
      output.commit(stats.samples_done, runner.states());
      stats.interrupted = true;
      break;
    }
    const std::int64_t n = source.read(block.data(), runner.span());
    if (n == 0) break;
    runner.run(block.data(), n, output);
    stats.samples_done += n;
    stats.blocks += (n + runner.block() - 1) / runner.block();
    if (stats.samples_done < info.frames && output.commit_due()) {
      output.commit(stats.samples_done, runner.states());
    }
    const double elapsed = seconds_between(began, Clock::now());
    if (elapsed >= 0.5) {
      const double done = static_cast<double>(stats.samples_done) / fs;
      const std::string line = progress.update(done, elapsed);
      if (!line.empty()) {
        hooks.progress(done, total, line, false);
        shown = true;
      }
    }
  }
  stats.seconds = seconds_between(began, Clock::now());
  if (!stats.interrupted) output.finish(stats.samples_done);
  if (shown) {
    const double done = static_cast<double>(stats.samples_done) / fs;
    hooks.progress(done, total, progress.update(done, stats.seconds, true), true);
  }
  stats.stage_seconds = runner.stage_seconds();
  return stats;
}

}  // namespace earstage::engine
