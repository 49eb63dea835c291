// ihcpool, at the model's parameters, and ihcpool_param, at its own
// ("params": offset, half_sat, max_perm, replenish, loss, reuptake,
// reprocess; the model's by default).
#include <algorithm>
#include <array>

#include "engine/stages.h"
#include "kernels/ihcpool.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// Runs the ihcpool kernel as two stage types that share one run class: one at the default
// parameters, the other at seven numbers of its own. Parsing fills the numbers, binding refuses a
// sampling rate too low for them, and prepare then designs the coefficients for that rate. The run
// object keeps only those coefficients and works on state arrays that the caller passes in.
struct Params : StageData {
  std::array<double, 7> p{};
};

class Run : public StageRun {
 public:
  explicit Run(const IhcpoolCoeffs& coeffs) : coeffs_(coeffs) {}
  StateLayout state_layout() const override {
    return ihcpool_state_layout(coeffs_);
  }
  void start(const StateArrays& state, int channels) const override {
    ihcpool_start(coeffs_, state, channels);
  }
  void run(Form form, const StateArrays& state, int, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
    ihcpool_run(form, coeffs_, state, in, n, count, out[0], ld);
  }

 private:
  IhcpoolCoeffs coeffs_;
};

// Below the rate at which the transmitter's forward-Euler step stays in
// range the cleft content goes negative and diverges; the module refuses
// such a rate, and so does the chain.
void require_rate(const char* name, const double* p, const Binding& in) {
  // Only max_perm, replenish, loss, reuptake and reprocess (indices 2 to 6) enter the limit;
  // offset and half_sat do not. The indices tie this call to the order of the seven in "params".
  const double lowest = ihcpool_lowest_rate(p[2], p[3], p[4], p[5], p[6]);
  // A rate equal to the lowest is accepted.
  if (in.fs < lowest) {
    in.fail_as("sampleRateTooLow",
               rate_below_lowest(number_text(in.fs), number_text(lowest),
                                 std::string("the transmitter step of ") +
                                     name + " stays in range"));
  }
}

class Ihcpool : public StageType {
 public:
  const char* name() const override { return "ihcpool"; }
  double cost() const override { return 0.7; }
  int lanes() const override { return 4; }
  // Only checks the rate: nothing is stored in the bound stage, as prepare needs no more than fs.
  void bind(const Stage&, const Binding& in, BoundStage&) const override {
    require_rate(name(), kIhcpoolDefaults, in);
  }
  std::unique_ptr<StageRun> prepare(const BoundStage&,
                                    double fs) const override {
    return std::make_unique<Run>(ihcpool_fixed_design(fs));
  }
};

class IhcpoolParam : public StageType {
 public:
  const char* name() const override { return "ihcpool_param"; }
  double cost() const override { return 0.7; }
  int lanes() const override { return 4; }
  std::set<std::string> parameters() const override { return {"params"}; }
  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto params = std::make_shared<Params>();
    // The defaults go in first, so a stage without "params" still has all seven values.
    std::copy(std::begin(kIhcpoolDefaults), std::end(kIhcpoolDefaults),
              params->p.begin());
    if (at.has("params")) {
      const std::vector<double> p = at.number_list("params");
      // The count is checked before the copy below, which writes into a fixed array of seven and
      // has no bounds check of its own. There is no partial list: six values are refused, not
      // completed from the defaults.
      if (p.size() != 7) {
        at.bad(
            "'params' has " + std::to_string(p.size()) +
            " values; it needs 7 (offset, half_sat, max_perm, replenish, loss, "
            "reuptake, reprocess)");
      }
      std::copy(p.begin(), p.end(), params->p.begin());
    }
    return params;
  }
  // Writes all seven values even where they came from the defaults, so the written stage does not
  // depend on the defaults when it is read again.
  void write(const StageData* data, json& j) const override {
    j["params"] = static_cast<const Params&>(*data).p;
  }
  void bind(const Stage& s, const Binding& in, BoundStage&) const override {
    // The limit follows from this stage's own numbers, so two ihcpool_param stages in one chain
    // can have different lowest rates.
    require_rate(name(), static_cast<const Params&>(*s.params).p.data(), in);
  }
  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double fs) const override {
    const Params& p = static_cast<const Params&>(*b.stage->params);
    return std::make_unique<Run>(
        ihcpool_design(ihcpool_params(p.p.data()), fs));
  }
};

}  // namespace

const StageType& ihcpool_stage() {
  static const Ihcpool stage;
  return stage;
}

const StageType& ihcpool_param_stage() {
  static const IhcpoolParam stage;
  return stage;
}

}  // namespace earstage::engine
