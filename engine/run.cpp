#include "engine/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <queue>

#include "engine/error.h"
#include "engine/progress.h"
#include "engine/schedule.h"
#include "engine/stages.h"
#include "kernels/form.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage::engine {

void check_options(const RunOptions& o) {
  if (o.block < 0 || o.block > kLongestBlock) {
    fail("badOption",
         "the block length " + std::to_string(o.block) +
             " is out of range: give 1 to " + std::to_string(kLongestBlock) +
             " samples, or 0 for " + std::to_string(kDefaultBlock));
  }
  if (o.threads < 0 || o.threads > kMaxThreads) {
    fail("badOption", "the thread count " + std::to_string(o.threads) +
                          " is out of range: give 1 to " +
                          std::to_string(kMaxThreads) +
                          ", or 0 for every core");
  }
  if (o.group < 0 || o.group > 4096) {
    fail("badOption", "the group of " + std::to_string(o.group) +
                          " channels is out of range: give 1 to 4096, or 0 to "
                          "let the run choose");
  }
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A stage made ready to run.
struct Op {
  const BoundStage* bound = nullptr;
  int index = 0;  // its position in the chain
  std::string id;
  Port input;
  int channels = 0;  // of its outputs
  int outputs = 1;
  int pick = -1;  // the input column it runs on, or -1
  // The outputs that no stage reads and no tap takes, left unwritten where
  // the stage allows it.
  bool skipped[kMaxStageOutputs] = {};
  // The taps of each output, reduced by the task that made its rows.
  std::vector<int> taps[kMaxStageOutputs];
  std::unique_ptr<StageRun> run;  // its coefficients; runs a block
  // Its state (none when layout.count is 0).
  bool stateful = false;
  StateLayout layout{};
  std::vector<double> state_block;
  StateArrays state{};
};

// Rows of a few blocks, left unwritten when made: a task reads only rows
// that the task it waits for wrote, and the pages of rows that a short run
// never reaches are never touched.
class Rows {
 public:
  Rows() = default;
  explicit Rows(std::size_t n)
      : data_(n > 0 ? new double[n] : nullptr), size_(n) {}
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<double[]> data_;
  std::size_t size_ = 0;
};

// Where a block's task runs: its input, its rows, its first row in the
// call, and which copy of the full buffers its block uses.
struct Step {
  const double* input;
  std::int64_t rows;
  std::int64_t at;
  int copy;
};

}  // namespace

struct Runner::Impl {
  const Plan& plan;
  Form form = best_form();
  std::int64_t block = kDefaultBlock;
  // A column's doubles in the buffers of a block: its rows and one cache
  // line more, so that the columns a kernel reads row by row fall in sets of
  // the cache of their own rather than all in one (a block of 2048 rows is
  // a multiple of the cache's way).
  std::int64_t stride = 0;
  int workers = 1;
  std::vector<Op> ops;
  Schedule sched;
  // The outputs kept whole, [stage][output]: channels columns of `block`
  // rows, in sched.in_flight copies (empty for a local one); the pick copies'
  // columns, in as many.
  std::vector<std::vector<Rows>> whole;
  std::vector<Rows> picks;
  // Per tap: the reduced rows of a block, in as many copies, column by
  // column, each column `reduced_rows` long (whole cache lines, so that the
  // groups that write neighbouring columns share few); and the input rows
  // its reducer had seen as the call began (a block's first row is that plus
  // the block's place in the call).
  std::vector<Rows> reduced;
  std::vector<std::int64_t> reduced_rows, seen;
  std::vector<Rows> rooms;  // per worker: its local slots
  std::int64_t slot_doubles = 0;
  std::vector<std::vector<double>> seconds;  // [worker][stage]
  // The tasks of one call of run(): `span` blocks at most.
  TaskGraph graph;
  // One call of run().
  const double* input = nullptr;
  std::int64_t samples = 0;
  int blocks = 0;
  Output* output = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> pending;  // per global task, what it still waits for
  // The tasks ready to run, the one-channel tasks and the pushes (each a
  // chain that nothing splits) before the groups, and each kind by its
  // global number: key g, or g plus the graph's size for a group.
  std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
  int remaining = 0;
  bool failed = false;
  // Whether a worker has anything to take or the call is over, for the
  // workers that spin before they park; set under the mutex.
  std::atomic<bool> news{false};

  Impl(const Plan& p, const RunOptions& o);
  void prepare(Op& op);
  void make_ready(int g) {
    const int t = g % graph.per_block;
    const bool first = t == graph.per_block - 1 || sched.tasks[t].first;
    ready.push(first ? g : g + static_cast<int>(graph.waits.size()));
  }
  bool worth_waking() const {
    return failed || remaining == 0 || !ready.empty();
  }
  void work(int worker);
  void run_task(int t, const Step& step, int worker);
  void run_op(Op& op, int first, int count, const Step& step, int worker);
  const double* column_in(const Op& op, int first, const Step& step,
                          int worker) const;
  double* column_out(int stage, int output, int first, const Step& step,
                     int worker);
  double* reduced_at(int tap, const Step& step) {
    return reduced[tap].data() +
           step.copy * reduced_rows[tap] * plan.taps[tap].channels;
  }
  double* slot(int worker, int s) {
    return rooms[worker].data() + s * slot_doubles;
  }
};

Runner::Impl::Impl(const Plan& p, const RunOptions& o) : plan(p) {
  if (o.block > 0) block = o.block;
  stride = block + 8;
  workers =
      o.threads > 0 ? static_cast<int>(o.threads) : earstage::thread_count();
  const int n = static_cast<int>(plan.stages.size());
  ops.resize(n);
  std::vector<StageShape> shapes(n);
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
    prepare(op);
    const StageType& kind = *b.stage->kind;
    shapes[s] = {op.input,    op.channels,           op.outputs,
                 op.pick,     kind.makes_channels(), kind.cost(),
                 kind.lanes()};
  }
  std::vector<Port> taps;
  for (const BoundTap& t : plan.taps) taps.push_back(t.tap->of);
  for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
    if (taps[i].stage >= 0)
      ops[taps[i].stage].taps[taps[i].output].push_back(i);
  }
  for (int s = 0; s < n; ++s) {
    for (int o = 0; o < ops[s].outputs; ++o) {
      const Port port{s, o};
      bool read = std::find(taps.begin(), taps.end(), port) != taps.end();
      for (const Op& reader : ops) read = read || reader.input == port;
      ops[s].skipped[o] =
          !read && plan.stages[s].stage->kind->output_optional(o);
    }
  }
  sched = schedule(shapes, taps, workers, o.group);
  const int copies = sched.in_flight;
  whole.resize(n);
  for (int s = 0; s < n; ++s) {
    whole[s].resize(ops[s].outputs);
    for (int k = 0; k < ops[s].outputs; ++k) {
      if (sched.ports[s][k].local) continue;
      whole[s][k] = Rows(static_cast<std::size_t>(
          copies * stride * std::max(1, ops[s].channels)));
    }
  }
  for (std::size_t k = 0; k < sched.picks.size(); ++k)
    picks.emplace_back(static_cast<std::size_t>(copies * block));
  // A block gives at most one output row more than its rows over the
  // reduction's length (a frame or a pick at its first row).
  for (const BoundTap& t : plan.taps) {
    const std::int64_t len = t.reduction.length;
    reduced_rows.push_back((std::min(block, block / len + 1) + 7) / 8 * 8);
    reduced.emplace_back(
        static_cast<std::size_t>(copies * reduced_rows.back() * t.channels));
  }
  seen.assign(plan.taps.size(), 0);
  // Each call of run() takes about 2^20 samples of the widest stage per
  // worker: some 60 ms of work, so that an interrupt is seen soon, and enough
  // blocks to keep every worker busy between the start and the end of a call;
  // at most 64 blocks.
  int widest = 1;
  for (const Op& op : ops) widest = std::max(widest, op.channels);
  const std::int64_t work_per_call = (std::int64_t{1} << 20) * workers;
  graph = link(sched.tasks,
               static_cast<int>(std::clamp<std::int64_t>(
                   work_per_call / (block * widest), 1, 64)),
               copies);
  // More workers than the schedule keeps busy, or than the tasks of the
  // blocks in flight, would idle.
  workers = std::max(
      1,
      std::min(sched.workers, copies * static_cast<int>(sched.tasks.size())));
  rooms.resize(workers);
  int slots = 0;
  for (const Pass& pass : sched.passes) slots = std::max(slots, pass.slots);
  slot_doubles = stride * sched.width;
  for (Rows& r : rooms)
    r = Rows(static_cast<std::size_t>(slots * slot_doubles));
  seconds.assign(workers, std::vector<double>(n, 0.0));
}

void Runner::Impl::prepare(Op& op) {
  const BoundStage& b = *op.bound;
  op.run = b.stage->kind->prepare(b, plan.fs);
  op.layout = op.run->state_layout();
  op.stateful = op.layout.count > 0;
  if (!op.stateful) return;
  op.state_block.assign(
      static_cast<std::size_t>(state_doubles(op.layout, op.channels)), 0.0);
  op.state = state_in(op.layout, op.state_block.data(), op.channels);
  op.run->start(op.state, op.channels);
}

const double* Runner::Impl::column_in(const Op& op, int first, const Step& step,
                                      int worker) const {
  if (op.input.stage < 0) return step.input;
  const int copy = sched.pick_copy[op.index];
  if (copy >= 0) return picks[copy].data() + step.copy * block;
  const OutputPlace& at = sched.ports[op.input.stage][op.input.output];
  const Rows& data = whole[op.input.stage][op.input.output];
  const double* full =
      data.data() + step.copy * (data.size() / sched.in_flight);
  if (op.pick >= 0) return full + op.pick * stride;
  if (sched.passes[sched.pass[op.index]].split &&
      sched.domain[op.input.stage] == sched.domain[op.index]) {
    return at.local ? rooms[worker].data() + at.slot * slot_doubles
                    : full + first * stride;
  }
  return full;  // one channel
}

double* Runner::Impl::column_out(int stage, int output, int first,
                                 const Step& step, int worker) {
  const OutputPlace& at = sched.ports[stage][output];
  Rows& data = whole[stage][output];
  return at.local ? slot(worker, at.slot)
                  : data.data() + step.copy * (data.size() / sched.in_flight) +
                        first * stride;
}

void Runner::Impl::run_op(Op& op, int first, int count, const Step& step,
                          int worker) {
  const double* in = column_in(op, first, step, worker);
  double* out[kMaxStageOutputs];
  for (int o = 0; o < op.outputs; ++o)
    out[o] =
        op.skipped[o] ? nullptr : column_out(op.index, o, first, step, worker);
  const std::ptrdiff_t n = step.rows, ld = stride;
  const StateArrays state =
      op.stateful ? state_channels(op.layout, op.state, first) : StateArrays{};
  op.run->run(form, state, first, count, in, n, out, ld);
  for (int o = 0; o < op.outputs; ++o) {
    for (int i : op.taps[o]) {
      output->tap(i).reducer().reduce(out[o], n, ld, seen[i] + step.at, first,
                                      count, reduced_at(i, step),
                                      reduced_rows[i]);
    }
  }
  for (int k : sched.copies[op.index]) {
    const PickCopy& pc = sched.picks[k];
    if (pc.channel < first || pc.channel >= first + count) continue;
    const double* from = column_out(pc.stage, pc.output, first, step, worker) +
                         (pc.channel - first) * ld;
    std::memcpy(picks[k].data() + step.copy * block, from,
                static_cast<std::size_t>(n) * sizeof(double));
  }
}

void Runner::Impl::run_task(int t, const Step& step, int worker) {
  const Task& task = sched.tasks[t];
  if (task.tap >= 0) {
    // The tap's rows in block order: reduced by the tasks that made them,
    // or here for the input.
    Sink& sink = output->tap(task.tap);
    if (plan.taps[task.tap].tap->of.stage < 0) {
      sink.push({step.input, step.rows, 1, step.rows});
    } else {
      sink.append(reduced_at(task.tap, step), reduced_rows[task.tap],
                  step.rows);
    }
    return;
  }
  const Pass& pass = sched.passes[task.pass];
  const int first = task.group * pass.width;
  std::vector<double>& spent = seconds[worker];
  for (int s : pass.stages) {
    Op& op = ops[s];
    const int count =
        pass.split ? std::min(pass.width, op.channels - first) : op.channels;
    const Clock::time_point start = Clock::now();
    run_op(op, first, count, step, worker);
    spent[s] += seconds_between(start, Clock::now());
  }
}

// How long a worker that finds nothing to take looks again before it parks:
// a task's end makes the next ones ready within microseconds, far sooner
// than a parked thread wakes.
constexpr std::chrono::microseconds kSpin{50};

void Runner::Impl::work(int worker) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    const Clock::time_point until = Clock::now() + kSpin;
    while (!worth_waking() && Clock::now() < until) {
      lock.unlock();
      while (!news.load(std::memory_order_acquire) && Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      lock.lock();
    }
    wake.wait(lock, [&] { return worth_waking(); });
    if (failed || remaining == 0) return;
    const int size = static_cast<int>(graph.waits.size());
    const int g = ready.top() >= size ? ready.top() - size : ready.top();
    ready.pop();
    news.store(worth_waking(), std::memory_order_release);
    const int per_block = graph.per_block;
    const int b = g / per_block, t = g % per_block;
    lock.unlock();
    if (t < per_block - 1) {
      const std::int64_t at = b * block;
      const Step step{input + at, std::min(block, samples - at), at,
                      b % sched.in_flight};
      try {
        run_task(t, step, worker);
      } catch (...) {
        lock.lock();
        failed = true;
        news.store(true, std::memory_order_release);
        wake.notify_all();
        throw;
      }
    }
    lock.lock();
    --remaining;
    int woken = 0;
    for (int w : graph.waiters[g]) {
      if (w / graph.per_block < blocks && --pending[w] == 0) {
        make_ready(w);
        ++woken;
      }
    }
    news.store(worth_waking(), std::memory_order_release);
    if (remaining == 0) {
      wake.notify_all();
    } else {
      for (int i = 1; i < woken; ++i) wake.notify_one();
    }
  }
}

Runner::Runner(const Plan& plan, const RunOptions& options)
    : impl_(new Impl(plan, options)) {}
Runner::~Runner() = default;

std::int64_t Runner::block() const { return impl_->block; }
int Runner::threads() const { return impl_->workers; }

std::int64_t Runner::span() const { return impl_->graph.span * impl_->block; }

void Runner::run(const double* input, std::int64_t samples, Output& output) {
  Impl& m = *impl_;
  if (samples <= 0) return;
  if (samples > span()) {
    throw std::invalid_argument("a run of " + std::to_string(samples) +
                                " samples; the runner takes " +
                                std::to_string(span()) + " at most");
  }
  m.input = input;
  m.samples = samples;
  m.blocks = static_cast<int>((samples + m.block - 1) / m.block);
  m.output = &output;
  for (std::size_t i = 0; i < m.seen.size(); ++i)
    m.seen[i] = output.tap(static_cast<int>(i)).reducer().seen();
  m.failed = false;
  const int total = m.blocks * m.graph.per_block;
  m.pending.assign(m.graph.waits.begin(), m.graph.waits.begin() + total);
  m.remaining = total;
  for (int g = 0; g < total; ++g) {
    if (m.pending[g] == 0) m.make_ready(g);
  }
  m.news.store(true);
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
      const std::size_t count =
          static_cast<std::size_t>(field.rows * op.channels);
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
      const std::size_t count =
          static_cast<std::size_t>(field.rows * op.channels);
      if (!a || a->values.size() != count) {
        fail("outputDamaged", "the checkpoint does not hold the state '" +
                                  name + "' of " + std::to_string(field.rows) +
                                  " x " + std::to_string(op.channels) +
                                  " values that the chain needs");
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

RunStats run_chain(Runner& runner, Source& source, Output& output,
                   RunHooks& hooks) {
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
  Progress progress(total, false, 0.25,
                    static_cast<double>(start.samples_done) / fs);
  bool shown = false;
  // The next span is read on a thread of its own while the runner works on
  // this one (where no thread can be had, after it, on this one).
  Rows block(static_cast<std::size_t>(runner.span())),
      next(static_cast<std::size_t>(runner.span()));
  auto read_next = [&source, &next, span = runner.span()] {
    return source.read(next.data(), span);
  };
  const Clock::time_point began = Clock::now();
  std::int64_t n = source.read(block.data(), runner.span());
  for (;;) {
    if (hooks.interrupted()) {
      output.commit(stats.samples_done, runner.states());
      stats.interrupted = true;
      break;
    }
    if (n == 0) break;
    std::future<std::int64_t> ahead =
        std::async(std::launch::async | std::launch::deferred, read_next);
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
    n = ahead.get();
    std::swap(block, next);
  }
  stats.seconds = seconds_between(began, Clock::now());
  if (!stats.interrupted) output.finish(stats.samples_done);
  if (shown) {
    const double done = static_cast<double>(stats.samples_done) / fs;
    hooks.progress(done, total, progress.update(done, stats.seconds, true),
                   true);
  }
  stats.stage_seconds = runner.stage_seconds();
  return stats;
}

}  // namespace earstage::engine
