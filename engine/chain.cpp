/*
 * Reads the JSON form of a chain into a Chain, writes a Chain back in one canonical form, and ties
 * it to a sample rate as a Plan. Parsing settles the stage ids before the inputs, which refer to
 * them, and refuses what can be judged without a rate. Binding then walks the stages in order,
 * handing channel counts and centre frequencies down from a stage to its readers, and makes the
 * checks that need those or the rate. The plan points at the chain's own stages and taps, so the
 * chain must stay in place and unchanged while the plan is in use.
 */
#include "engine/chain.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/error.h"
#include "engine/phasorbank.h"
#include "kernels/ihcpool.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// parse_chain finds a stage's kind by walking this table and comparing names, so a kind left out
// here is refused as unknown even when stage_name and the switches below handle it.
constexpr StageKind kKinds[] = {
    StageKind::phasorfilt, StageKind::levelchirp,      StageKind::ihcpool,
    StageKind::ihcpool_param, StageKind::adaptloop,    StageKind::adaptloop_multi,
    StageKind::deadtime,   StageKind::logtrack,        StageKind::softsat,
    StageKind::scale,      StageKind::offset,          StageKind::power,
    StageKind::rectify};

// The parameters each kind takes beside "stage", "id" and "input".
std::set<std::string> parameters(StageKind kind) {
  // This table is what keeps 'state' away from adaptloop_multi: parse_stage reads that key in a
  // branch the two loops share. The kinds under default take no parameters, and the empty set
  // makes the refusal say so.
  switch (kind) {
    case StageKind::phasorfilt: return {"bank", "b", "a", "fc"};
    case StageKind::levelchirp: return {"fc", "channel"};
    case StageKind::ihcpool_param: return {"params"};
    case StageKind::adaptloop: return {"coef", "tau", "state"};
    case StageKind::adaptloop_multi: return {"coef", "tau"};
    case StageKind::scale: return {"factor", "divisor"};
    case StageKind::offset: return {"value"};
    case StageKind::power: return {"exponent"};
    case StageKind::rectify: return {"mode"};
    default: return {};
  }
}

// Seventeen significant digits tell any two doubles apart, so a refused value never looks equal to
// the limit it missed; the price is that 0.1 prints as 0.10000000000000001.
std::string text(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

std::string type_name(const json& j) {
  return j.is_null() ? "null" : j.type_name();
}

// The place a message speaks of: "stage 2 (phasorfilt)", "tap 1 (cleft)".
class Where {
 public:
  explicit Where(std::string what) : what_(std::move(what)) {}
  // Neither refusal returns, so the code after a check may rely on the check having passed.
  [[noreturn]] void bad(const std::string& message) const {
    fail("badParameter", what_ + ": " + message);
  }
  [[noreturn]] void fail_as(const std::string& id, const std::string& message) const {
    fail(id, what_ + ": " + message);
  }
  const std::string& what() const { return what_; }

  double number(const json& obj, const std::string& key) const {
    // at() throws the JSON library's own exception for an absent key, not one of this engine's
    // errors, so callers test that the key is there first.
    const json& v = obj.at(key);
    if (!v.is_number()) bad("'" + key + "' must be a number, not " + type_name(v));
    return v.get<double>();
  }
  std::int64_t integer(const json& obj, const std::string& key, std::int64_t lo,
                       std::int64_t hi) const {
    // Read as a double first, so 3.0 is accepted as 3 while 2.5 fails the floor test. The range is
    // tested before the cast, since casting a double that does not fit the integer type is
    // undefined.
    const double v = number(obj, key);
    if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)) || v != std::floor(v)) {
      bad("'" + key + "' must be an integer from " + std::to_string(lo) +
          (hi == INT64_MAX ? " up" : " to " + std::to_string(hi)) + "; got " + text(v));
    }
    return static_cast<std::int64_t>(v);
  }
  Number number_or_fs(const json& obj, const std::string& key) const {
    const json& v = obj.at(key);
    // The rate is unknown while parsing, so "fs" is kept as a flag with a dummy 0, and bind puts
    // the rate in its place.
    if (v.is_string() && v.get<std::string>() == "fs") return {0, true};
    if (!v.is_number()) bad("'" + key + "' must be a number or \"fs\"");
    return {v.get<double>(), false};
  }
  // Refuses a key not in `keys`, naming those of `shown` (all by default).
  void only(const json& obj, const std::set<std::string>& keys,
            const std::set<std::string>* shown = nullptr) const {
    // The accepted keys and the keys named in the message can differ: parse_stage accepts 'stage',
    // 'id' and 'input' everywhere but shows just the parameters that belong to the kind.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (!keys.count(it.key())) {
        std::string known;
        for (const std::string& k : shown ? *shown : keys) known += (known.empty() ? "" : ", ") + k;
        bad("unknown parameter '" + it.key() + "'" +
            (known.empty() ? " (it takes none)" : " (it takes " + known + ")"));
      }
    }
  }

 private:
  std::string what_;
};

// Coefficient rows: a number (one row of one), a flat array (one row) or an
// array of rows of one length.
std::vector<std::vector<double>> rows(const Where& at, const json& v, const std::string& name) {
  // One inner vector per channel: 3 gives {{3}}, [1, 2] gives {{1, 2}} and [[1], [2]] gives {{1},
  // {2}}. So a flat array is one channel with several coefficients, not several channels with one.
  std::vector<std::vector<double>> out;
  auto row = [&](const json& r) {
    std::vector<double> values;
    if (r.is_number()) {
      values.push_back(r.get<double>());
    } else {
      for (const json& x : r) {
        if (!x.is_number()) at.bad("'" + name + "' must hold numbers, not " + type_name(x));
        values.push_back(x.get<double>());
      }
    }
    out.push_back(values);
  };
  // The first element decides how an array is read. [1, [2]] is taken as a flat row and fails on
  // the inner array, and [[1], 2] is taken as rows and fails as a mix.
  if (v.is_number()) {
    row(v);
  } else if (v.is_array() && !v.empty() && !v[0].is_array()) {
    row(v);
  } else if (v.is_array()) {
    for (const json& r : v) {
      if (!r.is_array()) at.bad("'" + name + "' mixes rows and numbers");
      row(r);
    }
  } else {
    at.bad("'" + name + "' must be a number, a row or an array of rows, not " + type_name(v));
  }
  // to_planes sizes its planes by the first row's length, so a shorter row would be read past its
  // end.
  for (const auto& r : out) {
    if (r.size() != out[0].size()) at.bad("the rows of '" + name + "' differ in length");
  }
  return out;
}

// One plane pair of coefficients: rows, or {"re": rows, "im": rows}.
void complex_rows(const Where& at, const json& v, const std::string& name,
                  std::vector<std::vector<double>>* re, std::vector<std::vector<double>>* im) {
  if (v.is_object()) {
    at.only(v, {"re", "im"});
    if (!v.contains("re")) at.bad("'" + name + "' needs its real part 're'");
    *re = rows(at, v.at("re"), name + ".re");
    if (v.contains("im")) {
      *im = rows(at, v.at("im"), name + ".im");
      // Comparing the first rows is enough, because rows() has already made the rows of each part
      // equally long.
      if (im->size() != re->size() || (*im)[0].size() != (*re)[0].size()) {
        at.bad("'" + name + ".im' must have the shape of '" + name + ".re'");
      }
      return;
    }
  } else {
    *re = rows(at, v, name);
  }
  // Reached for plain real rows and for an object without 'im': both get an imaginary part of
  // zeros in the same shape, so later code can count on having two planes.
  im->assign(re->size(), std::vector<double>((*re)[0].size(), 0.0));
}

// Lays the rows out with the channel running fastest: coefficient k of channel c goes to c + k *
// n. With 2 channels of 3 coefficients, coefficient 2 of channel 1 lands at 1 + 2 * 2 = 5. Both
// parts must have the same shape and at least one row.
void to_planes(const std::vector<std::vector<double>>& re,
               const std::vector<std::vector<double>>& im, std::vector<double>* pre,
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

// Undoes to_planes, using the same c + k * n index, and gives the {"re", "im"} form that
// complex_rows reads. Change the layout in one and the other must follow.
json planes_json(const std::vector<double>& re, const std::vector<double>& im, int n, int len) {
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

// A flat array of numbers, or a column of one-number rows (as a column
// vector is written).
std::vector<double> number_list(const Where& at, const json& v, const std::string& key) {
  std::vector<double> out;
  if (!v.is_array() || v.empty()) at.bad("'" + key + "' must be a non-empty array of numbers");
  for (const json& x : v) {
    // Unwraps a one-number row, so [5, 6] and [[5], [6]] give the same list. A longer row stays an
    // array and fails the number test.
    const json& n = x.is_array() && x.size() == 1 ? x[0] : x;
    if (!n.is_number()) at.bad("'" + key + "' must hold numbers, not " + type_name(x));
    out.push_back(n.get<double>());
  }
  return out;
}

// Stage ids are checked with `file` false, tap names with it true. An id may hold no '.', because
// find_port splits a port's name at the first dot; a tap name may, since its default can be a port
// name such as "logtrack.adapted". The leading dot is barred there, which also rules out "." and
// "..".
bool valid_name(const std::string& s, bool file) {
  if (s.empty() || s.size() > 200) return false;
  for (char ch : s) {
    const bool ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
                    (file && (ch == '-' || ch == '.'));
    if (!ok) return false;
  }
  return file ? s[0] != '.' : !std::isdigit(static_cast<unsigned char>(s[0]));
}

// Expects s->kind to be set already; the id and the input are the caller's work. What depends on
// the rate or on the number of input channels is stored as given and left to bind.
void parse_stage(const json& j, const Where& at, Stage* s) {
  const std::set<std::string> own = parameters(s->kind);
  std::set<std::string> keys = own;
  keys.insert({"stage", "id", "input"});
  at.only(j, keys, &own);
  auto has = [&](const char* key) { return j.contains(key); };
  auto need = [&](const char* key) {
    if (!has(key)) at.bad(std::string("needs '") + key + "'");
  };
  switch (s->kind) {
    case StageKind::phasorfilt: {
      // The equality refuses two cases at once: a bank together with rows, and neither of them. A
      // lone 'b' or 'a' passes here and is caught by need() below.
      if (has("bank") == (has("b") || has("a"))) {
        at.bad("needs either 'bank' or the coefficient rows 'b' and 'a'");
      }
      if (has("bank")) {
        const json& b = j.at("bank");
        const Where bank(at.what() + " bank");
        if (!b.is_object()) bank.bad("must be an object");
        bank.only(b, {"flow", "fhigh", "fhigh_fraction", "channels", "order"});
        Stage::Bank d;
        for (const char* key : {"flow", "fhigh"}) {
          if (!b.contains(key)) bank.bad(std::string("needs '") + key + "'");
        }
        d.flow = bank.number(b, "flow");
        d.fhigh = bank.number(b, "fhigh");
        // Written as a negated condition so that a NaN, for which comparisons are false, would be
        // refused too. Equal limits are allowed.
        if (!(d.flow > 0 && d.flow <= d.fhigh)) {
          bank.bad("needs 0 < flow <= fhigh; got flow " + text(d.flow) + ", fhigh " + text(d.fhigh));
        }
        if (b.contains("fhigh_fraction")) {
          d.fhigh_fraction = bank.number(b, "fhigh_fraction");
          if (!(*d.fhigh_fraction > 0 && *d.fhigh_fraction < 0.5)) {
            bank.bad("'fhigh_fraction' must lie between 0 and 0.5");
          }
        }
        if (b.contains("channels")) d.channels = static_cast<int>(bank.integer(b, "channels", 1, 100000));
        if (b.contains("order")) d.order = static_cast<int>(bank.integer(b, "order", 1, 6));
        s->bank = d;
        // Refused, not ignored: bind takes the frequencies from the bank it designs, so a value
        // given here would have no effect.
        if (has("fc")) at.bad("'fc' comes from the bank; give it only with 'b' and 'a'");
        break;
      }
      need("b");
      need("a");
      std::vector<std::vector<double>> bre, bim, are, aim;
      complex_rows(at, j.at("b"), "b", &bre, &bim);
      complex_rows(at, j.at("a"), "a", &are, &aim);
      if (bre.size() != are.size()) {
        at.fail_as("channelMismatch", "'b' has " + std::to_string(bre.size()) +
                                          " rows and 'a' " + std::to_string(are.size()) +
                                          "; each needs one row per channel");
      }
      // Lengths are judged on the first row, which stands for the rest after rows(). 'b' and 'a'
      // may differ in length from each other, but not in their number of rows.
      for (const auto* m : {&bre, &are}) {
        const std::size_t len = (*m)[0].size();
        if (len < 1 || len > 7) {
          at.bad(std::string("'") + (m == &bre ? "b" : "a") + "' has " + std::to_string(len) +
                 " coefficients a row; 1 to 7 are supported");
        }
      }
      Coefficients& c = s->coefficients;
      c.channels = static_cast<int>(bre.size());
      c.num_len = static_cast<int>(bre[0].size());
      c.den_len = static_cast<int>(are[0].size());
      to_planes(bre, bim, &c.num_re, &c.num_im);
      to_planes(are, aim, &c.den_re, &c.den_im);
      // Optional for explicit rows. Without it the stage has no centre frequencies to hand on, and
      // a levelchirp that reads it with "bank" or 'nearest' is refused in bind.
      if (has("fc")) {
        s->fc = number_list(at, j.at("fc"), "fc");
        if (s->fc.size() != bre.size()) {
          at.fail_as("channelMismatch", "'fc' has " + std::to_string(s->fc.size()) +
                                            " values for " + std::to_string(bre.size()) + " channels");
        }
      }
      break;
    }
    case StageKind::levelchirp: {
      need("fc");
      const json& fc = j.at("fc");
      if (fc.is_string() && fc.get<std::string>() == "bank") {
        s->fc_kind = Stage::Fc::bank;
      } else if (fc.is_array()) {
        s->fc_kind = Stage::Fc::list;
        s->fc = number_list(at, fc, "fc");
      } else if (fc.is_number()) {
        // A single number leaves fc_kind at its default and is stored as a list of one, which
        // stage_json counts on when it reads s.fc[0]. It differs from [1000], which is a list and
        // has to match the input's channel count.
        s->fc = {fc.get<double>()};
      } else {
        at.bad("'fc' must be a number, an array (one per channel) or \"bank\"");
      }
      if (has("channel")) {
        if (s->fc_kind == Stage::Fc::list) {
          at.bad("'channel' picks one channel; an array 'fc' runs on every channel");
        }
        const json& ch = j.at("channel");
        if (ch.is_object()) {
          at.only(ch, {"nearest"});
          if (!ch.contains("nearest")) at.bad("'channel' as an object needs 'nearest' (Hz)");
          s->pick = Stage::Pick::nearest;
          s->pick_hz = at.number(ch, "nearest");
        } else {
          s->pick = Stage::Pick::index;
          // Counted from 1 as in the JSON text. The upper limit makes the cast fit; whether the
          // channel exists is known once bind has the input's channel count, and there it becomes
          // an index from 0.
          s->pick_index = static_cast<int>(at.integer(j, "channel", 1, INT32_MAX));
        }
      }
      break;
    }
    case StageKind::ihcpool_param: {
      // Used when 'params' is left out. The order is the one the message below spells out, and it
      // matters: bind picks entries 2 to 6, max_perm to reprocess, by position to work out the
      // lowest rate.
      s->ihc = {5.0, 300.0, 2000.0, 5.05, 2500.0, 6580.0, 66.31};
      if (has("params")) {
        const std::vector<double> p = number_list(at, j.at("params"), "params");
        if (p.size() != 7) {
          at.bad("'params' has " + std::to_string(p.size()) +
                 " values; it needs 7 (offset, half_sat, max_perm, replenish, loss, "
                 "reuptake, reprocess)");
        }
        std::copy(p.begin(), p.end(), s->ihc.begin());
      }
      break;
    }
    case StageKind::adaptloop:
    case StageKind::adaptloop_multi:
      // Equality refuses both and neither, so exactly one of the two is set and bind can fall back
      // on tau whenever coef is absent.
      if (has("coef") == has("tau")) at.bad("needs one of 'coef' or 'tau' (seconds)");
      if (has("coef")) s->coef = at.number(j, "coef");
      if (has("tau")) {
        s->tau = at.number(j, "tau");
        if (!(*s->tau > 0)) at.bad("'tau' must be positive; got " + text(*s->tau));
      }
      if (has("state")) s->state = at.number(j, "state");
      break;
    case StageKind::scale:
      if (!has("factor") && !has("divisor")) at.bad("needs 'factor', 'divisor' or both");
      if (has("factor")) s->factor = at.number_or_fs(j, "factor");
      if (has("divisor")) s->divisor = at.number_or_fs(j, "divisor");
      break;
    case StageKind::offset:
      need("value");
      s->value = at.number(j, "value");
      break;
    case StageKind::power:
      need("exponent");
      s->exponent = at.number(j, "exponent");
      break;
    case StageKind::rectify:
      if (has("mode")) {
        const json& m = j.at("mode");
        // Comparing the JSON value itself with a string gives false for a number or null instead
        // of throwing, so a wrong type gets this same message.
        if (!(m == "half" || m == "full")) at.bad("'mode' must be \"half\" or \"full\"");
        s->full = m == "full";
      }
      break;
    default:
      break;
  }
}

// Writes the stage in a form parse_stage accepts, with the id, the input and the settings that
// were filled in by default spelled out. A key added to parse_stage needs its line here, or the
// canonical text would drop it.
json stage_json(const Chain& chain, const Stage& s) {
  json j = {{"stage", stage_name(s.kind)}, {"id", s.id}, {"input", chain.port_name(s.input)}};
  auto number = [](const Number& n) { return n.is_fs ? json("fs") : json(n.value); };
  switch (s.kind) {
    case StageKind::phasorfilt:
      if (s.bank) {
        json b = {{"flow", s.bank->flow}, {"fhigh", s.bank->fhigh}, {"order", s.bank->order}};
        if (s.bank->fhigh_fraction) b["fhigh_fraction"] = *s.bank->fhigh_fraction;
        if (s.bank->channels > 0) b["channels"] = s.bank->channels;
        j["bank"] = b;
      } else {
        const Coefficients& c = s.coefficients;
        j["b"] = planes_json(c.num_re, c.num_im, c.channels, c.num_len);
        j["a"] = planes_json(c.den_re, c.den_im, c.channels, c.den_len);
        if (!s.fc.empty()) j["fc"] = s.fc;
      }
      break;
    case StageKind::levelchirp:
      j["fc"] = s.fc_kind == Stage::Fc::bank   ? json("bank")
                : s.fc_kind == Stage::Fc::list ? json(s.fc)
                                               : json(s.fc[0]);
      if (s.pick == Stage::Pick::index) j["channel"] = s.pick_index;
      if (s.pick == Stage::Pick::nearest) j["channel"] = {{"nearest", s.pick_hz}};
      break;
    case StageKind::ihcpool_param: j["params"] = s.ihc; break;
    case StageKind::adaptloop:
    case StageKind::adaptloop_multi:
      // The value is written as it was given, coef or tau, not the coefficient bind derives, so
      // the text does not depend on a sample rate.
      if (s.coef) j["coef"] = *s.coef;
      if (s.tau) j["tau"] = *s.tau;
      // adaptloop_multi refuses the key 'state', so writing it there would make a text that cannot
      // be parsed again.
      if (s.kind == StageKind::adaptloop) j["state"] = s.state;
      break;
    case StageKind::scale:
      if (s.factor) j["factor"] = number(*s.factor);
      if (s.divisor) j["divisor"] = number(*s.divisor);
      break;
    case StageKind::offset: j["value"] = s.value; break;
    case StageKind::power: j["exponent"] = s.exponent; break;
    case StageKind::rectify: j["mode"] = s.full ? "full" : "half"; break;
    default: break;
  }
  return j;
}

// The reverse of the key test in parse_chain's tap loop. Call it for a tap that has a reduction:
// without one it would still answer "every", which is why canonical tests first.
const char* reduce_key(const Tap& t) {
  if (t.reduce == Reduction::Kind::mean) return t.seconds ? "mean_seconds" : "mean";
  return t.seconds ? "every_seconds" : "every";
}

}  // namespace

// These strings are both what parse_chain accepts and what default ids are built from, so changing
// one breaks existing chains that name the stage, or that refer to it by its default id.
const char* stage_name(StageKind kind) {
  switch (kind) {
    case StageKind::phasorfilt: return "phasorfilt";
    case StageKind::levelchirp: return "levelchirp";
    case StageKind::ihcpool: return "ihcpool";
    case StageKind::ihcpool_param: return "ihcpool_param";
    case StageKind::adaptloop: return "adaptloop";
    case StageKind::adaptloop_multi: return "adaptloop_multi";
    case StageKind::deadtime: return "deadtime";
    case StageKind::logtrack: return "logtrack";
    case StageKind::softsat: return "softsat";
    case StageKind::scale: return "scale";
    case StageKind::offset: return "offset";
    case StageKind::power: return "power";
    case StageKind::rectify: return "rectify";
  }
  return "";
}

// A name's position here is the output number held in a Port. "out" has to stay first: port_name
// leaves the suffix off for output 0, and a stage without an 'input' reads output 0 of the one
// before.
std::vector<std::string> stage_outputs(StageKind kind) {
  if (kind == StageKind::levelchirp) return {"out", "level"};
  if (kind == StageKind::logtrack) return {"out", "adapted"};
  return {"out"};
}

std::string Chain::port_name(const Port& port) const {
  if (port.stage < 0) return "input";
  const Stage& s = stages[port.stage];
  return port.output == 0 ? s.id : s.id + "." + stage_outputs(s.kind)[port.output];
}

// Two texts that parse to the same chain give the same string: defaults are written out, and the
// JSON library sorts object keys by default, so neither spacing nor key order shows. Channel 0
// stands for the mean, and a level that was not given becomes null.
std::string Chain::canonical() const {
  json j = {{"earstage_chain", 1}};
  j["input"] = {{"channel", input.channel == 0 ? json("mean") : json(input.channel)},
                {"level_db_spl", input.level_db_spl ? json(*input.level_db_spl) : json(nullptr)}};
  j["stages"] = json::array();
  for (const Stage& s : stages) j["stages"].push_back(stage_json(*this, s));
  j["taps"] = json::array();
  for (const Tap& t : taps) {
    json tj = {{"name", t.name}, {"of", port_name(t.of)}};
    if (t.reduce != Reduction::Kind::none) {
      tj[reduce_key(t)] = t.seconds ? json(*t.seconds) : json(*t.samples);
    }
    j["taps"].push_back(tj);
  }
  return j.dump();
}

Chain parse_chain(const std::string& text_form) {
  json j;
  try {
    j = json::parse(text_form);
  } catch (const json::parse_error& e) {
    fail("badChain", std::string("the chain is not valid JSON: ") + e.what());
  }
  const Where top("the chain");
  // Has to come before the key loop and the contains() tests, which make sense for an object
  // alone. After it, missing parts can be reported by name.
  if (!j.is_object()) fail("badChain", "the chain must be a JSON object, not " + type_name(j));
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "earstage_chain" && it.key() != "input" && it.key() != "stages" &&
        it.key() != "taps") {
      fail("badChain", "the chain has an unknown key '" + it.key() +
                           "' (it takes earstage_chain, input, stages, taps)");
    }
  }
  if (!j.contains("earstage_chain") || j["earstage_chain"] != 1) {
    fail("badChain", "the chain must say \"earstage_chain\": 1 (the version of its form)");
  }
  for (const char* key : {"stages", "taps"}) {
    if (!j.contains(key) || !j[key].is_array() || j[key].empty()) {
      fail("badChain", std::string("the chain needs '") + key + "', a non-empty array");
    }
  }
  Chain chain;
  if (j.contains("input")) {
    const json& in = j["input"];
    const Where at("the input");
    if (!in.is_object()) at.bad("must be an object");
    at.only(in, {"channel", "level_db_spl"});
    // "mean" leaves the channel at its default. Numbers start at 1, which keeps 0 free as the mark
    // canonical writes back as "mean".
    if (in.contains("channel") && !(in["channel"] == "mean")) {
      chain.input.channel = static_cast<int>(at.integer(in, "channel", 1, INT32_MAX));
    }
    if (in.contains("level_db_spl") && !in["level_db_spl"].is_null()) {
      chain.input.level_db_spl = at.number(in, "level_db_spl");
    }
  }

  // Ids first: the explicit ones, then every other stage's default.
  const json& stages = j["stages"];
  // "input" counts as taken from the start: find_port gives that word to the chain's own input
  // before it looks at stages, so a stage with this id could never be referred to.
  std::set<std::string> taken = {"input"};
  chain.stages.resize(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const json& sj = stages[i];
    const std::string where = "stage " + std::to_string(i + 1);
    if (!sj.is_object() || !sj.contains("stage") || !sj["stage"].is_string()) {
      fail("badChain", where + " must be an object with a \"stage\" name");
    }
    const std::string name = sj["stage"].get<std::string>();
    bool known = false;
    for (StageKind k : kKinds) {
      if (name == stage_name(k)) {
        chain.stages[i].kind = k;
        known = true;
      }
    }
    if (!known) {
      std::string all;
      for (StageKind k : kKinds) all += (all.empty() ? "" : ", ") + std::string(stage_name(k));
      fail("unknownStage", where + ": unknown stage '" + name + "' (the stages are " + all + ")");
    }
    if (sj.contains("id")) {
      const json& id = sj["id"];
      if (!id.is_string() || !valid_name(id.get<std::string>(), false)) {
        Where(where).bad("'id' must be a name of letters, digits and '_', not starting with a digit");
      }
      if (!taken.insert(id.get<std::string>()).second) {
        fail("duplicateName", where + ": the id '" + id.get<std::string>() + "' is taken");
      }
      chain.stages[i].id = id.get<std::string>();
    }
  }
  std::map<std::string, int> kind_count;
  for (Stage& s : chain.stages) {
    // An empty id means none was given, since valid_name refuses an empty one.
    if (!s.id.empty()) continue;
    const std::string base = stage_name(s.kind);
    std::string id = base;
    // Two unnamed scale stages become "scale" and "scale_2". If another stage has claimed
    // "scale_2" explicitly, the second becomes "scale_3"; that works because the explicit ids were
    // collected first, wherever they stand in the chain.
    for (int n = 2; taken.count(id); ++n) id = base + "_" + std::to_string(n);
    taken.insert(id);
    s.id = id;
  }

  // A port by name, among the first `before` stages.
  auto find_port = [&](const std::string& name, int before, Port* port) {
    if (name == "input") {
      *port = Port{};
      return true;
    }
    const std::size_t dot = name.find('.');
    // Without a dot, substr takes the whole name and the output is "out". So "logtrack" and
    // "logtrack.out" are the same port, and "logtrack.adapted" is output 1.
    const std::string id = name.substr(0, dot);
    // The limit lets a stage read from earlier stages alone, so no loop can form and bind can
    // settle everything in one pass in order. Taps pass the full stage count and may name any of
    // them.
    for (int i = 0; i < before; ++i) {
      if (chain.stages[i].id != id) continue;
      const auto outs = stage_outputs(chain.stages[i].kind);
      const std::string out = dot == std::string::npos ? "out" : name.substr(dot + 1);
      for (std::size_t k = 0; k < outs.size(); ++k) {
        if (outs[k] == out) {
          *port = Port{i, static_cast<int>(k)};
          return true;
        }
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < stages.size(); ++i) {
    Stage& s = chain.stages[i];
    const Where at("stage " + std::to_string(i + 1) + " (" + s.id + ")");
    const json& sj = stages[i];
    if (sj.contains("input")) {
      if (!sj["input"].is_string() ||
          !find_port(sj["input"].get<std::string>(), static_cast<int>(i), &s.input)) {
        at.fail_as("unknownInput", "its input " + sj["input"].dump() +
                                       " names no output of an earlier stage (give \"input\", "
                                       "an id, or ID.OUTPUT such as logtrack.adapted)");
      }
    } else {
      // With no 'input' the stages form a line: the first reads the chain's input, the others the
      // first output of the stage before.
      s.input = i == 0 ? Port{} : Port{static_cast<int>(i) - 1, 0};
    }
    parse_stage(sj, at, &s);
  }

  std::set<std::string> tap_names;
  const json& taps = j["taps"];
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const json& tj = taps[i];
    const Where at("tap " + std::to_string(i + 1));
    if (!tj.is_object()) at.bad("must be an object");
    at.only(tj, {"name", "of", "mean", "mean_seconds", "every", "every_seconds"});
    Tap t;
    if (!tj.contains("of") || !tj["of"].is_string()) at.bad("needs 'of', the output it taps");
    const std::string of = tj["of"].get<std::string>();
    if (!find_port(of, static_cast<int>(chain.stages.size()), &t.of)) {
      std::string all;
      for (const Stage& s : chain.stages) {
        for (const std::string& out : stage_outputs(s.kind)) {
          all += (all.empty() ? "" : ", ") + (out == "out" ? s.id : s.id + "." + out);
        }
      }
      at.fail_as("unknownTap", "'" + of + "' is no output of the chain (its outputs: input, " +
                                   all + ")");
    }
    t.name = tj.contains("name") && tj["name"].is_string() ? tj["name"].get<std::string>()
                                                           : chain.port_name(t.of);
    // A name of the wrong type was replaced by the port's name just above, so it has to be refused
    // here or it would be silently ignored.
    if (tj.contains("name") && !tj["name"].is_string()) at.bad("'name' must be a string");
    if (!valid_name(t.name, true)) {
      at.bad("the name '" + t.name + "' must be of letters, digits, '_', '-' and '.', "
             "not starting with '.'");
    }
    int reductions = 0;
    for (const char* key : {"mean", "mean_seconds", "every", "every_seconds"}) {
      if (!tj.contains(key)) continue;
      ++reductions;
      const std::string k = key;
      // rfind with position 0 can match at the start alone, so this is a prefix test: "mean" and
      // "mean_seconds" give a mean, the other two keys give every.
      t.reduce = k.rfind("mean", 0) == 0 ? Reduction::Kind::mean : Reduction::Kind::every;
      if (k.find("seconds") != std::string::npos) {
        t.seconds = at.number(tj, key);
        if (!(*t.seconds > 0)) at.bad("'" + k + "' must be positive");
      } else {
        t.samples = at.integer(tj, key, 1, INT64_MAX / 2);
      }
    }
    // With two keys present the loop has let the later one overwrite the kind, so the count is
    // what stops such a mixed tap from being kept.
    if (reductions > 1) at.bad("takes at most one of mean, mean_seconds, every, every_seconds");
    // Since the default is the port's name, two unnamed taps of one output collide here, for
    // instance one plain and one with a mean.
    if (!tap_names.insert(t.name).second) {
      at.fail_as("duplicateName", "the name '" + t.name + "' is taken by another tap; give each tap its own 'name'");
    }
    chain.taps.push_back(t);
  }
  return chain;
}

// Builds the plan stage by stage, each from its chain entry and the already bound stage it reads.
// b.stage and t's address are kept in the plan, so a chain passed as a temporary, or one whose
// stages are later resized, would leave them dangling.
Plan bind(const Chain& chain, double fs) {
  if (!(fs > 0) || !std::isfinite(fs)) {
    fail("badRate", "the sample rate " + text(fs) + " Hz: it must be positive and finite");
  }
  Plan plan;
  plan.fs = fs;
  plan.stages.reserve(chain.stages.size());
  for (std::size_t i = 0; i < chain.stages.size(); ++i) {
    const Stage& s = chain.stages[i];
    const Where at("stage " + std::to_string(i + 1) + " (" + s.id + ")");
    BoundStage b;
    b.stage = &s;
    // Can be answered at this point because an input names an earlier stage, which is already in
    // the plan.
    b.in_channels = plan.channels(s.input);
    const std::vector<double>* in_fc =
        s.input.stage < 0 ? nullptr : &plan.stages[s.input.stage].fc;
    b.out_channels = b.in_channels;
    // Centre frequencies pass through a stage that does not set its own, so a levelchirp can still
    // use a bank with, say, an ihcpool between them. The chain's own input has none.
    if (in_fc) b.fc = *in_fc;
    auto one_channel = [&](const char* why) {
      if (b.in_channels != 1) {
        at.fail_as("channelMismatch", std::string(why) + "; its input '" +
                                          chain.port_name(s.input) + "' has " +
                                          std::to_string(b.in_channels) + " channels");
      }
    };
    switch (s.kind) {
      case StageKind::phasorfilt:
        one_channel("it filters one signal");
        if (s.bank) {
          const Stage::Bank& d = *s.bank;
          // The fraction caps the upper limit for low rates: fhigh 8000 with a fraction of 0.4
          // becomes 6400 at 16000 Hz, but stays 8000 at 44100 Hz, where the cap would be 17640.
          const double fhigh = d.fhigh_fraction ? std::min(d.fhigh, *d.fhigh_fraction * fs) : d.fhigh;
          try {
            PhasorBank bank = phasorbank(fs, d.flow, fhigh, d.channels, d.order);
            // A designed bank has one numerator coefficient and order + 1 denominator coefficients
            // per channel, so the highest order, 6, gives 7, the longest row parse_stage accepts.
            b.coefficients = {bank.channels, 1, bank.order + 1, std::move(bank.num_re),
                              std::move(bank.num_im), std::move(bank.den_re),
                              std::move(bank.den_im)};
            b.fc = std::move(bank.fc);
          } catch (const Error& e) {
            // The design's error knows nothing of the chain, so it is raised again with the
            // stage's place in front and the id badParameter.
            at.bad(e.what());
          }
        } else {
          b.coefficients = s.coefficients;
          b.fc = s.fc;
        }
        b.out_channels = b.coefficients.channels;
        break;
      case StageKind::levelchirp: {
        const bool have_fc = in_fc && !in_fc->empty();
        auto need_fc = [&](const char* what) {
          if (!have_fc) {
            at.fail_as("channelMismatch", std::string(what) + " needs the centre frequencies "
                                          "of a phasorfilt bank upstream; its input '" +
                                          chain.port_name(s.input) + "' has none");
          }
        };
        if (s.pick == Stage::Pick::index) {
          if (s.pick_index > b.in_channels) {
            at.fail_as("channelMismatch", "channel " + std::to_string(s.pick_index) +
                                              " does not exist; its input '" +
                                              chain.port_name(s.input) + "' has " +
                                              std::to_string(b.in_channels));
          }
          b.pick = s.pick_index - 1;
        } else if (s.pick == Stage::Pick::nearest) {
          need_fc("'channel': {\"nearest\": ...}");
          // The first of the nearest, as Octave's min (abs (fc - f)) picks it.
          b.pick = 0;
          for (int c = 1; c < b.in_channels; ++c) {
            // Strictly less keeps the earlier channel on a tie: 200 Hz between centres at 100 and
            // 300 is 100 away from both, and the lower index stays.
            if (std::abs((*in_fc)[c] - s.pick_hz) < std::abs((*in_fc)[b.pick] - s.pick_hz)) b.pick = c;
          }
        }
        if (s.fc_kind == Stage::Fc::list) {
          if (static_cast<int>(s.fc.size()) != b.in_channels) {
            at.fail_as("channelMismatch", "'fc' has " + std::to_string(s.fc.size()) +
                                              " values, one per channel, but its input '" +
                                              chain.port_name(s.input) + "' has " +
                                              std::to_string(b.in_channels) + " channels");
          }
          b.chirp_fc = s.fc;
        } else if (s.fc_kind == Stage::Fc::bank) {
          need_fc("'fc': \"bank\"");
          b.chirp_fc = b.pick >= 0 ? std::vector<double>{(*in_fc)[b.pick]} : *in_fc;
        } else {
          // One frequency without a picked channel is accepted when the input has a single
          // channel; with more it would be unclear which one to run on.
          if (b.pick < 0) one_channel("it runs on one channel: give 'channel', or one 'fc' per channel");
          b.chirp_fc = s.fc;
        }
        // One output channel per chirp frequency: 1 for a picked channel, since parse_stage
        // refuses a list together with 'channel', and otherwise as many as the input has.
        b.out_channels = static_cast<int>(b.chirp_fc.size());
        if (b.pick >= 0) {
          // b.fc still holds the whole list copied from the input, so it is cut down to the picked
          // channel's entry to match the single output channel.
          b.fc = have_fc ? std::vector<double>{(*in_fc)[b.pick]} : std::vector<double>{};
        }
        break;
      }
      case StageKind::ihcpool:
      case StageKind::ihcpool_param: {
        // Below the rate at which the transmitter's forward-Euler step stays
        // in range the cleft content goes negative and diverges; the module
        // refuses such a rate, and so does the chain.
        const double* p = s.kind == StageKind::ihcpool ? kIhcpoolDefaults : s.ihc.data();
        const double lowest = ihcpool_lowest_rate(p[2], p[3], p[4], p[5], p[6]);
        if (fs < lowest) {
          // run_request looks for this very id to put the input's name in front of the message, so
          // the two must change together.
          at.fail_as("sampleRateTooLow",
                     "the sample rate " + text(fs) + " Hz is below " + text(lowest) +
                         " Hz, the lowest at which the transmitter step of " + stage_name(s.kind) +
                         " stays in range; resample the signal to at least " + text(lowest) + " Hz");
        }
        break;
      }
      case StageKind::adaptloop:
        one_channel("it runs one loop");
        [[fallthrough]];
      case StageKind::adaptloop_multi:
        // Turns a time constant in seconds into a factor per sample. A tau of 0.01 s at 16000 Hz
        // is 160 samples, so the factor is exp(-1/160), about 0.99377.
        b.coef = s.coef ? *s.coef : std::exp(-1 / (*s.tau * fs));
        break;
      case StageKind::scale:
        if (s.factor) b.factor = s.factor->at(fs);
        if (s.divisor) b.divisor = s.divisor->at(fs);
        break;
      default:
        break;
    }
    plan.stages.push_back(std::move(b));
  }
  for (const Tap& t : chain.taps) {
    BoundTap b;
    b.tap = &t;
    b.channels = plan.channels(t.of);
    b.reduction.kind = t.reduce;
    if (t.reduce != Reduction::Kind::none) {
      // Tested before rounding, because llround gives no defined result for a value outside its
      // integer range. The negated comparison also refuses an infinite product.
      if (t.seconds && !(*t.seconds * fs < 1e15)) {
        Where("tap '" + t.name + "'").bad("a frame of " + text(*t.seconds) + " s is " +
                                          text(*t.seconds * fs) + " samples at " + text(fs) +
                                          " Hz, more than a run can hold");
      }
      // Seconds are rounded to whole samples, at least one: 0.001 s at 44100 Hz is 44.1 and
      // becomes 44, while 0.00001 s at 8000 Hz is 0.08, which would round to 0 and make the
      // division below fail.
      b.reduction.length = t.samples ? *t.samples
                                     : std::max<std::int64_t>(1, std::llround(*t.seconds * fs));
    }
    // Taken from the rounded length, so it is the rate the tap really has: 44100 / 44 is about
    // 1002.27 Hz, not the 1000 Hz that 0.001 s suggests.
    b.rate = fs / static_cast<double>(b.reduction.length);
    plan.taps.push_back(b);
  }
  return plan;
}

}  // namespace earstage::engine
