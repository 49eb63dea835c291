// levelchirp: its centre frequency "fc" (one, one per channel, or "bank": the
// bank's upstream), on every channel of its input or on the one that
// "channel" picks (an index from 1, or {"nearest": Hz} of the bank's).
#include <cmath>

#include "engine/stages.h"
#include "kernels/levelchirp.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// Runs the levelchirp kernel with a separate coefficient set for each output channel. Parsing
// records how the centre frequencies and the input channel are chosen; binding, where the input's
// channels and the sampling rate are known, turns that into a channel pick and one frequency per
// output channel. Prepare designs a kernel for each of these frequencies. Each run call then takes
// a block of channels and writes two outputs, the signal and its level.
struct Params : StageData {
  // Tells what fc below holds: exactly one value for one, a value per input channel for list, and
  // nothing for bank, whose frequencies are known only in bind.
  enum class Fc { one, list, bank } fc_kind = Fc::one;
  std::vector<double> fc;
  enum class Pick { none, index, nearest } pick = Pick::none;
  int pick_index = 0;  // 1-based
  double pick_hz = 0;
};

// Its centre frequency per output channel.
struct Bound : StageData {
  std::vector<double> fc;
};

class Run : public StageRun {
 public:
  Run(const std::vector<double>& fc, double fs) {
    // Each design gets a list of one frequency, so every element is a one-channel kernel that can
    // be started and run on its own.
    for (double f : fc) coeffs_.push_back(levelchirp_design({f}, fs));
  }
  StateLayout state_layout() const override {
    // The first channel's layout stands for all of them, so there must be at least one centre
    // frequency.
    return levelchirp_state_layout(coeffs_[0]);
  }
  void start(const StateArrays& state, int channels) const override {
    const StateLayout layout = state_layout();
    for (int c = 0; c < channels; ++c)
      levelchirp_start(coeffs_[c], state_channels(layout, state, c));
  }
  void run(Form, const StateArrays& state, int first, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
    const StateLayout layout = state_layout();
    for (int j = 0; j < count; ++j) {
      // The coefficients are indexed over the whole stage, but state, in and out begin at the
      // block's first channel. With first = 4 and j = 1, coefficient set 5 works on channel 1 of
      // the arrays passed in.
      levelchirp_run(coeffs_[first + j], state_channels(layout, state, j),
                     in + j * ld, n, out[0] + j * ld, out[1] + j * ld);
    }
  }

 private:
  std::vector<LevelchirpCoeffs> coeffs_;
};

class Levelchirp : public StageType {
 public:
  const char* name() const override { return "levelchirp"; }
  double cost() const override { return 80; }
  std::vector<std::string> outputs() const override { return {"out", "level"}; }
  std::set<std::string> parameters() const override {
    return {"fc", "channel"};
  }

  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto p = std::make_shared<Params>();
    at.need("fc");
    const json& fc = at.at("fc").value();
    // Any other string falls through to the error in the last branch.
    if (fc.is_string() && fc.get<std::string>() == "bank") {
      p->fc_kind = Params::Fc::bank;
    } else if (fc.is_array()) {
      p->fc_kind = Params::Fc::list;
      p->fc = at.number_list("fc");
    } else if (fc.is_number()) {
      p->fc = {fc.get<double>()};
    } else {
      at.bad("'fc' must be a number, an array (one per channel) or \"bank\"");
    }
    if (at.has("channel")) {
      if (p->fc_kind == Params::Fc::list) {
        at.bad(
            "'channel' picks one channel; an array 'fc' runs on every channel");
      }
      if (at.at("channel").is_object()) {
        const Fields ch(at.at("channel"), at.where());
        ch.only({"nearest"});
        if (!ch.has("nearest"))
          at.bad("'channel' as an object needs 'nearest' (Hz)");
        p->pick = Params::Pick::nearest;
        p->pick_hz = ch.number("nearest");
      } else {
        p->pick = Params::Pick::index;
        // The lower bound is checked here, and the upper bound of the range keeps the cast to int
        // exact. Whether the channel exists can only be told in bind.
        p->pick_index = static_cast<int>(at.integer("channel", 1, INT32_MAX));
      }
    }
    return p;
  }

  void write(const StageData* data, json& j) const override {
    const Params& p = static_cast<const Params&>(*data);
    // Each kind is written in the form that parse reads back as the same kind; a single frequency
    // becomes a bare number, since an array of one would be read as a list.
    j["fc"] = p.fc_kind == Params::Fc::bank   ? json("bank")
              : p.fc_kind == Params::Fc::list ? json(p.fc)
                                              : json(p.fc[0]);
    if (p.pick == Params::Pick::index) j["channel"] = p.pick_index;
    if (p.pick == Params::Pick::nearest)
      j["channel"] = {{"nearest", p.pick_hz}};
  }

  void bind(const Stage& s, const Binding& in, BoundStage& b) const override {
    const Params& p = static_cast<const Params&>(*s.params);
    const std::vector<double>* in_fc = in.input_fc;
    // A null pointer and an empty list both mean that the input carries no centre frequencies.
    const bool have_fc = in_fc && !in_fc->empty();
    auto need_fc = [&](const char* what) {
      if (!have_fc) {
        in.fail_as("channelMismatch",
                   std::string(what) +
                       " needs the centre frequencies "
                       "of a phasorfilt bank upstream; its input '" +
                       in.input + "' has none");
      }
    };
    if (p.pick == Params::Pick::index) {
      if (p.pick_index > b.in_channels) {
        in.fail_as("channelMismatch",
                   "channel " + std::to_string(p.pick_index) +
                       " does not exist; its input '" + in.input + "' has " +
                       std::to_string(b.in_channels));
      }
      // From 1-based to 0-based: "channel": 3 picks index 2.
      b.pick = p.pick_index - 1;
    } else if (p.pick == Params::Pick::nearest) {
      need_fc("'channel': {\"nearest\": ...}");
      // The first of the nearest, as Octave's min (abs (fc - f)) picks it.
      b.pick = 0;
      // The strict comparison keeps the earlier channel on a tie: for 1000 Hz between channels at
      // 900 and 1100, both are 100 away and the one at 900 stays.
      for (int c = 1; c < b.in_channels; ++c) {
        if (std::abs((*in_fc)[c] - p.pick_hz) <
            std::abs((*in_fc)[b.pick] - p.pick_hz))
          b.pick = c;
      }
    }
    auto bound = std::make_shared<Bound>();
    if (p.fc_kind == Params::Fc::list) {
      if (static_cast<int>(p.fc.size()) != b.in_channels) {
        in.fail_as("channelMismatch",
                   "'fc' has " + std::to_string(p.fc.size()) +
                       " values, one per channel, but its input '" + in.input +
                       "' has " + std::to_string(b.in_channels) + " channels");
      }
      bound->fc = p.fc;
    } else if (p.fc_kind == Params::Fc::bank) {
      need_fc("'fc': \"bank\"");
      // With a pick, only the picked channel's frequency is used, so the stage has one output
      // channel; without one it runs on the whole bank.
      bound->fc = b.pick >= 0 ? std::vector<double>{(*in_fc)[b.pick]} : *in_fc;
    } else {
      // A single frequency without a pick is only for an input of one channel. A negative b.pick
      // means that nothing was picked.
      if (b.pick < 0)
        in.one_channel(
            b,
            "it runs on one channel: give 'channel', or one 'fc' per channel");
      bound->fc = p.fc;
    }
    b.out_channels = static_cast<int>(bound->fc.size());
    // What is passed on is the picked channel's frequency in the bank, not the "fc" this stage
    // runs at. With "fc": 500 and a pick that lands on a channel at 1000 Hz, b.fc holds 1000. If
    // the input has no frequencies, the list is empty.
    if (b.pick >= 0)
      b.fc = have_fc ? std::vector<double>{(*in_fc)[b.pick]}
                     : std::vector<double>{};
    b.bound = bound;
  }

  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double fs) const override {
    return std::make_unique<Run>(static_cast<const Bound&>(*b.bound).fc, fs);
  }
};

}  // namespace

const StageType& levelchirp_stage() {
  static const Levelchirp stage;
  return stage;
}

}  // namespace earstage::engine
