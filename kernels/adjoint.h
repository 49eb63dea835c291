// Reverse mode: the conventions that every stage's adjoint kernel follows,
// and the split that runs one on the pool.
//
// A stage's adjoint, NAME_adjoint in kernels/NAME_adjoint.h, is the gradient
// of one block of its stream run. It is host-free and takes raw double arrays
// with explicit counts, in the layouts of the stage's forward kernel:
//
// - the stage's coefficients as NAME_run takes them, and the block's inputs
//   (samples x channels, column-major; a signal that every channel shares is
//   one column);
// - `start`: the stage's state at the block's start, of the stage's layout
//   (kernels/state.h), as the stream form keeps it between blocks; read
//   only. The kernel re-runs the block's forward from it, with the forward's
//   own arithmetic, to get the per-sample quantities it needs, into the
//   caller's `scratch` (NAME_adjoint_scratch(samples, channels) doubles),
//   then walks the block backwards;
// - `grad_output`: the loss's gradient with respect to each of the block's
//   outputs, in the outputs' layout;
// - `grad_state`: on entry the gradient with respect to the state at the
//   block's end (carried from the next block's call; zero after the last
//   block), on return the gradient with respect to the state at the block's
//   start, in place, of the state's layout;
// - gradients with respect to the block's inputs and to each continuous
//   parameter are added into the caller's arrays (so that blocks and
//   several uses add up): the signal's in its layout; a parameter's one
//   value a channel, also where the channels share the parameter (the
//   caller sums over the channels in their order), so that no two tasks
//   ever add into one double. A signal that every channel shares gets one
//   gradient: each channel's part goes into the scratch, and the parts are
//   summed in the channels' order after the split (NAME_adjoint says so).
//
// Columns of the signal-shaped arrays (inputs, outputs, their gradients)
// start `stride` doubles apart (0: `samples`), as in NAME_run, so that a
// block is a view into the whole signal's arrays.
//
// Channels never interact, so the adjoint splits its channels over the pool
// as the forward's NAME_run_split does (adjoint_split below); a split never
// changes a bit, as every channel's arithmetic stays in one order. The
// re-run forward gives the forward's bits (any form may run it); the
// backward sweep's own arithmetic is fixed per stage and form-free.
//
// A gradient of 0 adds nothing: where an output's (or a state's) gradient
// is 0, the terms it would carry are left out rather than multiplied by an
// infinite or NaN derivative, so that an output that the loss does not use
// never turns another gradient NaN. Beyond that, each stage's header states
// its rules where the derivative is not the plain one: at a kink (a clamp,
// a maximum, a window) which one-sided derivative is taken, and what a NaN
// or an infinity gives.
#ifndef EARSTAGE_KERNELS_ADJOINT_H
#define EARSTAGE_KERNELS_ADJOINT_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/lanes.h"
#include "kernels/pool.h"
#include "kernels/split.h"

namespace earstage {

// A gradient carried through a derivative: g * d, and 0 where g is 0
// whatever d is (the rule above). T is double or a vector of lanes, one
// channel a lane.
template <class T>
[[gnu::always_inline]] inline T carried(T g, T d) {
  return lanes::select(g != T{}, g * d, T{});
}

// The backward sweeps run at most this many channels side by side, the
// sample loop outside: their recursions are independent, so the processor
// overlaps them, and the arrays they walk stay few.
inline constexpr int kAdjointLanes = 8;

// Runs group(first, count) over groups of channels that together cover 0 ..
// channels - 1 exactly once, on the pool as `work` says: every group is to
// run its channels' adjoint over the whole block. `split` is the forward's
// (its threshold; no task room is taken). Returns false when the work was
// stopped, some groups then being undone.
template <class Group>
bool adjoint_split(Form form, int channels, std::ptrdiff_t samples, Split split,
                   const Work& work, Group&& group) {
  split.state_rows = 0;
  return split_channels(
      form, channels, samples, split, work,
      [&](int first, int count, Blocks&) { group(first, count); });
}

// Calls lanes(first, count) for consecutive runs of at most kAdjointLanes
// channels from `first` to first + count - 1.
template <class Lanes>
void in_adjoint_lanes(int first, int count, Lanes&& lanes) {
  for (int j = 0; j < count; j += kAdjointLanes) {
    lanes(first + j, count - j < kAdjointLanes ? count - j : kAdjointLanes);
  }
}

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_ADJOINT_H
