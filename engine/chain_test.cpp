/*
 * Tests the two steps that turn a chain's JSON text into something that can run: parse_chain reads
 * the text and settles ids, inputs and tap names without knowing a sample rate, and bind then
 * works out channel counts, coefficients and frame lengths for one rate. The first three tests
 * look into the results of those steps and into the canonical text. The last two feed chains with
 * one fault each through expect_refusal, split by which of the two steps has to notice the fault.
 * Refusals are matched by identifier and by a piece of the message.
 */
#include "engine/chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/error.h"
#include "engine/phasorbank.h"

namespace earstage::engine {
namespace {

// The demo's chain (examples/earstage_demo.m), glue and all.
const char* kDemo = R"({"earstage_chain": 1,
 "input": {"level_db_spl": 70},
 "stages": [
  {"stage": "phasorfilt", "id": "bm",
   "bank": {"flow": 100, "fhigh": 8000, "fhigh_fraction": 0.4, "channels": 40, "order": 4}},
  {"stage": "scale", "id": "bm_mpa", "factor": 1000},
  {"stage": "levelchirp", "id": "chirp", "fc": "bank", "channel": {"nearest": 1000}},
  {"stage": "ihcpool", "id": "cleft", "input": "bm_mpa"},
  {"stage": "scale", "divisor": 0.0012953543974203723},
  {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.010},
  {"stage": "scale", "input": "cleft", "factor": 50000, "divisor": "fs"},
  {"stage": "deadtime", "id": "prob"},
  {"stage": "scale", "id": "rate", "factor": "fs"},
  {"stage": "logtrack", "id": "net"},
  {"stage": "scale", "input": "net.adapted", "divisor": 54.598150033144236},
  {"stage": "softsat"}
 ],
 "taps": [{"of": "cleft", "mean_seconds": 0.001}, {"of": "chirp.level"},
          {"name": "squashed", "of": "softsat", "every": 10}]})";

// Parses once and binds the same Chain at several rates, so it also shows that a Chain holds
// nothing that depends on the rate. The expected values come from phasorbank called directly and
// from arithmetic on fs, not from stored numbers.
TEST(Chain, TheDemoChainParsesAndBinds) {
  const Chain chain = parse_chain(kDemo);
  ASSERT_EQ(chain.stages.size(), 12u);
  // A stage without an id takes its stage name. The scale at index 1 has the id bm_mpa, so the
  // name is still free here. The next unnamed scale, at index 6, finds it taken and gets the
  // suffix _2.
  EXPECT_EQ(chain.stages[4].id, "scale");
  EXPECT_EQ(chain.stages[6].id, "scale_2");
  // Index 10 names one output of a stage with several, so the port keeps the part after the dot.
  // Index 3 names a stage alone, and its port reads back as the bare id.
  EXPECT_EQ(chain.port_name(chain.stages[10].input), "net.adapted");
  EXPECT_EQ(chain.port_name(chain.stages[3].input), "bm_mpa");
  EXPECT_EQ(chain.taps[1].name, "chirp.level");

  // The rates fall on each side of the bank's upper limit, the lesser of 8000 and 0.4 fs. At 20000
  // both are 8000, at 44100 the fixed 8000 is below 17640, and at 16000 the fraction wins with
  // 6400.
  for (double fs : {20000.0, 44100.0, 16000.0}) {
    const Plan plan = bind(chain, fs);
    const PhasorBank bank =
        phasorbank(fs, 100, std::min(8000.0, 0.4 * fs), 40, 4);
    // The channel the demo takes: the first of min (abs (fc - 1000)).
    int k = 0;
    // The strict comparison keeps the lower channel when two are equally near, which is the rule
    // bind has to follow for "nearest".
    for (int c = 1; c < 40; ++c) {
      if (std::abs(bank.fc[c] - 1000) < std::abs(bank.fc[k] - 1000)) k = c;
    }
    EXPECT_EQ(plan.stages[0].out_channels, 40);
    // Compared for exact equality, so bind has to hand phasorbank the very same arguments,
    // including the limit already reduced to the rate.
    EXPECT_EQ(plan.stages[0].coefficients.den_re, bank.den_re);
    EXPECT_EQ(plan.stages[2].pick, k);
    // Once a channel is picked, the "bank" frequencies shrink to that channel's own, and the stage
    // has a single output channel.
    EXPECT_EQ(plan.stages[2].fc, std::vector<double>{bank.fc[k]});
    EXPECT_EQ(plan.stages[2].out_channels, 1);
    // The last stage still has all 40 channels because the one-channel levelchirp is a side
    // branch: ihcpool takes bm_mpa as its input, not the chirp stage just before it.
    EXPECT_EQ(plan.stages[11].out_channels, 40);
    // Seconds become a whole number of frames, rounded to the nearest: 0.001 s is 20 frames at
    // 20000 Hz, 44 at 44100 Hz (from 44.1) and 16 at 16000 Hz.
    EXPECT_EQ(plan.taps[0].reduction.length, std::llround(0.001 * fs));
    EXPECT_EQ(plan.taps[1].channels, 1);
    // Keeping one frame in 10 divides the tap's rate by 10, for example 4410 Hz at fs 44100.
    EXPECT_EQ(plan.taps[2].rate, fs / 10);
  }
}

// The canonical text is the chain's identity: spacing, key order and
// defaults written out or left implicit do not change it, and it parses back
// to itself.
TEST(Chain, CanonicalTextIsStable) {
  // Parsing the canonical text must give that text again. If it did not, a chain read back from
  // its stored form would look like another chain.
  const std::string canonical = parse_chain(kDemo).canonical();
  EXPECT_EQ(parse_chain(canonical).canonical(), canonical);
  // The short form leaves out whatever has a default: the input section, the stage's input, the
  // tap's name, and the output in the tap's "of".
  const std::string a =
      R"({"taps":[{"of":"x"}],"stages":[{"stage":"ihcpool","id":"x"}],"earstage_chain":1})";
  // The same chain with those defaults written out: "input" is what the first stage reads anyway,
  // x.out is the output that plain x means, and the version is 1.0 instead of 1.
  const std::string b =
      R"({"earstage_chain": 1.0, "input": {"channel": "mean", "level_db_spl": null},
    "stages": [{"id": "x", "input": "input", "stage": "ihcpool"}],
    "taps": [{"name": "x", "of": "x.out"}]})";
  EXPECT_EQ(parse_chain(a).canonical(), parse_chain(b).canonical());
  // Guards against a canonical form so coarse that the equality above would hold for different
  // chains.
  EXPECT_NE(parse_chain(a).canonical(), canonical);
  // Numbers keep every bit through the text.
  const Chain c = parse_chain(
      R"({"earstage_chain":1,"stages":[{"stage":"offset","value":0.30000000000000004}],"taps":[{"of":"offset"}]})");
  // The value goes through the text twice. 0.30000000000000004 is the double that 0.1 + 0.2 gives,
  // so a writer that shortened it to 0.3 would fail the exact comparison below.
  const auto again =
      nlohmann::json::parse(parse_chain(c.canonical()).canonical());
  EXPECT_EQ(again["stages"][0]["value"].get<double>(), 0.1 + 0.2);
}

// Coefficients given as rows, with their own fc list, in place of a designed bank. The levelchirp
// stages then cover three ways to choose frequencies: the list of the stage before, one value per
// channel, and one value with one channel picked.
TEST(Chain, ExplicitCoefficientRowsAndLevelchirpBanks) {
  const Chain chain = parse_chain(R"({"earstage_chain": 1,
    "stages": [
      {"stage": "phasorfilt", "b": {"re": [[1], [2]], "im": [[0.5], [0]]},
       "a": [[1, -0.5], [1, 0.25]], "fc": [500, 2000]},
      {"stage": "levelchirp", "id": "all", "fc": "bank"},
      {"stage": "levelchirp", "id": "mine", "input": "phasorfilt", "fc": [400, 1500]},
      {"stage": "levelchirp", "id": "second", "input": "phasorfilt", "fc": 1900, "channel": 2},
      {"stage": "adaptloop", "input": "second", "coef": 0.99, "state": 2}],
    "taps": [{"of": "all.level"}, {"of": "mine"}, {"of": "adaptloop"}]})");
  const Plan plan = bind(chain, 8000);
  const Coefficients& c = plan.stages[0].coefficients;
  // Two rows make two channels. Each row of b has one coefficient and each row of a has two, which
  // gives the lengths 1 and 2.
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(c.num_len, 1);
  EXPECT_EQ(c.den_len, 2);
  // One row per channel, stored as the kernel takes them: c + k * channels.
  EXPECT_EQ(c.num_im, (std::vector<double>{0.5, 0}));
  // Coefficient k of channel c sits at c + 2k here: the leading 1 of both rows first, then -0.5 at
  // index 2 and 0.25 at index 3.
  EXPECT_EQ(c.den_re, (std::vector<double>{1, 1, -0.5, 0.25}));
  EXPECT_EQ(plan.stages[1].fc, (std::vector<double>{500, 2000}));
  EXPECT_EQ(plan.stages[1].out_channels, 2);
  // -1 stands for no channel picked, so every input channel passes through.
  EXPECT_EQ(plan.stages[1].pick, -1);
  EXPECT_EQ(plan.stages[2].out_channels, 2);
  // Channels count from 1 in the JSON and from 0 in the plan, so "channel": 2 becomes pick 1. The
  // adaptloop after it binds only because this leaves it a single signal.
  EXPECT_EQ(plan.stages[3].pick, 1);
  EXPECT_EQ(plan.stages[3].out_channels, 1);
  EXPECT_EQ(plan.taps[0].channels, 2);
}

// One chain that must be refused. what labels the case in failure output, id is the identifier
// without its "earstage_chain:" prefix, and says is a piece of the message.
struct Case {
  const char* what;
  std::string stages;  // the "stages" array's content
  std::string taps;    // the "taps" array's content
  const char* id;
  const char* says;
};

// The contents are pasted between brackets as they are, so a case can hold several stages
// separated by commas, or an empty string for an empty array.
std::string chain_text(const Case& c) {
  return R"({"earstage_chain": 1, "stages": [)" + c.stages + R"(], "taps": [)" +
         c.taps + "]}";
}

// Passes only when f throws an engine Error with the given identifier and a message that contains
// says. An exception of another type is not caught here and fails the running test by itself.
void expect_refusal(const std::function<void()>& f, const char* what,
                    const char* id, const char* says) {
  try {
    f();
    ADD_FAILURE() << what << ": accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), std::string("earstage_chain:") + id)
        << what << ": " << e.what();
    // Only a part has to match, so the rest of a message can be reworded without touching the
    // cases.
    EXPECT_NE(std::string(e.what()).find(says), std::string::npos)
        << what << ": " << e.what();
  }
}

TEST(Chain, RefusalsWhenParsed) {
  // The smallest valid stage and tap, used in the cases where the fault lies in the other array.
  const std::string ihc = R"({"stage": "ihcpool"})",
                    tap = R"({"of": "ihcpool"})";
  // None of these needs a sample rate to be found out. Stages and taps are counted from 1 in the
  // messages, as "stage 2" for the duplicate id shows. An input may name only an earlier stage,
  // which is why "input later" is refused although softsat exists further on.
  const Case cases[] = {
      {"unknown stage", R"({"stage": "ihcpol"})", tap, "unknownStage",
       "unknown stage 'ihcpol'"},
      {"no stage name", R"({"fc": 1})", tap, "badChain", "stage 1"},
      {"unknown parameter", R"({"stage": "ihcpool", "fs": 8000})", tap,
       "badParameter",
       "stage 1 (ihcpool): unknown parameter 'fs' (it takes none)"},
      {"missing parameter", R"({"stage": "offset"})", R"({"of": "offset"})",
       "badParameter", "needs 'value'"},
      {"wrong type", R"({"stage": "power", "exponent": "2"})",
       R"({"of": "power"})", "badParameter",
       "'exponent' must be a number, not text"},
      {"params short", R"({"stage": "ihcpool_param", "params": [1, 2, 3]})",
       R"({"of": "ihcpool_param"})", "badParameter", "needs 7"},
      {"bank order 7",
       R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 4000, "order": 7}})",
       R"({"of": "phasorfilt"})", "badParameter",
       "'order' must be a whole number from 1 to 6"},
      {"bank channels 2.5",
       R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 4000, "channels": 2.5}})",
       R"({"of": "phasorfilt"})", "badParameter",
       "'channels' must be a whole number"},
      {"bank and rows",
       R"({"stage": "phasorfilt", "bank": {"flow": 1, "fhigh": 2}, "b": 1, "a": 1})",
       R"({"of": "phasorfilt"})", "badParameter", "either 'bank' or"},
      {"8 coefficients",
       R"({"stage": "phasorfilt", "b": 1, "a": [1, 0, 0, 0, 0, 0, 0, 0]})",
       R"({"of": "phasorfilt"})", "badParameter", "'a' has 8 coefficients"},
      {"rows differ",
       R"({"stage": "phasorfilt", "b": [[1], [1]], "a": [1, 0.5]})",
       R"({"of": "phasorfilt"})", "channelMismatch",
       "'b' has 2 rows and 'a' 1"},
      {"ragged rows",
       R"({"stage": "phasorfilt", "b": [[1], [1, 2]], "a": [[1], [1]]})",
       R"({"of": "phasorfilt"})", "badParameter", "differ in length"},
      {"tau 0", R"({"stage": "adaptloop_multi", "tau": 0})",
       R"({"of": "adaptloop_multi"})", "badParameter",
       "'tau' must be positive"},
      {"coef and tau", R"({"stage": "adaptloop_multi", "tau": 1, "coef": 0.5})",
       R"({"of": "adaptloop_multi"})", "badParameter",
       "one of 'coef' or 'tau'"},
      {"rectify mode", R"({"stage": "rectify", "mode": "both"})",
       R"({"of": "rectify"})", "badParameter", "\"half\" or \"full\""},
      {"duplicate id",
       R"({"stage": "ihcpool", "id": "x"}, {"stage": "softsat", "id": "x"})",
       R"({"of": "x"})", "duplicateName", "stage 2: the id 'x' is taken"},
      {"input later",
       R"({"stage": "ihcpool", "input": "softsat"}, {"stage": "softsat"})", tap,
       "unknownInput", "stage 1 (ihcpool): its input \"softsat\""},
      {"no such output",
       ihc + "," + R"({"stage": "softsat", "input": "ihcpool.level"})", tap,
       "unknownInput", "ihcpool.level"},
      {"tap of nothing", ihc, R"({"of": "deadtime"})", "unknownTap",
       "tap 1: 'deadtime' is no output of the chain (its outputs: input, "
       "ihcpool)"},
      {"tap of no output", R"({"stage": "logtrack"})",
       R"({"of": "logtrack.level"})", "unknownTap",
       "logtrack, logtrack.adapted"},
      {"two taps one name", ihc, tap + "," + tap, "duplicateName",
       "the name 'ihcpool' is taken"},
      {"bad tap name", ihc, R"({"of": "ihcpool", "name": "../x"})",
       "badParameter", "the name '../x'"},
      {"two reductions", ihc, R"({"of": "ihcpool", "mean": 4, "every": 2})",
       "badParameter", "at most one"},
      {"mean 0", ihc, R"({"of": "ihcpool", "mean": 0})", "badParameter",
       "'mean' must be a whole number from 1"},
      {"no taps", ihc, "", "badChain", "needs 'taps'"},
      {"no stages", "", tap, "badChain", "needs 'stages'"},
  };
  for (const Case& c : cases) {
    expect_refusal([&] { parse_chain(chain_text(c)); }, c.what, c.id, c.says);
  }
  // These faults lie outside the two arrays, where chain_text cannot put them, so the whole text
  // is written out.
  expect_refusal([] { parse_chain("{\"earstage_chain\": 1, "); }, "not JSON",
                 "badChain", "not valid JSON");
  expect_refusal([] { parse_chain("[1]"); }, "an array", "badChain",
                 "JSON object");
  // Both arrays are empty as well, yet the missing version must be what is reported, so it has to
  // be checked before them.
  expect_refusal([] { parse_chain(R"({"stages": [], "taps": []})"); },
                 "no version", "badChain", "\"earstage_chain\": 1");
  // Here 'stages' is missing too, but a misspelt key says more than a missing one and must be
  // reported first.
  expect_refusal([] { parse_chain(R"({"earstage_chain": 1, "stage": []})"); },
                 "unknown key", "badChain", "unknown key 'stage'");
}

// These chains are well formed and fail only when a rate or the channel counts are known. A bank
// up to 8000 Hz, for example, is refused at fs 16000, where it reaches half the rate.
TEST(Chain, RefusalsWhenBoundToARate) {
  const struct {
    Case c;
    double fs;
  } cases[] = {
      {{"bank at fs/2",
        R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 8000}})",
        R"({"of": "phasorfilt"})", "badParameter",
        "fhigh 8000 Hz at fs 16000 Hz"},
       16000},
      {{"two banks in a row",
        R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 1000}}, {"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 1000}})",
        R"({"of": "phasorfilt_2"})", "channelMismatch",
        "it filters one signal; its input 'phasorfilt' has"},
       8000},
      {{"levelchirp on many",
        R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 1000, "channels": 5}}, {"stage": "levelchirp", "fc": 500})",
        R"({"of": "levelchirp"})", "channelMismatch",
        "give 'channel', or one 'fc' per channel"},
       8000},
      {{"fc count",
        R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 1000, "channels": 5}}, {"stage": "levelchirp", "fc": [1, 2]})",
        R"({"of": "levelchirp"})", "channelMismatch", "'fc' has 2 values"},
       8000},
      {{"channel 6 of 5",
        R"({"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 1000, "channels": 5}}, {"stage": "levelchirp", "fc": 500, "channel": 6})",
        R"({"of": "levelchirp"})", "channelMismatch",
        "channel 6 does not exist"},
       8000},
      {{"bank fc without a bank", R"({"stage": "levelchirp", "fc": "bank"})",
        R"({"of": "levelchirp"})", "channelMismatch",
        "needs the centre frequencies"},
       8000},
      {{"a frame beyond any run", R"({"stage": "softsat"})",
        R"({"of": "softsat", "mean_seconds": 1e300})", "badParameter",
        "more than a run can hold"},
       8000},
      {{"adaptloop on many",
        R"({"stage": "phasorfilt", "b": [[1], [1]], "a": [[1], [1]]}, {"stage": "adaptloop", "coef": 0.9})",
        R"({"of": "adaptloop"})", "channelMismatch", "it runs one loop"},
       8000},
  };
  for (const auto& t : cases) {
    // Parsed outside expect_refusal, so a chain refused this early ends the test with an exception
    // instead of passing as a refusal by bind.
    const Chain chain = parse_chain(chain_text(t.c));
    expect_refusal([&] { bind(chain, t.fs); }, t.c.what, t.c.id, t.c.says);
  }
  const Chain ok = parse_chain(
      R"({"earstage_chain": 1, "stages": [{"stage": "softsat"}], "taps": [{"of": "softsat"}]})");
  // The chain itself is valid, which leaves the rate as the only possible cause.
  expect_refusal([&] { bind(ok, 0); }, "rate 0", "badRate", "positive");
}

}  // namespace
}  // namespace earstage::engine
