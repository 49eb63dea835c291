// The chain's stages, one adapter each: its name and outputs, the parameters
// it takes, how it reads them from the chain's text and writes them back,
// binds them to a sample rate and runs a block. Each adapter is a file of its
// own (engine/stages/NAME.cpp; the element-wise glue scale, offset, power and
// rectify in one, glue.cpp) and a line of the one table (engine/stages.cpp).
// The rest of the engine walks the table and names no stage.
#ifndef EARSTAGE_ENGINE_STAGES_H
#define EARSTAGE_ENGINE_STAGES_H

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/fields.h"
#include "kernels/form.h"
#include "kernels/state.h"

namespace earstage::engine {

// What a stage's bind() knows of its place in the chain at a rate.
struct Binding : Place {
  Binding(std::string where, double fs, const std::vector<double>* input_fc,
          std::string input)
      : Place(std::move(where)),
        fs(fs),
        input_fc(input_fc),
        input(std::move(input)) {}
  double fs;
  // The centre frequencies of the input's channels (null or empty: not known).
  const std::vector<double>* input_fc;
  std::string input;  // the input's port name
  // Refuses (channelMismatch) an input of more than one channel: "WHY; its
  // input 'X' has N channels".
  void one_channel(const BoundStage& b, const std::string& why) const;
};

// A stage bound and made ready to run, from its start.
class StageRun {
 public:
  virtual ~StageRun() = default;
  // Its state's fields (none: a stage without state) and its start over
  // `channels` channels.
  virtual StateLayout state_layout() const { return StateLayout{0, {}}; }
  virtual void start(const StateArrays& /*state*/, int /*channels*/) const {}
  // Runs channels first .. first + count - 1 over `rows` rows: input column
  // j at in + j * ld, output k's column j at out[k] + j * ld; `state` the
  // state of those channels (state_channels at `first`), advanced in place.
  virtual void run(Form form, const StateArrays& state, int first, int count,
                   const double* in, std::ptrdiff_t rows, double* const* out,
                   std::ptrdiff_t ld) = 0;
};

// The most outputs a stage has.
inline constexpr int kMaxStageOutputs = 4;

class StageType {
 public:
  virtual ~StageType() = default;
  // Its name in the text form; true for glue, which is no module's stage.
  virtual const char* name() const = 0;
  virtual bool glue() const { return false; }
  // Its outputs' names in order; the first is "out".
  virtual std::vector<std::string> outputs() const { return {"out"}; }
  // The keys it takes beside "stage", "id" and "input".
  virtual std::set<std::string> parameters() const { return {}; }
  // True when its output channels are its own (a bank's), not its input's.
  virtual bool makes_channels() const { return false; }
  // True when run() may be handed a null `out[output]` where nothing reads
  // that output, and then leaves the work for it undone.
  virtual bool output_optional(int /*output*/) const { return false; }
  // What the schedule sizes its work units by: the time of one channel's
  // sample, relative to the other stages' (a filter bank of order 4 takes
  // about 1) on one core, and the channels that its fast form runs together
  // in vector lanes.
  virtual double cost() const { return 1; }
  virtual int lanes() const { return 1; }
  // Reads its parameters (`f` holds no key but its own and the three above).
  virtual std::shared_ptr<const StageData> parse(const Fields& /*f*/) const {
    return nullptr;
  }
  // Writes them into `j`, every default written out.
  virtual void write(const StageData* /*params*/, nlohmann::json& /*j*/) const {
  }
  // Binds `s` at `in.fs`. `b` comes with its input's channel count, as many
  // output channels and the input's centre frequencies; bind() changes what
  // the stage changes and keeps its own bound values in b.bound.
  virtual void bind(const Stage& /*s*/, const Binding& /*in*/,
                    BoundStage& /*b*/) const {}
  virtual std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                            double fs) const = 0;
};

// Every stage, in the order the messages list them.
const std::vector<const StageType*>& stage_types();
// The stage called `name`, or null.
const StageType* find_stage_type(const std::string& name);

}  // namespace earstage::engine

#endif
