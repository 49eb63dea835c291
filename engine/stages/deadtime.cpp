// deadtime: no parameters of its own; its dead time is the model's at the
// input's rate.
#include "engine/stages.h"
#include "kernels/deadtime.h"

namespace earstage::engine {
namespace {

// Adapts the dead-time kernel to the engine's stage interface. The stage type's prepare designs
// the coefficients for the sampling rate, start sets up the state arrays whose shape state_layout
// gives, and run filters blocks with both. The run object holds only the coefficients; the state
// comes in from the caller.
class Run : public StageRun {
 public:
  explicit Run(double fs) : coeffs_(deadtime_design(fs)) {}
  StateLayout state_layout() const override {
    return deadtime_state_layout(coeffs_);
  }
  void start(const StateArrays& state, int channels) const override {
    deadtime_start(coeffs_, state, channels);
  }
  void run(Form form, const StateArrays& state, int, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
    // The index of the block's first channel goes unused, because one set of coefficients serves
    // every channel.
    deadtime_run(form, coeffs_, state, in, n, count, out[0], ld);
  }

 private:
  DeadtimeCoeffs coeffs_;
};

class Deadtime : public StageType {
 public:
  const char* name() const override { return "deadtime"; }
  double cost() const override { return 0.8; }
  int lanes() const override { return 4; }
  std::unique_ptr<StageRun> prepare(const BoundStage&,
                                    double fs) const override {
    return std::make_unique<Run>(fs);
  }
};

}  // namespace

const StageType& deadtime_stage() {
  static const Deadtime stage;
  return stage;
}

}  // namespace earstage::engine
