// softsat: no parameters and no state.
#include "engine/stages.h"
#include "kernels/softsat.h"

namespace earstage::engine {
namespace {

class Run : public StageRun {
 public:
  // The form, the state arrays and the bare int go unused: nothing carries over from one block to
  // the next.
  void run(Form, const StateArrays&, int, int count, const double* in,
           std::ptrdiff_t n, double* const* out, std::ptrdiff_t ld) override {
    softsat_run(in, n, count, out[0], ld);
  }
};

class Softsat : public StageType {
 public:
  const char* name() const override { return "softsat"; }
  double cost() const override { return 6; }
  std::unique_ptr<StageRun> prepare(const BoundStage&, double) const override {
    return std::make_unique<Run>();
  }
};

}  // namespace

// The single instance is built on the first call and lasts until the program ends, so callers may
// keep its address.
const StageType& softsat_stage() {
  static const Softsat stage;
  return stage;
}

}  // namespace earstage::engine
