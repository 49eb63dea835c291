#include "kernels/split.h"

#include <algorithm>

namespace earstage {

int lane_group(Form form) {
  switch (form) {
    case Form::reference:
      return 1;
    case Form::baseline:
      return 4;  // two SSE2 vectors
    case Form::avx2:
      return best_form() == Form::avx2 ? 8 : 4;  // two AVX2 vectors
  }
  return 1;
}

int split_threads(const Split& split, long long elements, const Work& work) {
  const int asked = work.threads > 0 ? work.threads : thread_count();
  if (asked <= 1 || elements <= 0) return 1;
  const long long worth = split.min_elements > 0 && !work.every_size
                              ? elements / split.min_elements
                              : asked;
  return static_cast<int>(std::max(1LL, std::min<long long>(asked, worth)));
}

ChannelGroups channel_groups(Form form, int channels, const Split& split,
                             int threads) {
  // The most channels a group may hold: the local room's and the task
  // room's limits, in whole lane groups where one fits.
  std::ptrdiff_t most = kLocalChannels;
  if (split.state_rows > 0)
    most = std::min(most,
                    std::max<std::ptrdiff_t>(1, kTaskRoom / split.state_rows));
  int unit = form == Form::reference ? 1
             : split.lanes > 0       ? split.lanes
                                     : lane_group(form);
  if (most < unit) unit = 1;
  const int units = (channels + unit - 1) / unit;
  const int most_units = static_cast<int>(most / unit);
  const int needed = (units + most_units - 1) / most_units;
  const int tasks = std::min(units, std::max(threads, needed));
  return {channels, unit, units, tasks};
}

}  // namespace earstage
