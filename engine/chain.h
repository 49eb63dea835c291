// The chain description: the stages, their parameters and the taps, parsed
// once from its JSON text (the one form that Octave and Python both write and
// every result saves) into a typed Chain; bind() then makes it concrete for
// an input's sample rate: coefficients designed, times turned into samples,
// every output's channel count known. docs/engine.md gives the text form.
#ifndef EARSTAGE_ENGINE_CHAIN_H
#define EARSTAGE_ENGINE_CHAIN_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/reduce.h"
#include "engine/source.h"

namespace earstage::engine {

enum class StageKind {
  phasorfilt, levelchirp, ihcpool, ihcpool_param, adaptloop, adaptloop_multi,
  deadtime, logtrack, softsat,
  scale, offset, power, rectify,  // element-wise glue
};
// The stage's name in the text form ("phasorfilt", ..., "rectify").
const char* stage_name(StageKind kind);
// Its outputs' names in order: {"out"}, or {"out", "level"} (levelchirp),
// {"out", "adapted"} (logtrack: the value from the states, the adapted signal).
std::vector<std::string> stage_outputs(StageKind kind);

// One output of a stage, or the chain's input (stage -1, output 0).
struct Port {
  int stage = -1;
  int output = 0;
  bool operator==(const Port& o) const { return stage == o.stage && output == o.output; }
};

// A number that may be given as "fs", the input's sample rate.
struct Number {
  double value = 0;
  bool is_fs = false;
  double at(double fs) const { return is_fs ? fs : value; }
};

// Coefficient rows in phasorfilt_process's layout (coefficient k of channel c
// at element c + k * channels of each plane).
struct Coefficients {
  int channels = 0, num_len = 0, den_len = 0;
  std::vector<double> num_re, num_im, den_re, den_im;
};

// A stage as described. Only the fields of its kind are meaningful.
struct Stage {
  StageKind kind = StageKind::softsat;
  std::string id;  // unique; the stage's name, then NAME_2, NAME_3, ... by default
  Port input;      // the previous stage's first output by default
  // phasorfilt: a designed bank, or explicit rows (with optional centre
  // frequencies, one per row, for levelchirp's "bank" and "nearest").
  struct Bank {
    double flow = 0, fhigh = 0;
    std::optional<double> fhigh_fraction;  // fhigh = min (fhigh, fraction * fs)
    int channels = 0;                      // 0: one per ERB-rate unit
    int order = 4;
  };
  std::optional<Bank> bank;
  Coefficients coefficients;
  std::vector<double> fc;
  // levelchirp: the centre frequency (one, one per channel, or the bank's),
  // and the input channel it runs on when it runs on one.
  enum class Fc { one, list, bank } fc_kind = Fc::one;
  enum class Pick { none, index, nearest } pick = Pick::none;
  int pick_index = 0;        // 1-based
  double pick_hz = 0;
  // ihcpool_param: A, B, g, y, l, r, x.
  std::array<double, 7> ihc{};
  // adaptloop, adaptloop_multi: the coefficient, given or from tau (s) as
  // exp (-1 / (tau fs)); adaptloop's starting state.
  std::optional<double> coef, tau;
  double state = 1;
  // scale: x * factor, (x * factor) / divisor or x / divisor.
  std::optional<Number> factor, divisor;
  double value = 0;     // offset: x + value
  double exponent = 1;  // power: x ^ exponent
  bool full = false;    // rectify: |x| (full) or x > 0 ? x : 0 (half)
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
//   earstage_chain:badChain         not JSON, or not a chain's outline
//   earstage_chain:unknownStage     a stage name that is not one of the above
//   earstage_chain:badParameter     a parameter missing, unknown, of the wrong
//                                   type or out of range
//   earstage_chain:duplicateName    two stages with one id, two taps with one name
//   earstage_chain:unknownInput     a stage's input that names no earlier stage
//                                   or no such output
//   earstage_chain:unknownTap       a tap of a stage or output that does not exist
Chain parse_chain(const std::string& text);

// A stage made concrete for a sample rate.
struct BoundStage {
  const Stage* stage = nullptr;
  int in_channels = 0, out_channels = 0;
  std::vector<double> fc;      // Hz, per output channel; empty when not known
  Coefficients coefficients;   // phasorfilt
  std::vector<double> chirp_fc;  // levelchirp: per output channel
  int pick = -1;               // levelchirp: the input column (0-based) it runs on, or -1
  double coef = 0;             // adaptloop, adaptloop_multi
  std::optional<double> factor, divisor;  // scale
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
