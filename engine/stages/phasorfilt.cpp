// phasorfilt: a designed bank ("bank") or explicit coefficient rows ("b",
// "a", with optional centre frequencies "fc", one per row, for levelchirp's
// "bank" and "nearest").
#include <algorithm>
#include <optional>

#include "engine/error.h"
#include "engine/phasorbank.h"
#include "engine/stages.h"
#include "kernels/phasorfilt.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;
using Rows = std::vector<std::vector<double>>;

// Filters one input signal into many channels, with complex coefficients either designed from a
// bank description or given as rows. Parsing checks the rows and stores them as flat real and
// imaginary planes; a bank stays a description until binding, because its design needs the
// sampling rate. Both routes end in the bound stage's coefficients and centre frequencies, from
// which prepare builds the kernel. Stages downstream can use the centre frequencies to choose
// channels.
struct Params : StageData {
  struct Bank {
    double flow = 0, fhigh = 0;
    std::optional<double> fhigh_fraction;  // fhigh = min (fhigh, fraction * fs)
    int channels = 0;                      // 0: one per ERB-rate unit
    int order = 4;
  };
  // Set for a designed bank; when it is empty, coefficients and fc hold what the user gave. The
  // two forms never mix.
  std::optional<Bank> bank;
  Coefficients coefficients;
  // One per row, or empty where none were given.
  std::vector<double> fc;
};

// Coefficient rows: a number (one row of one), a flat array (one row) or an
// array of rows of one length, at least one coefficient in all.
Rows rows(const Fields& at, const json& v, const std::string& name) {
  Rows out;
  auto row = [&](const json& r) {
    std::vector<double> values;
    if (r.is_number()) {
      values.push_back(r.get<double>());
    } else {
      for (const json& x : r) {
        if (!x.is_number())
          at.bad("'" + name + "' must hold numbers, not " + json_kind(x));
        values.push_back(x.get<double>());
      }
    }
    out.push_back(values);
  };
  if (v.is_number()) {
    row(v);
  } else if (v.is_array() && v.empty()) {
    // Must come before the next test, which looks at v[0].
    at.bad("'" + name +
           "' is empty; it needs one row of coefficients per channel");
  } else if (v.is_array() && !v[0].is_array()) {
    // The first element decides that this is a flat row. In [1, [2]] the nested array is then
    // refused inside row, as it is not a number.
    row(v);
  } else if (v.is_array()) {
    for (const json& r : v) {
      if (!r.is_array()) at.bad("'" + name + "' mixes rows and numbers");
      row(r);
    }
  } else {
    at.bad("'" + name + "' must be a number, a row or an array of rows, not " +
           json_kind(v));
  }
  // After this check the length of the first row holds for all, which the callers rely on. Rows
  // that are all empty, such as [[]], pass here and are caught by the limit of 1 to 7 in parse.
  for (const auto& r : out) {
    if (r.size() != out[0].size())
      at.bad("the rows of '" + name + "' differ in length");
  }
  return out;
}

// One plane pair of coefficients: rows, or {"re": rows, "im": rows}.
void complex_rows(const Fields& at, const char* key, Rows* re, Rows* im) {
  const std::string name = key;
  const json& v = at.at(key).value();
  if (v.is_object()) {
    const Fields parts(at.at(key), at.where());
    parts.only({"re", "im"});
    if (!parts.has("re")) at.bad("'" + name + "' needs its real part 're'");
    *re = rows(at, v.at("re"), name + ".re");
    if (parts.has("im")) {
      *im = rows(at, v.at("im"), name + ".im");
      // Comparing the number of rows and the first row's length is enough, since rows has made
      // each side rectangular.
      if (im->size() != re->size() || (*im)[0].size() != (*re)[0].size()) {
        at.bad("'" + name + ".im' must have the shape of '" + name + ".re'");
      }
      return;
    }
  } else {
    *re = rows(at, v, name);
  }
  // Reached by plain rows and by an object without "im": the coefficients are real, so the
  // imaginary part becomes zeros of the same shape.
  im->assign(re->size(), std::vector<double>((*re)[0].size(), 0.0));
}

// Lays the rows out channel by channel within each coefficient: coefficient k of channel c goes to
// c + k * n. With 2 channels of 3 coefficients, the last one of channel 1 lands at 1 + 2 * 2 = 5.
// It needs at least one row and equal shapes, which complex_rows ensures.
void to_planes(const Rows& re, const Rows& im, std::vector<double>* pre,
               std::vector<double>* pim) {
  const std::size_t n = re.size(), len = re[0].size();
  pre->assign(n * len, 0.0);
  pim->assign(n * len, 0.0);
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t k = 0; k < len; ++k) {
      (*pre)[c + k * n] = re[c][k];
      (*pim)[c + k * n] = im[c][k];
    }
  }
}

// The inverse of to_planes, with the same index c + k * n. The index is widened before the
// multiplication, so the product is not computed in int.
json planes_json(const std::vector<double>& re, const std::vector<double>& im,
                 int n, int len) {
  json jr = json::array(), ji = json::array();
  for (int c = 0; c < n; ++c) {
    json r = json::array(), i = json::array();
    for (int k = 0; k < len; ++k) {
      r.push_back(re[c + static_cast<std::size_t>(k) * n]);
      i.push_back(im[c + static_cast<std::size_t>(k) * n]);
    }
    jr.push_back(r);
    ji.push_back(i);
  }
  return {{"re", jr}, {"im", ji}};
}

Params::Bank parse_bank(const Fields& at) {
  const Fields bank = at.object("bank", at.where() + " bank");
  bank.only({"flow", "fhigh", "fhigh_fraction", "channels", "order"});
  bank.need("flow");
  bank.need("fhigh");
  Params::Bank d;
  d.flow = bank.number("flow");
  d.fhigh = bank.number("fhigh");
  // Written as a negation so that a NaN is refused too. Equal limits are allowed.
  if (!(d.flow > 0 && d.flow <= d.fhigh)) {
    bank.bad("needs 0 < flow <= fhigh; got flow " + number_text(d.flow) +
             ", fhigh " + number_text(d.fhigh));
  }
  if (bank.has("fhigh_fraction")) {
    d.fhigh_fraction = bank.number("fhigh_fraction");
    // Below 0.5, so that the limit fraction * fs stays under half the sampling rate.
    if (!(*d.fhigh_fraction > 0 && *d.fhigh_fraction < 0.5)) {
      bank.bad("'fhigh_fraction' must lie between 0 and 0.5");
    }
  }
  if (bank.has("channels"))
    d.channels = static_cast<int>(bank.integer("channels", 1, 100000));
  // A bank of this order has order + 1 denominator coefficients, so 6 gives 7, the most that
  // explicit rows may have as well.
  if (bank.has("order"))
    d.order = static_cast<int>(bank.integer("order", 1, 6));
  return d;
}

class Run : public StageRun {
 public:
  Run(const Coefficients& c)
      : coeffs_(phasorfilt_design(c.num_re.data(), c.num_im.data(), c.num_len,
                                  c.den_re.data(), c.den_im.data(), c.den_len,
                                  c.channels)) {}
  StateLayout state_layout() const override {
    return phasorfilt_state_layout(coeffs_);
  }
  void start(const StateArrays& state, int channels) const override {
    phasorfilt_start(coeffs_, state, channels);
  }
  void run(Form form, const StateArrays& state, int first, int count,
           const double* in, std::ptrdiff_t n, double* const* out,
           std::ptrdiff_t ld) override {
    // The coefficients are advanced to the block's first channel, while state and out already
    // begin there. The input gets no such offset: it is one signal that every channel filters.
    phasorfilt_run(form, phasorfilt_channels(coeffs_, first), state, in, n,
                   count, out[0], ld);
  }

 private:
  PhasorfiltCoeffs coeffs_;
};

class Phasorfilt : public StageType {
 public:
  const char* name() const override { return "phasorfilt"; }
  std::set<std::string> parameters() const override {
    return {"bank", "b", "a", "fc"};
  }
  // The number of output channels comes from the bank or the rows, not from the input.
  bool makes_channels() const override { return true; }
  int lanes() const override { return 4; }

  std::shared_ptr<const StageData> parse(const Fields& at) const override {
    auto p = std::make_shared<Params>();
    // True when both forms are given or neither. A lone "b" or "a" gets past this test and is
    // refused by the two need calls below.
    if (at.has("bank") == (at.has("b") || at.has("a"))) {
      at.bad("needs either 'bank' or the coefficient rows 'b' and 'a'");
    }
    if (at.has("bank")) {
      p->bank = parse_bank(at);
      if (at.has("fc"))
        at.bad("'fc' comes from the bank; give it only with 'b' and 'a'");
      return p;
    }
    at.need("b");
    at.need("a");
    Rows bre, bim, are, aim;
    complex_rows(at, "b", &bre, &bim);
    complex_rows(at, "a", &are, &aim);
    // One channel count serves both the numerator and the denominator, so their rows must agree
    // before it is taken from "b".
    if (bre.size() != are.size()) {
      at.fail_as("channelMismatch", "'b' has " + std::to_string(bre.size()) +
                                        " rows and 'a' " +
                                        std::to_string(are.size()) +
                                        "; each needs one row per channel");
    }
    for (const Rows* m : {&bre, &are}) {
      const std::size_t len = (*m)[0].size();
      // Looking at the first row is enough, as all rows of a matrix have one length by now. The
      // imaginary parts have the shape of the real ones and need no check.
      if (len < 1 || len > 7) {
        at.bad(std::string("'") + (m == &bre ? "b" : "a") + "' has " +
               std::to_string(len) +
               " coefficients a row; 1 to 7 are supported");
      }
    }
    Coefficients& c = p->coefficients;
    c.channels = static_cast<int>(bre.size());
    c.num_len = static_cast<int>(bre[0].size());
    c.den_len = static_cast<int>(are[0].size());
    to_planes(bre, bim, &c.num_re, &c.num_im);
    to_planes(are, aim, &c.den_re, &c.den_im);
    if (at.has("fc")) {
      p->fc = at.number_list("fc");
      if (p->fc.size() != bre.size()) {
        at.fail_as("channelMismatch",
                   "'fc' has " + std::to_string(p->fc.size()) + " values for " +
                       std::to_string(bre.size()) + " channels");
      }
    }
    return p;
  }

  void write(const StageData* data, json& j) const override {
    const Params& p = static_cast<const Params&>(*data);
    if (p.bank) {
      json b = {{"flow", p.bank->flow},
                {"fhigh", p.bank->fhigh},
                {"order", p.bank->order}};
      if (p.bank->fhigh_fraction) b["fhigh_fraction"] = *p.bank->fhigh_fraction;
      // Zero stands for a count that was not given. It is left out because parse accepts only 1
      // and up, and leaving it out reads back as zero.
      if (p.bank->channels > 0) b["channels"] = p.bank->channels;
      j["bank"] = b;
    } else {
      const Coefficients& c = p.coefficients;
      // Always the object form with "re" and "im", even for rows that were given as plain numbers;
      // complex_rows reads both.
      j["b"] = planes_json(c.num_re, c.num_im, c.channels, c.num_len);
      j["a"] = planes_json(c.den_re, c.den_im, c.channels, c.den_len);
      if (!p.fc.empty()) j["fc"] = p.fc;
    }
  }

  void bind(const Stage& s, const Binding& in, BoundStage& b) const override {
    const Params& p = static_cast<const Params&>(*s.params);
    in.one_channel(b, "it filters one signal");
    if (p.bank) {
      const Params::Bank& d = *p.bank;
      // The lower of the two limits holds. With fhigh 8000 and a fraction of 0.45, a rate of 16000
      // gives 7200, while at 48000 the fraction allows 21600 and 8000 stays. This is why the bank
      // cannot be designed at parse time.
      const double fhigh = d.fhigh_fraction
                               ? std::min(d.fhigh, *d.fhigh_fraction * in.fs)
                               : d.fhigh;
      try {
        PhasorBank bank = phasorbank(in.fs, d.flow, fhigh, d.channels, d.order);
        // The numerator has a single coefficient per channel and the denominator order + 1, so the
        // default order 4 gives five.
        b.coefficients = {bank.channels,          1,
                          bank.order + 1,         std::move(bank.num_re),
                          std::move(bank.num_im), std::move(bank.den_re),
                          std::move(bank.den_im)};
        b.fc = std::move(bank.fc);
      } catch (const Error& e) {
        // A failure of the design is reported through the binding, with the design's own message.
        in.bad(e.what());
      }
    } else {
      b.coefficients = p.coefficients;
      b.fc = p.fc;
    }
    // Set last, because either branch above may have supplied the coefficients.
    b.out_channels = b.coefficients.channels;
  }

  std::unique_ptr<StageRun> prepare(const BoundStage& b,
                                    double) const override {
    return std::make_unique<Run>(b.coefficients);
  }
};

}  // namespace

const StageType& phasorfilt_stage() {
  static const Phasorfilt stage;
  return stage;
}

// Going through the function makes sure that the stage is constructed before its address is taken.
// The pointer itself is set during this file's static initialisation, so initialisers in other
// files cannot count on it being set yet.
const StageType* const StageKind::phasorfilt = &phasorfilt_stage();

}  // namespace earstage::engine
