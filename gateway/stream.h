// A stream module's state as a host holds it: one struct of plain data, which
// a caller can look at, save, load in another process and hand back. Its
// fields, in order:
//
//   stage      the stream module's name, a text
//   channels   the channel count that the state was made for
//   TAGS       what else it was made for, each as a column of doubles: the
//              sample rate, the parameters that the coefficients are designed
//              from, the coefficient count
//   FIELDS     the stage's per-channel state, named as in its layout
//              (kernels/state.h): a rows x channels double array each, one
//              column a channel
//
// Gateway::state_output creates one and Gateway::read_state reads one back
// with every check; both are the same for every stage.
#ifndef EARSTAGE_GATEWAY_STREAM_H
#define EARSTAGE_GATEWAY_STREAM_H

#include "gateway/gateway.h"
#include "kernels/state.h"

namespace earstage {

// The most tags that a state has.
inline constexpr int kMaxStateTags = 2;

// One thing that a state was made for: `count` doubles, compared bit for bit
// (any NaN matches any NaN) with those of the call that continues it.
struct StateTag {
  const char* name;  // null: no tag
  const double* values;
  int count;
};

// A stage's state as one call of its stream module makes or reads it.
struct StateSchema {
  StateLayout layout;  // every field's rows fit an int
  int channels;
  StateTag tags[kMaxStateTags];  // the first ones; the rest without name
};

}  // namespace earstage

#endif  // EARSTAGE_GATEWAY_STREAM_H
