#include "engine/schedule.h"

#include <algorithm>
#include <cmath>

namespace earstage::engine {
namespace {

// The channels each stage follows: a bank starts its own; a stage on one
// channel of its input and anything on the mono input have one channel of
// their own; every other stage keeps its input's channels.
std::vector<int> domains(const std::vector<StageShape>& stages) {
  std::vector<int> domain(stages.size(), -1);
  for (std::size_t s = 0; s < stages.size(); ++s) {
    const StageShape& st = stages[s];
    if (st.makes_channels) {
      domain[s] = static_cast<int>(s);
    } else if (st.pick < 0 && st.input.stage >= 0) {
      domain[s] = domain[st.input.stage];
    }
  }
  return domain;
}

// A stage joins the first pass (at or after the passes it reads from) of its
// own kind: the groups of its bank's channels, or the one task of the
// one-channel stages. Within a pass the stages run in the chain's order.
void join_passes(const std::vector<StageShape>& stages, Schedule& out) {
  auto same_kind = [&](const Pass& p, int s) {
    return out.domain[s] >= 0
               ? p.split && out.domain[p.stages[0]] == out.domain[s]
               : !p.split;
  };
  for (int s = 0; s < static_cast<int>(stages.size()); ++s) {
    const StageShape& st = stages[s];
    int earliest = 0;
    if (st.input.stage >= 0) {
      const int from = out.pass[st.input.stage];
      earliest = same_kind(out.passes[from], s) ? from : from + 1;
    }
    int chosen = -1;
    for (int p = earliest;
         p < static_cast<int>(out.passes.size()) && chosen < 0; ++p) {
      if (same_kind(out.passes[p], s)) chosen = p;
    }
    if (chosen < 0) {
      Pass pass;
      pass.split = out.domain[s] >= 0;
      pass.domain = out.domain[s];
      pass.channels = pass.split ? std::max(1, st.channels) : st.channels;
      pass.width = pass.channels;
      out.passes.push_back(pass);
      chosen = static_cast<int>(out.passes.size()) - 1;
    }
    out.pass[s] = chosen;
    out.passes[chosen].stages.push_back(s);
  }
}

// The channels per group when none is given: enough groups for every worker
// to take about two, of whole vector lanes (4 channels), at most 16.
int base_width(const std::vector<StageShape>& stages, int workers) {
  int widest = 1;
  for (const StageShape& s : stages) widest = std::max(widest, s.channels);
  const int width = (widest + 2 * workers - 1) / (2 * workers);
  return std::min(16, std::max(4, (width + 3) / 4 * 4));
}

// A split pass of fewer groups than two a worker is cut into segments of
// consecutive stages, each a pass of its own: a group's chain from block to
// block is serial, so only more chains give the workers more to do. A task
// should take at most a share of a block's work that leaves every worker two;
// a segment takes stages while its tasks stay within that share, and a dear
// stage gets groups narrower than the base width to fit (whole vector lanes
// for a stage that has them). A given width is every segment's.
void cut_passes(const std::vector<StageShape>& stages, int workers, int given,
                Schedule& out) {
  double work = 0;
  for (const StageShape& st : stages)
    work += st.cost * std::max(1, st.channels);
  const double share = work / (2.0 * workers);
  const int base = given > 0 ? given : base_width(stages, workers);
  std::vector<Pass> cut;
  for (const Pass& pass : out.passes) {
    if (!pass.split) {
      cut.push_back(pass);
      continue;
    }
    const int c = pass.channels;
    if (workers == 1 || (c + base - 1) / base >= 2 * workers) {
      cut.push_back(pass);
      cut.back().width = std::min(base, c);
      continue;
    }
    int at = -1;      // the segment being filled, in `cut`
    double cost = 0;  // of its stages, a channel's sample
    for (int s : pass.stages) {
      const StageShape& st = stages[s];
      int width = base;
      if (given == 0) {
        const int lanes = std::clamp(st.lanes, 1, base);
        const double fit = std::min<double>(share / st.cost, base);
        width = std::max(lanes, static_cast<int>(fit) / lanes * lanes);
      }
      const bool joins =
          at >= 0 && (cost + st.cost) * cut[at].width <= share &&
          (given > 0 || (st.lanes <= cut[at].width && cut[at].width <= width));
      if (!joins) {
        Pass segment = pass;
        segment.stages.clear();
        segment.width = std::min(width, c);
        cut.push_back(segment);
        at = static_cast<int>(cut.size()) - 1;
        cost = 0;
      }
      cut[at].stages.push_back(s);
      cost += st.cost;
    }
  }
  out.passes.swap(cut);
  out.width = 1;
  for (int p = 0; p < static_cast<int>(out.passes.size()); ++p) {
    Pass& pass = out.passes[p];
    pass.groups =
        pass.split ? (pass.channels + pass.width - 1) / pass.width : 1;
    if (pass.split) out.width = std::max(out.width, pass.width);
    for (int s : pass.stages) out.pass[s] = p;
  }
}

// Which outputs are kept whole: those read from another pass (the column a
// one-channel stage picks from a split pass goes through a copy). A tap
// needs none: the task that makes a group's rows reduces them.
void keep_outputs(const std::vector<StageShape>& stages, Schedule& out) {
  const int n = static_cast<int>(stages.size());
  std::vector<std::vector<bool>> whole(n);
  for (int s = 0; s < n; ++s)
    whole[s].assign(stages[s].outputs, !out.passes[out.pass[s]].split);
  for (int s = 0; s < n; ++s) {
    const StageShape& st = stages[s];
    if (st.input.stage < 0) continue;
    const int from = out.pass[st.input.stage];
    if (from == out.pass[s]) continue;
    if (st.pick >= 0 && out.passes[from].split) {
      int found = -1;
      for (std::size_t k = 0; k < out.picks.size(); ++k) {
        const PickCopy& c = out.picks[k];
        if (c.stage == st.input.stage && c.output == st.input.output &&
            c.channel == st.pick) {
          found = static_cast<int>(k);
        }
      }
      if (found < 0) {
        out.picks.push_back({st.input.stage, st.input.output, st.pick});
        found = static_cast<int>(out.picks.size()) - 1;
        out.copies[st.input.stage].push_back(found);
      }
      out.pick_copy[s] = found;
    } else {
      whole[st.input.stage][st.input.output] = true;
    }
  }
  for (int s = 0; s < n; ++s) {
    out.ports[s].resize(stages[s].outputs);
    for (int o = 0; o < stages[s].outputs; ++o)
      out.ports[s][o].local = !whole[s][o];
  }
}

// Local slots: an output takes a free slot when its stage runs and gives it
// back after the last stage of the pass that reads it.
void plan_slots(const std::vector<StageShape>& stages, Schedule& out) {
  for (Pass& pass : out.passes) {
    pass.release.assign(pass.stages.size(), {});
    if (!pass.split) continue;
    std::vector<int> free_slots;
    for (std::size_t k = 0; k < pass.stages.size(); ++k) {
      const int s = pass.stages[k];
      for (int o = 0; o < stages[s].outputs; ++o) {
        OutputPlace& b = out.ports[s][o];
        if (!b.local) continue;
        if (free_slots.empty()) {
          b.slot = pass.slots++;
        } else {
          b.slot = free_slots.back();
          free_slots.pop_back();
        }
        // The last reader in this pass (itself when none reads it).
        std::size_t last = k;
        for (std::size_t j = k + 1; j < pass.stages.size(); ++j) {
          const Port in = stages[pass.stages[j]].input;
          if (in.stage == s && in.output == o) last = j;
        }
        pass.release[last].push_back({s, o});
      }
      for (const Port& p : pass.release[k])
        free_slots.push_back(out.ports[p.stage][p.output].slot);
    }
  }
}

// Tasks: every pass's groups, then every tap's push; each waits for the
// tasks whose outputs it reads: of a pass on the same channels only the
// groups that hold its own.
void make_tasks(const std::vector<StageShape>& stages,
                const std::vector<Port>& taps, Schedule& out) {
  auto reads = [&](int from, const Pass* to, int g, std::vector<int>* deps) {
    const Pass& src = out.passes[from];
    int lo = 0, hi = src.groups;
    if (to && to->split && src.split && src.domain == to->domain) {
      const int first = g * to->width;
      const int last = std::min(to->channels, first + to->width) - 1;
      lo = first / src.width;
      hi = last / src.width + 1;
    }
    for (int k = lo; k < hi; ++k) deps->push_back(src.first_task + k);
  };
  for (int p = 0; p < static_cast<int>(out.passes.size()); ++p) {
    Pass& pass = out.passes[p];
    pass.first_task = static_cast<int>(out.tasks.size());
    for (int g = 0; g < pass.groups; ++g) {
      Task t;
      t.pass = p;
      t.group = g;
      t.first = !pass.split;
      for (int s : pass.stages) {
        const StageShape& st = stages[s];
        if (st.input.stage < 0 || out.pass[st.input.stage] == p) continue;
        const int from = out.pass[st.input.stage];
        if (out.pick_copy[s] >= 0) {
          t.deps.push_back(out.passes[from].first_task +
                           st.pick / out.passes[from].width);
        } else {
          reads(from, &pass, g, &t.deps);
        }
      }
      std::sort(t.deps.begin(), t.deps.end());
      t.deps.erase(std::unique(t.deps.begin(), t.deps.end()), t.deps.end());
      out.tasks.push_back(t);
    }
  }
  for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
    Task t;
    t.tap = i;
    t.first = true;
    if (taps[i].stage >= 0) reads(out.pass[taps[i].stage], nullptr, 0, &t.deps);
    out.tasks.push_back(t);
  }
}

// The blocks in flight: one more than the longest path of passes and pushes
// that a block's rows take, so that every segment of it can be busy at once,
// at least 3 and at most 4 (each a copy of the outputs kept whole).
int blocks_in_flight(const std::vector<StageShape>& stages,
                     const std::vector<Port>& taps, const Schedule& out) {
  std::vector<int> depth(out.passes.size(), 1);
  int deepest = 1;
  for (std::size_t p = 0; p < out.passes.size(); ++p) {
    for (int s : out.passes[p].stages) {
      const Port in = stages[s].input;
      if (in.stage >= 0 && out.pass[in.stage] != static_cast<int>(p))
        depth[p] = std::max(depth[p], depth[out.pass[in.stage]] + 1);
    }
    deepest = std::max(deepest, depth[p]);
  }
  for (const Port& of : taps) {
    if (of.stage >= 0)
      deepest = std::max(deepest, depth[out.pass[of.stage]] + 1);
  }
  return std::clamp(deepest + 1, 3, 4);
}

// The order the workers take the tasks in: each one-channel task and each
// push as soon as what it waits for is taken, so that the long one-channel
// stages run beside the groups rather than after them; within a pass, the
// groups that such a task waits for first. Every task still comes after
// those it waits for, so workers that take tasks in this order never wait on
// one that no worker has taken.
void order_tasks(Schedule& out) {
  std::vector<Task>& tasks = out.tasks;
  const std::vector<Pass>& passes = out.passes;
  std::vector<int> order;
  std::vector<bool> wanted(tasks.size(), false);
  for (const Task& t : tasks) {
    if (t.tap >= 0 || !passes[t.pass].split) {
      for (int d : t.deps) wanted[d] = true;
    }
  }
  // The groups that a one-channel task reads, and those that they read, are
  // taken first too, so that its chain from block to block is never held up
  // by the groups of the blocks before (a task reads only earlier ones).
  for (int t = static_cast<int>(tasks.size()) - 1; t >= 0; --t) {
    if (tasks[t].first && tasks[t].tap < 0) {
      for (int d : tasks[t].deps) tasks[d].first = true;
    }
  }
  for (const Pass& pass : passes) {
    for (int want = 1; want >= 0; --want) {
      for (int g = 0; g < pass.groups; ++g) {
        if (wanted[pass.first_task + g] == (want == 1))
          order.push_back(pass.first_task + g);
      }
    }
  }
  for (int t = passes.empty() ? 0
                              : passes.back().first_task + passes.back().groups;
       t < static_cast<int>(tasks.size()); ++t) {
    order.push_back(t);
  }
  // Split tasks keep their order; the others go right after their last wait.
  auto is_split = [&](int t) {
    return tasks[t].tap < 0 && passes[tasks[t].pass].split;
  };
  std::vector<int> result, hoisted;
  for (int t : order) (is_split(t) ? result : hoisted).push_back(t);
  for (int t : hoisted) {
    std::size_t at = 0;
    for (int d : tasks[t].deps) {
      const auto it = std::find(result.begin(), result.end(), d);
      at = std::max<std::size_t>(
          at, static_cast<std::size_t>(it - result.begin()) + 1);
    }
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), t);
  }
  // Renumber the tasks in that order.
  std::vector<int> position(tasks.size());
  for (std::size_t i = 0; i < result.size(); ++i)
    position[result[i]] = static_cast<int>(i);
  std::vector<Task> sorted(tasks.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    sorted[i] = tasks[result[i]];
    for (int& d : sorted[i].deps) d = position[d];
  }
  tasks.swap(sorted);
}

// The workers that a schedule's blocks keep busy. Each task's chain from
// block to block is serial, so a run goes no faster than its dearest task
// allows, whatever the count: a block's work over that task's is as many
// workers as can be busy at once, and a quarter more evens out the hand-out
// (measured: where `levelchirp`'s one channel is the dearest task, at 16 to 32
// channels, the runs were fastest at about that count and 5 to 15 % slower on
// every core, whose extra workers only wait and slow the cores that work).
int busy_workers(const std::vector<StageShape>& stages, const Schedule& s) {
  double total = 0, dearest = 0;
  for (const Task& t : s.tasks) {
    if (t.tap >= 0) continue;
    const Pass& pass = s.passes[t.pass];
    double cost = 0;
    for (int st : pass.stages) {
      const int channels = std::max(1, stages[st].channels);
      const int count =
          pass.split ? std::min(pass.width, channels - t.group * pass.width)
                     : channels;
      cost += stages[st].cost * count;
    }
    total += cost;
    dearest = std::max(dearest, cost);
  }
  if (!(dearest > 0)) return 1;
  return std::max(1, static_cast<int>(std::ceil(1.25 * total / dearest)));
}

Schedule plan(const std::vector<StageShape>& stages,
              const std::vector<Port>& taps, int workers, int width) {
  const std::size_t n = stages.size();
  Schedule out;
  out.workers = workers;
  out.domain = domains(stages);
  out.pass.assign(n, -1);
  out.pick_copy.assign(n, -1);
  out.copies.assign(n, {});
  out.ports.assign(n, {});
  join_passes(stages, out);
  cut_passes(stages, std::max(1, workers), width, out);
  keep_outputs(stages, out);
  plan_slots(stages, out);
  make_tasks(stages, taps, out);
  order_tasks(out);
  out.in_flight = workers > 1 ? blocks_in_flight(stages, taps, out) : 3;
  return out;
}

}  // namespace

Schedule schedule(const std::vector<StageShape>& stages,
                  const std::vector<Port>& taps, int workers, int width) {
  workers = std::max(1, workers);
  Schedule out = plan(stages, taps, workers, width);
  const int busy = busy_workers(stages, out);
  if (busy < workers) out = plan(stages, taps, busy, width);
  return out;
}

TaskGraph link(const std::vector<Task>& tasks, int span, int in_flight) {
  TaskGraph g;
  g.span = span;
  g.per_block = static_cast<int>(tasks.size()) + 1;
  const int total = span * g.per_block;
  g.waiters.assign(total, {});
  g.waits.assign(total, 0);
  auto edge = [&](int from, int to) {
    g.waiters[from].push_back(to);
    ++g.waits[to];
  };
  const int per_block = g.per_block;
  for (int b = 0; b < span; ++b) {
    const int base = b * per_block;
    for (int t = 0; t < per_block - 1; ++t) {
      for (int d : tasks[t].deps) edge(base + d, base + t);
      if (b >= 1) edge(base - per_block + t, base + t);
      if (b >= in_flight)
        edge(base - (in_flight - 1) * per_block - 1, base + t);
      edge(base + t, base + per_block - 1);
    }
  }
  return g;
}

}  // namespace earstage::engine
