/*
 * Turns a chain's JSON text into a typed Chain, writes a Chain back as normalised text, and binds
 * one to a sample rate. Parsing checks the outline, gives every stage its id, then resolves each
 * stage's input and parameters, and last the taps, since each step looks names up in what the one
 * before it filled in. Binding walks the stages in chain order because a stage takes its channel
 * count and centre frequencies from an earlier one. What is particular to a stage is left to its
 * StageType, which parses, writes and binds its own parameters.
 */
#include "engine/chain.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "engine/document.h"
#include "engine/error.h"
#include "engine/fields.h"
#include "engine/stages.h"

namespace earstage::engine {
namespace {

using json = nlohmann::json;

// Checks a tap's name when `file` is true, a stage's id when it is false. An id may hold no '.',
// which lets find_port split ID.OUTPUT at the first dot. The length limit counts bytes, from 1 to
// 200.
bool valid_name(const std::string& s, bool file) {
  if (s.empty() || s.size() > 200) return false;
  for (char ch : s) {
    const bool ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
                    (file && (ch == '-' || ch == '.'));
    if (!ok) return false;
  }
  // The first character has its own rule: "2nd" passes as a tap's name but not as an id, and ".a"
  // passes as neither.
  return file ? s[0] != '.' : !std::isdigit(static_cast<unsigned char>(s[0]));
}

// The key under which canonical() writes a tap's length, the reverse of the key loop in parse_tap.
// The caller must leave out Reduction::Kind::none, which would come out as an "every" key.
const char* reduce_key(const Tap& t) {
  if (t.reduce == Reduction::Kind::mean)
    return t.seconds ? "mean_seconds" : "mean";
  return t.seconds ? "every_seconds" : "every";
}

// The input is written even when the text left it to the default, so that an implied and a
// spelt-out input give the same canonical text.
json stage_json(const Chain& chain, const Stage& s) {
  json j = {{"stage", stage_name(s.kind)},
            {"id", s.id},
            {"input", chain.port_name(s.input)}};
  if (s.params) s.kind->write(s.params.get(), j);
  return j;
}

// Where a parse of `text` stops on a number beyond a double's range, as a
// refusal names it: "stage 2: 'b'", "tap 1: 'mean_seconds'", "the input:
// 'level_db_spl'"; empty when it does not stop there.
std::string overflow_place(const std::string& text) {
  // One object or array still open at the parser's position: the last key read in an object, or
  // the number of elements already finished in an array.
  struct Level {
    bool array = false;
    std::string key;
    std::size_t index = 0;
  };
  std::vector<Level> levels;
  // The parser throws on an overflowing number before it reports that value, so `levels` is left
  // describing the path to it.
  const json::parser_callback_t track =
      [&levels](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        if (event == E::object_start || event == E::array_start) {
          levels.push_back({event == E::array_start, "", 0});
        } else if (event == E::key) {
          levels.back().key = parsed.get<std::string>();
        } else if (event == E::object_end || event == E::array_end) {
          levels.pop_back();
        }
        // An element done: the next one of its array.
        if ((event == E::value || event == E::object_end ||
             event == E::array_end) &&
            !levels.empty() && levels.back().array) {
          // An object or array that ends has been popped above, so back() is now its parent and
          // the count goes to the array that holds it.
          ++levels.back().index;
        }
        return true;
      };
  try {
    const json whole = json::parse(text, track);
    static_cast<void>(whole);
  } catch (const json::out_of_range&) {
    // Level 0 is the chain, level 1 the array and level 2 the stage or tap. For {"stages":
    // [{"stage": "rectify"}, {"b": 1e999}]} the array's index is 1 and the last key is 'b', which
    // gives "stage 2: 'b'". A number nested deeper is still named by the key at level 2.
    if (levels.size() >= 3 && levels[1].array &&
        (levels[0].key == "stages" || levels[0].key == "taps")) {
      const std::string what = levels[0].key == "stages" ? "stage " : "tap ";
      return what + std::to_string(levels[1].index + 1) + ": '" +
             levels[2].key + "'";
    }
    if (levels.size() >= 2 && levels[0].key == "input")
      return "the input: '" + levels[1].key + "'";
    if (!levels.empty()) return "the chain: '" + levels[0].key + "'";
  } catch (const json::exception&) {
  }
  // Text that is malformed in some other way also ends here, and outline() then passes on the
  // first parse's own error.
  return "";
}

// The text's outline: an object of the known keys, version 1, with stages
// and taps.
Document outline(const std::string& text) {
  std::optional<Document> parsed;
  try {
    parsed = Document::parse(text, "earstage_chain:badChain", "the chain");
  } catch (const Error& e) {
    // The text is parsed a second time only after a failure, to learn whether an overflowing
    // number caused it and where.
    const std::string place = overflow_place(text);
    if (place.empty()) throw;
    fail("badChain", place + " holds a number beyond the range of a double");
  }
  const json& j = parsed->value();
  if (!j.is_object())
    fail("badChain", "the chain must be a JSON object, not " + json_kind(j));
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "earstage_chain" && it.key() != "input" &&
        it.key() != "stages" && it.key() != "taps") {
      fail("badChain", "the chain has an unknown key '" + it.key() +
                           "' (it takes earstage_chain, input, stages, taps)");
    }
  }
  // The presence test comes first because operator[] on a const json must not be given a missing
  // key. The comparison is numeric, so 1.0 is accepted and the string "1" is not.
  if (!j.contains("earstage_chain") || j["earstage_chain"] != 1) {
    fail("badChain",
         "the chain must say \"earstage_chain\": 1 (the version of its form)");
  }
  for (const char* key : {"stages", "taps"}) {
    if (!j.contains(key) || !j[key].is_array() || j[key].empty()) {
      fail("badChain",
           std::string("the chain needs '") + key + "', a non-empty array");
    }
  }
  return *parsed;
}

InputOptions parse_input(const Field& in) {
  InputOptions input;
  const Fields at(in, "the input");
  if (!in.is_object()) at.bad("must be an object");
  at.only({"channel", "level_db_spl"});
  // "mean" leaves the channel at its default. Explicit channels count from 1, since canonical()
  // writes 0 as "mean".
  if (at.has("channel") && !(in.value()["channel"] == "mean")) {
    input.channel = static_cast<int>(at.integer("channel", 1, INT32_MAX));
  }
  // null means the same as leaving the key out. canonical() writes null for an unset level, so its
  // text has to parse again.
  if (at.has("level_db_spl") && !in.value()["level_db_spl"].is_null()) {
    input.level_db_spl = at.number("level_db_spl");
  }
  return input;
}

// Every stage's kind and id: the explicit ids first, then every other
// stage's default (its name, then NAME_2, NAME_3, ...).
void name_stages(const json& stages, Chain* chain) {
  // "input" is reserved from the start, because find_port reads that name as the chain's own input
  // before it looks at the stages.
  std::set<std::string> taken = {"input"};
  chain->stages.resize(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const json& sj = stages[i];
    Stage& s = chain->stages[i];
    const std::string where = "stage " + std::to_string(i + 1);
    if (!sj.is_object() || !sj.contains("stage") || !sj["stage"].is_string()) {
      fail("badChain", where + " must be an object with a \"stage\" name");
    }
    const std::string name = sj["stage"].get<std::string>();
    s.kind = find_stage_type(name);
    if (!s.kind) {
      std::string all;
      for (const StageType* t : stage_types())
        all += (all.empty() ? "" : ", ") + std::string(t->name());
      fail("unknownStage", where + ": unknown stage '" + name +
                               "' (the stages are " + all + ")");
    }
    if (sj.contains("id")) {
      const json& id = sj["id"];
      if (!id.is_string() || !valid_name(id.get<std::string>(), false)) {
        Place(where).bad(
            "'id' must be a name of letters, digits and '_', not starting with "
            "a digit");
      }
      if (!taken.insert(id.get<std::string>()).second) {
        fail("duplicateName",
             where + ": the id '" + id.get<std::string>() + "' is taken");
      }
      s.id = id.get<std::string>();
    }
  }
  // Defaults wait for this second pass so that they avoid explicit ids given further down. With
  // two unnamed rectify stages followed by one whose id is rectify_2, the first becomes rectify;
  // the second finds rectify and rectify_2 taken and becomes rectify_3.
  for (Stage& s : chain->stages) {
    // An empty id means none was given, as valid_name refuses an empty explicit one.
    if (!s.id.empty()) continue;
    const std::string base = stage_name(s.kind);
    std::string id = base;
    for (int n = 2; taken.count(id); ++n) id = base + "_" + std::to_string(n);
    taken.insert(id);
    s.id = id;
  }
}

// The port called `name` among the first `before` stages.
bool find_port(const Chain& chain, const std::string& name, int before,
               Port* port) {
  // Returns false and leaves *port alone when nothing matches. A stage passes its own index as
  // `before`, so it can neither read itself nor a later stage, and the chain cannot form a loop.
  if (name == "input") {
    *port = Port{};
    return true;
  }
  const std::size_t dot = name.find('.');
  const std::string id = name.substr(0, dot);
  for (int i = 0; i < before; ++i) {
    if (chain.stages[i].id != id) continue;
    const auto outs = stage_outputs(chain.stages[i].kind);
    // A bare id stands for the output called "out": "logtrack" looks for "out", "logtrack.adapted"
    // for "adapted".
    const std::string out =
        dot == std::string::npos ? "out" : name.substr(dot + 1);
    for (std::size_t k = 0; k < outs.size(); ++k) {
      if (outs[k] == out) {
        *port = Port{i, static_cast<int>(k)};
        return true;
      }
    }
  }
  return false;
}

// Stage i's input and its own parameters.
void parse_stage(const Field& stage, int i, Chain* chain) {
  const json& sj = stage.value();
  Stage& s = chain->stages[i];
  const Fields at(stage, "stage " + std::to_string(i + 1) + " (" + s.id + ")");
  if (at.has("input")) {
    if (!sj["input"].is_string() ||
        !find_port(*chain, sj["input"].get<std::string>(), i, &s.input)) {
      at.fail_as("unknownInput",
                 "its input " + sj["input"].dump() +
                     " names no output of an earlier stage (give \"input\", "
                     "an id, or ID.OUTPUT such as logtrack.adapted)");
    }
  } else {
    // Without an 'input' key, the first stage reads the chain's input and every other stage the
    // first output of the one before it.
    s.input = i == 0 ? Port{} : Port{i - 1, 0};
  }
  const std::set<std::string> own = s.kind->parameters();
  // The allowed keys are the stage type's own parameters plus the three that every stage takes.
  // They are checked before the adapter parses its values.
  std::set<std::string> keys = own;
  keys.insert({"stage", "id", "input"});
  at.only(keys, &own);
  s.params = s.kind->parse(at);
}

Tap parse_tap(const Field& tap, int i, const Chain& chain) {
  const json& tj = tap.value();
  const Fields at(tap, "tap " + std::to_string(i + 1));
  if (!tj.is_object()) at.bad("must be an object");
  at.only({"name", "of", "mean", "mean_seconds", "every", "every_seconds"});
  Tap t;
  if (!at.has("of") || !tj["of"].is_string())
    at.bad("needs 'of', the output it taps");
  const std::string of = tj["of"].get<std::string>();
  // Taps are parsed after all the stages, so the search covers the whole chain.
  if (!find_port(chain, of, static_cast<int>(chain.stages.size()), &t.of)) {
    std::string all;
    for (const Stage& s : chain.stages) {
      for (const std::string& out : stage_outputs(s.kind)) {
        all += (all.empty() ? "" : ", ") +
               (out == "out" ? s.id : s.id + "." + out);
      }
    }
    at.fail_as("unknownTap",
               "'" + of + "' is no output of the chain (its outputs: input, " +
                   all + ")");
  }
  if (at.has("name") && !tj["name"].is_string())
    at.bad("'name' must be a string");
  t.name =
      at.has("name") ? tj["name"].get<std::string>() : chain.port_name(t.of);
  // A default name is checked too: an id of 200 letters tapped at ".adapted" makes a name of 208,
  // which is refused until the tap is given a shorter one.
  if (!valid_name(t.name, true)) {
    at.bad("the name '" + t.name +
           "' must be of letters, digits, '_', '-' and '.', "
           "not starting with '.'");
  }
  int reductions = 0;
  for (const char* key : {"mean", "mean_seconds", "every", "every_seconds"}) {
    if (!at.has(key)) continue;
    ++reductions;
    const std::string k = key;
    // rfind with position 0 tests the prefix only. "mean_seconds" thus selects the mean here and
    // the length in seconds below, while "every" selects every with a length in samples.
    t.reduce = k.rfind("mean", 0) == 0 ? Reduction::Kind::mean
                                       : Reduction::Kind::every;
    if (k.find("seconds") != std::string::npos) {
      t.seconds = at.number(key);
      if (!(*t.seconds > 0)) at.bad("'" + k + "' must be positive");
    } else {
      t.samples = at.integer(key, 1, INT64_MAX / 2);
    }
  }
  if (reductions > 1)
    at.bad("takes at most one of mean, mean_seconds, every, every_seconds");
  return t;
}

// Every stage before i must already be in plan.stages, since the input's channel count and centre
// frequencies are read from there.
BoundStage bind_stage(const Chain& chain, const Plan& plan, int i) {
  const Stage& s = chain.stages[i];
  BoundStage b;
  b.stage = &s;
  b.in_channels = plan.channels(s.input);
  // The stage starts with its input's channel count and frequencies as its output's. The adapter's
  // bind() receives `b` by reference at the end and can replace them.
  b.out_channels = b.in_channels;
  // Null means that the stage reads the chain's input; a pointer to an empty vector means that an
  // earlier stage's frequencies are not known.
  const std::vector<double>* in_fc =
      s.input.stage < 0 ? nullptr : &plan.stages[s.input.stage].fc;
  if (in_fc) b.fc = *in_fc;
  const Binding in("stage " + std::to_string(i + 1) + " (" + s.id + ")",
                   plan.fs, in_fc, chain.port_name(s.input));
  s.kind->bind(s, in, b);
  return b;
}

BoundTap bind_tap(const Tap& t, const Plan& plan) {
  const double fs = plan.fs;
  BoundTap b;
  b.tap = &t;
  b.channels = plan.channels(t.of);
  b.reduction.kind = t.reduce;
  if (t.reduce != Reduction::Kind::none) {
    // Written as a negated comparison so that an infinite product is refused as well. The limit
    // also keeps the product within what llround can return as a 64-bit integer.
    if (t.seconds && !(*t.seconds * fs < 1e15)) {
      Place("tap '" + t.name + "'")
          .bad("a frame of " + number_text(*t.seconds) + " s is " +
               number_text(*t.seconds * fs) + " samples at " + number_text(fs) +
               " Hz, more than a run can hold");
    }
    // At 44100 Hz, 0.01 s gives 441 samples. 0.00001 s gives 0.441, which rounds to 0 and is
    // raised to 1, so the division below never meets a zero from rounding.
    b.reduction.length =
        t.samples ? *t.samples
                  : std::max<std::int64_t>(1, std::llround(*t.seconds * fs));
  }
  b.rate = fs / static_cast<double>(b.reduction.length);
  return b;
}

}  // namespace

// The reverse of find_port: output 0 is written as the bare id, any later output as ID.OUTPUT.
std::string Chain::port_name(const Port& port) const {
  if (port.stage < 0) return "input";
  const Stage& s = stages[port.stage];
  return port.output == 0 ? s.id
                          : s.id + "." + stage_outputs(s.kind)[port.output];
}

// json keeps an object's keys sorted and dump() without an indent adds no spaces, so the order in
// which keys are set here does not affect the text.
std::string Chain::canonical() const {
  json j = {{"earstage_chain", 1}};
  j["input"] = {
      {"channel", input.channel == 0 ? json("mean") : json(input.channel)},
      {"level_db_spl",
       input.level_db_spl ? json(*input.level_db_spl) : json(nullptr)}};
  j["stages"] = json::array();
  for (const Stage& s : stages) j["stages"].push_back(stage_json(*this, s));
  j["taps"] = json::array();
  for (const Tap& t : taps) {
    json tj = {{"name", t.name}, {"of", port_name(t.of)}};
    if (t.reduce != Reduction::Kind::none) {
      // parse_tap sets either seconds or samples whenever it sets a reduction, so one of the two
      // holds a value here.
      tj[reduce_key(t)] = t.seconds ? json(*t.seconds) : json(*t.samples);
    }
    j["taps"].push_back(tj);
  }
  return j.dump();
}

Chain parse_chain(const std::string& text) {
  const Document document = outline(text);
  const Field root = document.root();
  Chain chain;
  if (root.has("input")) chain.input = parse_input(root.at("input"));
  const std::vector<Field> stages = root.at("stages").elements();
  // All ids are settled before any stage's input is resolved, as find_port compares against them.
  name_stages(root.at("stages").value(), &chain);
  for (std::size_t i = 0; i < stages.size(); ++i)
    parse_stage(stages[i], static_cast<int>(i), &chain);
  std::set<std::string> tap_names;
  const std::vector<Field> taps = root.at("taps").elements();
  for (std::size_t i = 0; i < taps.size(); ++i) {
    Tap t = parse_tap(taps[i], static_cast<int>(i), chain);
    // Default names count as well: two unnamed taps of the same output get the same name, and the
    // second is refused.
    if (!tap_names.insert(t.name).second) {
      Place("tap " + std::to_string(i + 1))
          .fail_as(
              "duplicateName",
              "the name '" + t.name +
                  "' is taken by another tap; give each tap its own 'name'");
    }
    chain.taps.push_back(t);
  }
  return chain;
}

Plan bind(const Chain& chain, double fs) {
  // The negated comparison also catches NaN, which a plain fs <= 0 would let through.
  if (!(fs > 0) || !std::isfinite(fs)) {
    fail("badRate", "the sample rate " + number_text(fs) +
                        " Hz: it must be positive and finite");
  }
  Plan plan;
  plan.fs = fs;
  plan.stages.reserve(chain.stages.size());
  for (std::size_t i = 0; i < chain.stages.size(); ++i) {
    plan.stages.push_back(bind_stage(chain, plan, static_cast<int>(i)));
  }
  // Taps come last because each takes its channel count from a stage that is already bound.
  for (const Tap& t : chain.taps) plan.taps.push_back(bind_tap(t, plan));
  return plan;
}

}  // namespace earstage::engine
