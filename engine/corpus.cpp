/*
 * Checks the JSON records of a corpus run and, for one result folder, whether its record agrees
 * with the result beside it. check_corpus_entry holds the rules for a single input and serves both
 * the manifest, which is a list of entries, and source.json, which is one entry. Checks run in
 * document order and stop at the first failure, which is thrown as an Error carrying the caller's
 * id. The two reading functions return the text itself once it has passed, so the caller gets
 * exactly the bytes that were checked.
 */
#include "engine/corpus.h"

#include <sys/stat.h>

#include <cfloat>
#include <cstdint>
#include <set>

#include "engine/error.h"
#include "engine/files.h"
#include "engine/output.h"

namespace earstage::engine {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A UTC time as the corpus writes it: YYYY-MM-DDTHH:MM:SS, a fraction of a
// second or none, then Z.
void check_time(const Field& f) {
  const std::string s = f.text();
  const std::string form = "dddd-dd-ddTdd:dd:dd";
  bool ok = s.size() > form.size() && s.back() == 'Z';
  // In the form, d stands for a digit and any other character for itself.
  for (std::size_t i = 0; ok && i < form.size(); ++i)
    ok = form[i] == 'd' ? is_digit(s[i]) : s[i] == form[i];
  // With more than the Z left, it must be a point and at least one digit: "00.5Z" passes, while
  // "00.Z" is too short by one.
  if (ok && s.size() > form.size() + 1) {
    ok = s[form.size()] == '.' && s.size() > form.size() + 2;
    for (std::size_t i = form.size() + 1; ok && i + 1 < s.size(); ++i)
      ok = is_digit(s[i]);
  }
  if (!ok) f.fail("must be a UTC time such as 2026-01-31T12:00:00.000000Z");
}

// The name of an input's result folder (output_name in the Python package):
// a base name of letters, digits, '_', '.' and '-' not starting with '.' or
// '-', then '-' and 16 hexadecimal digits.
void check_output_name(const Field& f) {
  const std::string s = f.text();
  // The suffix takes 17 characters, the '-' and 16 digits, so the base name has 1 to 80 and the
  // whole name 18 to 97. The size test comes first because the later ones index into s.
  bool ok = s.size() > 17 && s.size() <= 80 + 17 && s[0] != '.' &&
            s[0] != '-' && s[s.size() - 17] == '-';
  for (std::size_t i = 0; ok && i < s.size(); ++i) {
    const char c = s[i];
    const bool hex = is_digit(c) || (c >= 'a' && c <= 'f');
    // The last 16 characters must be lower-case hexadecimal; those before may also be other
    // letters, '_', '.' or '-'.
    ok = i >= s.size() - 16
             ? hex
             : hex || (c >= 'A' && c <= 'Z') || (c >= 'g' && c <= 'z') ||
                   c == '_' || c == '.' || c == '-';
  }
  if (!ok) f.fail("'" + s + "' is no result folder's name");
}

// The fields of the input's file, which a failure has when the file could
// be read.
void check_file_fields(const Field& e) {
  e.at("bytes").integer(0);
  check_time(e.at("mtime"));
  e.at("mtime_ns").integer();
  e.at("sha256").sha256();
}

}  // namespace

// The status decides which fields are required, so it is checked before them. A failed entry
// returns early, since it has no result to describe.
void check_corpus_entry(const Field& e) {
  if (!e.is_object()) e.fail("must be an object, not " + e.kind());
  const std::string input = e.at("input").text();
  if (input.empty() || input[0] != '/')
    e.at("input").fail("must be an absolute path, not '" + input + "'");
  check_output_name(e.at("output"));
  const Field status = e.at("status");
  const std::string s = status.text();
  if (s != "done" && s != "failed")
    status.fail("must be done or failed, not '" + s + "'");
  e.at("chain_sha256").sha256();
  e.at("earstage_version").name();
  check_time(e.at("finished"));
  if (s == "failed") {
    e.at("identifier").name();
    e.at("message").text();
    // sha256 stands for the whole group: when it is there, bytes, mtime and mtime_ns are required
    // too.
    if (e.has("sha256")) check_file_fields(e);
    if (e.has("seconds")) e.at("seconds").number(0, DBL_MAX);
    return;
  }
  check_file_fields(e);
  e.at("format").text();
  e.at("channels").integer(1, INT32_MAX);
  // The lower bound is the smallest normal double, which rules out zero and negative rates and so
  // keeps the division below meaningful.
  const double fs = e.at("fs").number(0x1p-1022, DBL_MAX);
  // Up to 2^53 each whole number is exact as a double, so the conversion below loses nothing.
  const std::int64_t frames = e.at("frames").integer(1, std::int64_t{1} << 53);
  const double duration = e.at("duration").number();
  // Exact equality is meant: the same division on the same two numbers gives the same double.
  // 22050 frames at 44100 Hz must say 0.5.
  if (duration != static_cast<double>(frames) / fs) {
    e.at("duration")
        .fail("is " + number_text(duration) + " s, not frames / fs, " +
              number_text(static_cast<double>(frames) / fs));
  }
  const Field taps = e.at("taps");
  if (taps.keys().empty()) taps.fail("names no tap");
  for (const std::string& name : taps.keys()) {
    // Rows, then channels. A tap may have no rows, but it has at least one channel.
    const std::vector<Field> shape = taps.at(name).elements(2, 2);
    shape[0].integer(0);
    shape[1].integer(1, INT32_MAX);
  }
  e.at("seconds").number(0, DBL_MAX);
  e.at("threads").integer(1, INT32_MAX);
  e.at("worker").name();
}

void check_corpus_manifest(const std::string& text, const std::string& name,
                           const std::string& id) {
  const Document doc = Document::parse(text, id, name);
  const Field m = doc.root();
  // has() comes before at() so that any foreign JSON gets this message and not one about a missing
  // key.
  if (!m.is_object() || !m.has("format") ||
      m.at("format").value() != "earstage-corpus") {
    m.fail("is not the manifest of an earstage corpus");
  }
  // Read ahead of the other fields, so that a manifest of another version is refused for its
  // version and not for a field that differs.
  const std::int64_t version = m.at("format_version").integer();
  if (version != 1) {
    m.at("format_version")
        .fail("is " + std::to_string(version) + "; this earstage reads 1");
  }
  m.at("earstage_version").name();
  if (!m.at("chain").is_object())
    m.at("chain").fail("must be an object, not " + m.at("chain").kind());
  m.at("chain_sha256").sha256();
  check_time(m.at("created"));
  check_time(m.at("updated"));
  std::set<std::string> outputs;
  for (const Field& e : m.at("files").elements()) {
    check_corpus_entry(e);
    const std::string output = e.at("output").text();
    // insert() reports false for a name already in the set. Two entries with one output would
    // claim the same folder.
    if (!outputs.insert(output).second)
      e.at("output").fail("'" + output + "' is an earlier entry's output");
  }
}

std::string read_corpus_manifest(const std::string& folder,
                                 const std::string& id) {
  const std::string path = folder + "/corpus.json";
  std::string text = read_own_file(path, id);
  check_corpus_manifest(text, path, id);
  return text;
}

// Goes from the cheapest evidence to the dearest: the folder, its entry, the entry's name and
// status, then the result's manifest and a comparison of the two.
std::string read_corpus_source(const std::string& folder,
                               const std::string& id) {
  // A link in the folder's place may name any folder: not the corpus's own.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(id, "'" + folder + "' is not a folder of the corpus's own");
  const std::string path = folder + "/source.json";
  std::string text = read_own_file(path, id);
  const Document doc = Document::parse(text, id, path);
  const Field e = doc.root();
  check_corpus_entry(e);
  if (e.at("status").text() != "done") e.at("status").fail("must be done");
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole string is the
  // base. A trailing slash gives an empty base, which no valid output equals.
  const std::string base = folder.substr(folder.find_last_of('/') + 1);
  if (e.at("output").text() != base)
    e.at("output").fail("must be the folder's name, '" + base + "'");
  // The result's own refusal, as the corpus's.
  Manifest m;
  try {
    m = read_manifest(folder, ManifestReader::read);
  } catch (const Error& e) {
    // Thrown again under the caller's id, so a fault in the result is reported like one in the
    // corpus's own documents.
    throw Error(id, e.what());
  }
  if (!m.complete) e.fail("is that of a result whose run is not complete");
  const auto differs = [&](const char* key, const std::string& what) {
    e.at(key).fail("is not the result's " + what + " (" + folder +
                   "/manifest.json)");
  };
  if (e.at("frames").integer() != m.samples_total) differs("frames", "samples");
  if (e.at("fs").number() != m.fs) differs("fs", "rate");
  if (e.at("channels").integer() != m.input.channels)
    differs("channels", "input's channels");
  const Field taps = e.at("taps");
  bool same = taps.keys().size() == m.taps.size();
  for (const ManifestTap& t : m.taps) {
    // Equal counts plus every manifest tap found by name. has() goes first so that a missing tap
    // ends in the message below and not in at()'s own.
    same = same && taps.has(t.name) &&
           taps.at(t.name).at(std::size_t{0}).integer() == t.rows &&
           taps.at(t.name).at(std::size_t{1}).integer() == t.channels;
  }
  if (!same) differs("taps", "taps, rows and channels");
  return text;
}

}  // namespace earstage::engine
