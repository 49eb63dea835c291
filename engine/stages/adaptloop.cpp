// adaptloop (one loop, from its starting "state", 1 by default) and
// adaptloop_multi (a loop per channel): the coefficient "coef", or "tau" in
// seconds, giving exp (-1 / (tau fs)) at the input's rate.
#include <cmath>
#include <optional>

#include "engine/stages.h"
#include "kernels/adaptloop.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// After parse() exactly one of `coef` and `tau` is set, which bind() relies on when it reads `tau`
// without a check.
struct Params : StageData {
  std::optional<double> coef, tau;
  double state = 1;
};

// Holds the coefficient already worked out for the sample rate, so prepare() can ignore its rate
// argument.
struct Bound : StageData {
  double coef = 0;
};

class Run : public StageRun {
 public:
  Run(double coef, std::optional<double> state)
      : coeffs_(adaptloop_design({coef})), state_(state) {}
  StateLayout state_layout() const override {
    return adaptloop_state_layout(coeffs_);
  }
  void start(const StateArrays& state, int channels) const override {
    adaptloop_start(coeffs_, state, channels);
    // Must follow adaptloop_start, which would otherwise overwrite it. Index 0 is enough because
    // bind() allows a single channel; for adaptloop_multi `state_` is empty and the kernel's own
    // start stands.
    if (state_) state[kAdaptloopLoopState][0] = *state_;
  }
  // The index of the first channel is not needed, as `state`, `in` and `out` already point at the
  // channels to run.
  void run(Form form, const StateArrays& state, int, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
    adaptloop_run(form, coeffs_, state, in, n, count, out[0], ld);
  }

 private:
  AdaptloopCoeffs coeffs_;
  std::optional<double> state_;  // adaptloop's starting state
};

class Adaptloop : public StageType {
 public:
  explicit Adaptloop(bool multi) : multi_(multi) {}
  const char* name() const override {
    return multi_ ? "adaptloop_multi" : "adaptloop";
  }
  // The loop of one channel is a strict recursion; the multi form runs four
  // channels a vector.
  double cost() const override { return multi_ ? 0.4 : 2; }
  int lanes() const override { return multi_ ? 4 : 1; }
  std::set<std::string> parameters() const override {
    if (multi_) return {"coef", "tau"};
    return {"coef", "tau", "state"};
  }
  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto p = std::make_shared<Params>();
    // Equal answers mean both keys or neither, and both cases are refused.
    if (at.has("coef") == at.has("tau"))
      at.bad("needs one of 'coef' or 'tau' (seconds)");
    if (at.has("coef")) p->coef = at.number("coef");
    if (at.has("tau")) {
      p->tau = at.number("tau");
      // Written as a negation so that NaN is refused as well.
      if (!(*p->tau > 0))
        at.bad("'tau' must be positive; got " + number_text(*p->tau));
    }
    if (at.has("state")) p->state = at.number("state");
    return p;
  }
  // Writes whichever of the two was given, not the derived coefficient, so a `tau` read back still
  // adapts to another rate.
  void write(const StageData* data, json& j) const override {
    const Params& p = static_cast<const Params&>(*data);
    if (p.coef) j["coef"] = *p.coef;
    if (p.tau) j["tau"] = *p.tau;
    if (!multi_) j["state"] = p.state;
  }
  void bind(const Stage& s, const Binding& in, BoundStage& b) const override {
    const Params& p = static_cast<const Params&>(*s.params);
    if (!multi_) in.one_channel(b, "it runs one loop");
    auto bound = std::make_shared<Bound>();
    // For example, a tau of 0.1 s at 10000 Hz gives exp (-1 / 1000), about 0.9990.
    bound->coef = p.coef ? *p.coef : std::exp(-1 / (*p.tau * in.fs));
    b.bound = bound;
  }
  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double) const override {
    const double coef = static_cast<const Bound&>(*b.bound).coef;
    std::optional<double> state;
    // Taken from the parameters, since the starting state does not depend on the rate; the Stage
    // that `b` points to must still exist here.
    if (!multi_) state = static_cast<const Params&>(*b.stage->params).state;
    return std::make_unique<Run>(coef, state);
  }

 private:
  bool multi_;
};

}  // namespace

const StageType& adaptloop_stage() {
  // A static object, because the table in engine/stages.cpp keeps its address.
  static const Adaptloop stage(false);
  return stage;
}

const StageType& adaptloop_multi_stage() {
  static const Adaptloop stage(true);
  return stage;
}

}  // namespace earstage::engine
