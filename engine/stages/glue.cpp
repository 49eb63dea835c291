// The element-wise glue between the modules, as m-code writes it: scale
// (x * factor, (x * factor) / divisor or x / divisor, either given as a
// number or "fs"), offset (x + value), power (x .^ exponent) and rectify
// (|x|, or x > 0 ? x : 0).
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "engine/stages.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// Two doubles in one register (SSE2, on every x86-64; a pair of plain
// doubles elsewhere): each operation on them is the same operation on each.
typedef double Pair __attribute__((vector_size(16)));

// A stage that maps every element on its own through `f`; two at a time
// where `f` takes a Pair (the scalings, whose divisions take most of their
// time), the same operations on each, so the same bits.
template <class F>
class Each : public StageRun {
 public:
  explicit Each(F f) : f_(f) {}
  void run(Form, const StateArrays&, int, int count, const double* in,
           std::ptrdiff_t n, double* const* out, std::ptrdiff_t ld) override {
    for (int j = 0; j < count; ++j) {
      const double* x = in + j * ld;
      double* y = out[0] + j * ld;
      std::ptrdiff_t i = 0;
      if constexpr (std::is_invocable_r_v<Pair, F, Pair>) {
        for (; i + 2 <= n; i += 2) {
          Pair v;
          std::memcpy(&v, x + i, sizeof v);
          v = f_(v);
          std::memcpy(y + i, &v, sizeof v);
        }
      }
      for (; i < n; ++i) y[i] = f_(x[i]);
    }
  }

 protected:
  F f_;
};

template <class F>
std::unique_ptr<StageRun> each(F f) {
  return std::make_unique<Each<F>>(f);
}

// What a scale stage computes, on a double or on each element of a vector:
// x * f, (x * f) / d or x / d.
enum class Scaling { times, times_over, over };

template <Scaling K>
struct Scale1 {
  double f, d;
  template <class T>
  [[gnu::always_inline]] T operator()(T x) const {
    if constexpr (K == Scaling::times) return x * f;
    if constexpr (K == Scaling::times_over) return (x * f) / d;
    if constexpr (K == Scaling::over) return x / d;
  }
};

#if defined(__x86_64__) || defined(__i386__)
// Four doubles in one AVX2 register: the scalings four at a time where the
// processor has AVX2, the same operations on each element again. Their
// divisions take most of their time, and AVX2 divides four in about the time
// that SSE2 takes for two.
typedef double Quad __attribute__((vector_size(32)));

template <Scaling K>
[[gnu::target("avx2")]] void scale_quads(Scale1<K> s, const double* x,
                                         double* y, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Quad v;
    std::memcpy(&v, x + i, sizeof v);
    // Scale1's operations, written out here: a function of the baseline
    // target cannot take a Quad.
    if constexpr (K == Scaling::times) v = v * s.f;
    if constexpr (K == Scaling::times_over) v = (v * s.f) / s.d;
    if constexpr (K == Scaling::over) v = v / s.d;
    std::memcpy(y + i, &v, sizeof v);
  }
  for (; i < n; ++i) y[i] = s(x[i]);
}
#endif

template <Scaling K>
class ScaleRun : public Each<Scale1<K>> {
 public:
  explicit ScaleRun(Scale1<K> s) : Each<Scale1<K>>(s) {}
  void run(Form form, const StateArrays& state, int first, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
#if defined(__x86_64__) || defined(__i386__)
    if (form == Form::avx2 && best_form() == Form::avx2) {
      for (int j = 0; j < count; ++j)
        scale_quads(this->f_, in + j * ld, out[0] + j * ld, n);
      return;
    }
#endif
    Each<Scale1<K>>::run(form, state, first, count, in, n, out, ld);
  }
};

template <Scaling K>
std::unique_ptr<StageRun> scaling(double f, double d) {
  return std::make_unique<ScaleRun<K>>(Scale1<K>{f, d});
}

// The one number of offset (its value) and power (its exponent).
struct Value : StageData {
  double value = 0;
};

class Glue : public StageType {
 public:
  bool glue() const override { return true; }
  // A pass over memory: cheap, but not free.
  double cost() const override { return 0.6; }
};

// scale
struct ScaleParams : StageData {
  std::optional<RateOrValue> factor, divisor;
};
struct ScaleBound : StageData {
  std::optional<double> factor, divisor;
};

json rate_or_value(const RateOrValue& n) {
  return n.is_fs ? json("fs") : json(n.value);
}

class Scale : public Glue {
 public:
  const char* name() const override { return "scale"; }
  std::set<std::string> parameters() const override {
    return {"factor", "divisor"};
  }
  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto p = std::make_shared<ScaleParams>();
    if (!at.has("factor") && !at.has("divisor"))
      at.bad("needs 'factor', 'divisor' or both");
    if (at.has("factor")) p->factor = at.number_or_fs("factor");
    if (at.has("divisor")) p->divisor = at.number_or_fs("divisor");
    return p;
  }
  void write(const StageData* data, json& j) const override {
    const ScaleParams& p = static_cast<const ScaleParams&>(*data);
    if (p.factor) j["factor"] = rate_or_value(*p.factor);
    if (p.divisor) j["divisor"] = rate_or_value(*p.divisor);
  }
  void bind(const Stage& s, const Binding& in, BoundStage& b) const override {
    const ScaleParams& p = static_cast<const ScaleParams&>(*s.params);
    auto bound = std::make_shared<ScaleBound>();
    if (p.factor) bound->factor = p.factor->at(in.fs);
    if (p.divisor) bound->divisor = p.divisor->at(in.fs);
    b.bound = bound;
  }
  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double) const override {
    const ScaleBound& s = static_cast<const ScaleBound&>(*b.bound);
    const double f = s.factor.value_or(1), d = s.divisor.value_or(1);
    if (s.factor && s.divisor) return scaling<Scaling::times_over>(f, d);
    if (s.factor) return scaling<Scaling::times>(f, d);
    return scaling<Scaling::over>(f, d);
  }
};

// x ^ e as Octave's element-wise power of a real matrix by a real scalar
// computes it: whole exponents 2, 3 and -1 by multiplication and division,
// any other through pow.
inline double power(double x, double e) {
  if (e == 2) return x * x;
  if (e == 3) return x * x * x;
  if (e == -1) return 1 / x;
  return std::pow(x, e);
}

// A glue stage of one number that it needs, `key`: y = f(x, number).
template <class F>
class OneNumber : public Glue {
 public:
  OneNumber(const char* name, const char* key, F f)
      : name_(name), key_(key), f_(f) {}
  const char* name() const override { return name_; }
  std::set<std::string> parameters() const override { return {key_}; }
  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto p = std::make_shared<Value>();
    at.need(key_);
    p->value = at.number(key_);
    return p;
  }
  void write(const StageData* data, json& j) const override {
    j[key_] = static_cast<const Value&>(*data).value;
  }
  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double) const override {
    const double v = static_cast<const Value&>(*b.stage->params).value;
    const F f = f_;
    return each([=](double x) { return f(x, v); });
  }

 private:
  const char* name_;
  const char* key_;
  F f_;
};

template <class F>
OneNumber<F> one_number(const char* name, const char* key, F f) {
  return OneNumber<F>(name, key, f);
}

// rectify
struct RectifyParams : StageData {
  bool full = false;
};

class Rectify : public Glue {
 public:
  const char* name() const override { return "rectify"; }
  std::set<std::string> parameters() const override { return {"mode"}; }
  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto p = std::make_shared<RectifyParams>();
    if (at.has("mode")) {
      const json& m = at.at("mode").value();
      if (!(m == "half" || m == "full"))
        at.bad("'mode' must be \"half\" or \"full\"");
      p->full = m == "full";
    }
    return p;
  }
  void write(const StageData* data, json& j) const override {
    j["mode"] = static_cast<const RectifyParams&>(*data).full ? "full" : "half";
  }
  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double) const override {
    if (static_cast<const RectifyParams&>(*b.stage->params).full) {
      return each([](double x) { return std::fabs(x); });
    }
    return each([](double x) { return x > 0 ? x : 0.0; });
  }
};

}  // namespace

const StageType& scale_stage() {
  static const Scale stage;
  return stage;
}

const StageType& offset_stage() {
  static const auto stage =
      one_number("offset", "value", [](double x, double v) { return x + v; });
  return stage;
}

const StageType& power_stage() {
  static const auto stage = one_number(
      "power", "exponent", [](double x, double e) { return power(x, e); });
  return stage;
}

const StageType& rectify_stage() {
  static const Rectify stage;
  return stage;
}

}  // namespace earstage::engine
