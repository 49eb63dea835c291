/*
 * Lays a stage's state out over one run of doubles and narrows it to later channels without
 * copying, both by the rows that the layout gives.
 */
#include "kernels/state.h"

namespace earstage {

std::ptrdiff_t StateLayout::rows() const {
  std::ptrdiff_t total = 0;
  for (int f = 0; f < count; ++f) total += fields[f].rows;
  return total;
}

std::ptrdiff_t state_doubles(const StateLayout& layout, int channels) {
  return layout.rows() * (channels > 0 ? channels : 0);
}

StateArrays state_in(const StateLayout& layout, double* block, int channels) {
  StateArrays state{};
  // A channel count below 0 counts as 0, so every field in use then points at `block` itself.
  const std::ptrdiff_t n = channels > 0 ? channels : 0;
  for (int f = 0; f < layout.count; ++f) {
    state.field[f] = block;
    block += layout.fields[f].rows * n;
  }
  return state;
}

StateArrays state_channels(const StateLayout& layout, const StateArrays& state,
                           int first) {
  StateArrays group{};
  for (int f = 0; f < layout.count; ++f) {
    group.field[f] = state.field[f] + layout.fields[f].rows * first;
  }
  return group;
}

}  // namespace earstage
