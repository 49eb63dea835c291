// The chain description: the stages, their parameters and the taps, parsed
// once from its JSON text (the one form that Octave and Python both write and
// every result saves) into a typed Chain; bind() then makes it concrete for
// an input's sample rate: coefficients designed, times turned into samples,
// every output's channel count known. docs/engine.md gives the text form.
#ifndef EARSTAGE_ENGINE_CHAIN_H
#define EARSTAGE_ENGINE_CHAIN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/reduce.h"
#include "engine/source.h"

namespace earstage::engine {

class StageType;  // a stage's adapter (engine/stages.h)

// The stage whose coefficient rows a host reports.
namespace StageKind {
extern const StageType* const phasorfilt;
}

// The stage's name in the text form ("phasorfilt", ..., "rectify").
const char* stage_name(const StageType* kind);
// Its outputs' names in order: {"out"}, or {"out", "level"} (levelchirp),
// {"out", "adapted"} (logtrack: the value from the states, the adapted signal).
std::vector<std::string> stage_outputs(const StageType* kind);

// One output of a stage, or the chain's input (stage -1, output 0).
struct Port {
  int stage = -1;
  int output = 0;
  bool operator==(const Port& o) const {
    return stage == o.stage && output == o.output;
  }
};

// Coefficient rows in phasorfilt_process's layout (coefficient k of channel c
// at element c + k * channels of each plane).
struct Coefficients {
  int channels = 0, num_len = 0, den_len = 0;
  std::vector<double> num_re, num_im, den_re, den_im;
};

// What a stage's adapter keeps of its own: its parameters as read, its
// values at a rate.
struct StageData {
  virtual ~StageData() = default;
};

// A stage as described.
struct Stage {
  const StageType* kind = nullptr;
  std::string
      id;      // unique; the stage's name, then NAME_2, NAME_3, ... by default
  Port input;  // the previous stage's first output by default
  std::shared_ptr<const StageData> params;  // its adapter's
};

// A tap: a stage's output, reduced over time, written under its name.
struct Tap {
  std::string name;  // unique; [A-Za-z0-9_.-], not starting with '.'
  Port of;
  Reduction::Kind reduce = Reduction::Kind::none;
  std::optional<std::int64_t> samples;  // the length F or k in samples
  std::optional<double> seconds;        // or in seconds: max (1, round (s fs))
};

struct Chain {
  InputOptions input;
  std::vector<Stage> stages;
  std::vector<Tap> taps;

  // The normalised text: every default written out, keys sorted, no spaces.
  // Two descriptions of the same chain give the same text.
  std::string canonical() const;
  // "input", "ID" or "ID.OUTPUT" for a port.
  std::string port_name(const Port& port) const;
};

// Parses the text form. Refusals (Error identifiers, messages naming the stage
// or tap by position and id):
//   earstage_chain:badChain         not JSON (a number beyond a double's range
//                                   too, naming its stage or tap and field),
//                                   or not a chain's outline
//   earstage_chain:unknownStage     a stage name that is none of stage_types()
//   earstage_chain:badParameter     a parameter missing, unknown, of the wrong
//                                   type or out of range
//   earstage_chain:duplicateName    two stages with one id, two taps with one
//   name earstage_chain:unknownInput     a stage's input that names no earlier
//   stage
//                                   or no such output
//   earstage_chain:unknownTap       a tap of a stage or output that does not
//   exist
Chain parse_chain(const std::string& text);

// A stage made concrete for a sample rate.
struct BoundStage {
  const Stage* stage = nullptr;
  int in_channels = 0, out_channels = 0;
  std::vector<double> fc;     // Hz, per output channel; empty when not known
  Coefficients coefficients;  // a filter's rows, when it has them (phasorfilt)
  int pick = -1;  // the one input column (0-based) it runs on, or -1: every one
  std::shared_ptr<const StageData> bound;  // its adapter's values at this rate
};

struct BoundTap {
  const Tap* tap = nullptr;
  int channels = 0;
  Reduction reduction;
  double rate = 0;  // output rows per second
};

struct Plan {
  double fs = 0;
  std::vector<BoundStage> stages;  // in the chain's order
  std::vector<BoundTap> taps;
  int channels(const Port& port) const {
    return port.stage < 0 ? 1 : stages[port.stage].out_channels;
  }
};

// Binds `chain` (which must outlive the plan) to the sample rate `fs`.
// Refusals: earstage_chain:badParameter (a parameter out of range at this
// rate, such as a bank reaching fs/2), earstage_chain:sampleRateTooLow (a
// rate below the lowest that a stage runs at: ihcpool's 9080 Hz, or that of
// ihcpool_param's parameters), earstage_chain:channelMismatch (a
// stage given a channel count it cannot take, a channel that does not exist,
// one centre frequency per channel that does not match).
Plan bind(const Chain& chain, double fs);

}  // namespace earstage::engine

#endif
