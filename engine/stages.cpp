/*
 * Builds the table of stages from one macro list, expanded once to declare a function for each
 * entry and once to collect the addresses of the objects they return. Lookups by name walk that
 * table, so a line added to the list needs a matching NAME_stage() function, or linking fails.
 */
#include "engine/stages.h"

#include "engine/error.h"

namespace earstage::engine {

// The table: one line a stage, in the order the messages list them.
#define EARSTAGE_STAGE_TABLE(X) \
  X(phasorfilt)                 \
  X(levelchirp)                 \
  X(ihcpool)                    \
  X(ihcpool_param)              \
  X(adaptloop)                  \
  X(adaptloop_multi)            \
  X(deadtime)                   \
  X(logtrack)                   \
  X(softsat)                    \
  X(scale)                      \
  X(offset)                     \
  X(power)                      \
  X(rectify)

// Each defined in engine/stages/*.cpp.
#define EARSTAGE_DECLARE_STAGE(name) const StageType& name##_stage();
EARSTAGE_STAGE_TABLE(EARSTAGE_DECLARE_STAGE)

const std::vector<const StageType*>& stage_types() {
#define EARSTAGE_STAGE_ENTRY(name) &name##_stage(),
  // Filled at the first call, so it does not depend on the order in which static objects of
  // different files are initialised.
  static const std::vector<const StageType*> table = {
      EARSTAGE_STAGE_TABLE(EARSTAGE_STAGE_ENTRY)};
  return table;
}

const StageType* find_stage_type(const std::string& name) {
  for (const StageType* t : stage_types()) {
    if (name == t->name()) return t;
  }
  return nullptr;
}

const char* stage_name(const StageType* kind) { return kind->name(); }

std::vector<std::string> stage_outputs(const StageType* kind) {
  return kind->outputs();
}

// Tests for exactly one channel, so a count of 0 is refused too.
void Binding::one_channel(const BoundStage& b, const std::string& why) const {
  if (b.in_channels != 1) {
    fail_as("channelMismatch", why + "; its input '" + input + "' has " +
                                   std::to_string(b.in_channels) + " channels");
  }
}

}  // namespace earstage::engine
