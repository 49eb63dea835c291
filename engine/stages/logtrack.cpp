// logtrack: no parameters of its own; its outputs the value from the states
// ("out") and the adapted signal ("adapted").
#include "engine/stages.h"
#include "kernels/logtrack.h"

namespace earstage::engine {
namespace {

class Run : public StageRun {
 public:
  explicit Run(double fs) : coeffs_(logtrack_design(fs)) {}
  StateLayout state_layout() const override {
    return logtrack_state_layout(coeffs_);
  }
  void start(const StateArrays& state, int channels) const override {
    logtrack_start(coeffs_, state, channels);
  }
  void run(Form form, const StateArrays& state, int, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
    logtrack_run(form, coeffs_, state, in, n, count, out[0], out[1], ld);
  }

 private:
  LogtrackCoeffs coeffs_;
};

class Logtrack : public StageType {
 public:
  const char* name() const override { return "logtrack"; }
  std::vector<std::string> outputs() const override {
    return {"out", "adapted"};
  }
  // The value from the states, the powers of 10 that are most of the
  // chain's time, is left out where nothing reads it.
  bool output_optional(int output) const override { return output == 0; }
  double cost() const override { return 10; }
  std::unique_ptr<StageRun> prepare(const BoundStage&,
                                    double fs) const override {
    return std::make_unique<Run>(fs);
  }
};

}  // namespace

const StageType& logtrack_stage() {
  static const Logtrack stage;
  return stage;
}

}  // namespace earstage::engine
