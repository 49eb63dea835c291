// A stage's state: plain double arrays owned by the caller, one array per
// field, each holding one column per channel. A field of k values per channel
// is a column-major k x channels array, so channel j's values of field f start
// at field[f] + j * k. A small layout names the fields and gives their rows,
// so that one piece of code can turn any stage's state into a host's data
// (an Octave struct of double arrays, a Python object), allocate it, or
// narrow it to a group of channels.
#ifndef EARSTAGE_KERNELS_STATE_H
#define EARSTAGE_KERNELS_STATE_H

#include <algorithm>
#include <cstddef>

namespace earstage {

// The most fields that a stage's state has.
inline constexpr int kMaxStateFields = 3;

struct StateField {
  const char* name;  // after the model's quantity, lower case with underscores
  std::ptrdiff_t rows;  // doubles per channel; 0 for a field that holds nothing
};

// The fields of a stage's state in order; only the first `count` are in use.
struct StateLayout {
  int count;
  StateField fields[kMaxStateFields];

  // Doubles per channel over all fields.
  std::ptrdiff_t rows() const;
};

// A state's arrays in the order of its layout's fields. The kernels advance
// them in place; nothing else is kept between runs.
struct StateArrays {
  double* field[kMaxStateFields];

  double* operator[](int f) const { return field[f]; }
};

// The doubles of a state of `layout` over `channels` channels.
std::ptrdiff_t state_doubles(const StateLayout& layout, int channels);

// A state of `layout` over `channels` channels in `block`, which holds
// state_doubles(layout, channels) doubles: the fields one after the other.
StateArrays state_in(const StateLayout& layout, double* block, int channels);

// Channels first, first + 1, ... of `state`: a run over a group of channels
// takes the group's signal, outputs and this.
StateArrays state_channels(const StateLayout& layout, const StateArrays& state,
                           int first);

// The one-shot kernels run their channels group after group, each group from
// the starting state kept in a local room of kLocalChannels channels of at
// most kLocalRows doubles each (the longest, phasorfilt's delay line, takes
// 12), so that they allocate nothing. Channels never interact, so the groups
// give the bits of one run over every channel.
inline constexpr int kLocalChannels = 64;
inline constexpr int kLocalRows = 12;

// Calls group(state, first, count) for consecutive groups of at most
// kLocalChannels channels from 0 to `channels` - 1, `state` being a local
// state of `layout` (at most kLocalRows rows per channel) over `count`
// channels, to be started and run by `group`.
template <class Group>
void in_local_groups(const StateLayout& layout, int channels, Group group) {
  double room[kLocalChannels * kLocalRows];
  for (int first = 0; first < channels; first += kLocalChannels) {
    const int count = std::min(kLocalChannels, channels - first);
    group(state_in(layout, room, count), first, count);
  }
}

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_STATE_H
