// A coverage-guided fuzzer (libFuzzer) of the result folder as it is read
// back: by the readers' check (read_manifest), as a corpus's result (its
// source.json with the manifest, read_corpus_source), as a corpus's folder
// (its corpus.json, read_corpus_manifest) and by resume, which then runs the
// rest of the input. The bytes are the folder's files, each after a line
// "@@ NAME" (manifest.json, checkpoint-N.bin, the taps' NAME.npy), written
// into a folder of their own; the chain and the input are fixed (the test
// tool's chain over x(i) = (7 i mod 101) - 50, 60 samples at 1000 Hz), so
// that a mutated folder that still matches them gets as far as a run.
//
// Every step must end in its own refusal ("earstage_read:..." for the
// readers, "earstage_corpus:..." for the corpus's, "earstage_chain:..." for
// resume) or succeed; any other exception,
// a crash or a sanitizer's report is a fault. Resume must never write outside
// the folder: a file beside it, which a link in the folder may name, keeps
// its bytes.
//
// EARSTAGE_RESULT_SEEDS=DIR writes the seeds to DIR and ends: a complete
// folder, that one as a corpus's result with its source.json and a
// corpus.json, one stopped after two blocks (a third written beyond them),
// and that one with a tap made a link to the file beside it.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/corpus.h"
#include "engine/error.h"
#include "engine/output.h"
#include "engine/run.h"
#include "engine/source.h"

namespace {

using namespace earstage::engine;

const char kChain[] = R"({"earstage_chain": 1,
  "stages": [{"stage": "phasorfilt", "b": [[1], [1], [1]], "a": [[1], [1], [1]]},
             {"stage": "logtrack"}],
  "taps": [{"of": "phasorfilt", "mean": 7}, {"of": "logtrack.adapted", "every": 3},
           {"name": "all", "of": "logtrack"}, {"of": "input"}]})";
constexpr int kSamples = 60;

[[noreturn]] void fault(const char* where, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", where, what.c_str());
  std::abort();
}

template <class F>
bool answers(const char* where, const std::string& prefix, F f) {
  try {
    f();
    return true;
  } catch (const Error& e) {
    if (e.id().rfind(prefix, 0) != 0) fault(where, e.id() + ": " + e.what());
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& e) {
    fault(where, std::string("an exception that is no refusal: ") + e.what());
  }
  return false;
}

std::string root, folder, outside;
// The folder's name, as a corpus names an input's result.
const char kFolder[] = "result-0123456789abcdef";
const char kCorpusRefusal[] = "earstage_corpus:outputDamaged";
const std::string kOutside = "another result's file";

// A new file (never through a link that an earlier line made).
void write(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Removes `path` and all it holds (links themselves, not what they name).
void remove_all(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

// A file name of the folder's own kind, or empty.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

const Chain& chain() {
  static const Chain c = parse_chain(kChain);
  return c;
}
const Plan& plan() {
  static const Plan p = bind(chain(), 1000);
  return p;
}
const std::vector<double>& samples() {
  static const std::vector<double> x = [] {
    std::vector<double> v(kSamples);
    for (int i = 0; i < kSamples; ++i)
      v[i] = static_cast<double>((7 * i) % 101 - 50);
    return v;
  }();
  return x;
}

// Runs the rest of the input into the folder, from its resume point.
void run_into(Output& out) {
  const std::vector<double>& x = samples();
  auto source =
      memory_source(x.data(), kSamples, 1, 1, kSamples, 1000, {}, "synthetic");
  RunOptions ro;
  ro.block = 16;
  ro.threads = 1;
  Runner runner(plan(), ro);
  RunHooks hooks;
  run_chain(runner, *source, out, hooks);
}

InputInfo input_info() {
  const std::vector<double>& x = samples();
  return memory_source(x.data(), kSamples, 1, 1, kSamples, 1000, {},
                       "synthetic")
      ->info();
}

// The folder's files as the fuzzer's input, manifest first.
std::string pack(const std::string& dir) {
  std::vector<std::string> names = {"manifest.json"};
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != "manifest.json") names.push_back(n);
  }
  if (d) ::closedir(d);
  std::string out;
  for (const std::string& n : names) {
    out += (out.empty() ? "@@ " : "\n@@ ") + n + "\n" + read(dir + "/" + n);
  }
  return out;
}

// source.json and corpus.json for the complete folder, as a corpus writes
// them: the folder's entry, and a manifest listing it and a failure.
std::string corpus_documents() {
  const Manifest m = read_manifest(folder, ManifestReader::read);
  const std::string time = "2026-01-01T00:00:00.000000Z";
  nlohmann::json taps = nlohmann::json::object();
  for (const ManifestTap& t : m.taps) taps[t.name] = {t.rows, t.channels};
  nlohmann::json entry = {
      {"input", "/sounds/synthetic.wav"},
      {"bytes", 164},
      {"mtime", time},
      {"mtime_ns", 1767225600000000000},
      {"sha256", m.input.samples_sha256},
      {"output", kFolder},
      {"status", "done"},
      {"chain_sha256", m.chain_sha256},
      {"earstage_version", m.earstage_version},
      {"format", "WAV"},
      {"channels", 1},
      {"fs", m.fs},
      {"frames", m.samples_total},
      {"duration", static_cast<double>(m.samples_total) / m.fs},
      {"taps", taps},
      {"seconds", 0.5},
      {"threads", 1},
      {"worker", "host:1"},
      {"finished", time}};
  nlohmann::json failure = {
      {"input", "/sounds/cut.wav"},
      {"output", "cut-0123456789abcdef"},
      {"status", "failed"},
      {"identifier", "earstage_chain:truncatedFile"},
      {"message", "'/sounds/cut.wav' declares more than it holds"},
      {"chain_sha256", m.chain_sha256},
      {"earstage_version", m.earstage_version},
      {"finished", time}};
  nlohmann::json corpus = {
      {"format", "earstage-corpus"},
      {"format_version", 1},
      {"earstage_version", m.earstage_version},
      {"chain", nlohmann::json::parse(chain().canonical())},
      {"chain_sha256", m.chain_sha256},
      {"created", time},
      {"updated", time},
      {"files", {entry, failure}}};
  // Seeds that the readers take, or they would only ever be refused.
  write(folder + "/source.json", entry.dump(1));
  write(folder + "/corpus.json", corpus.dump(1));
  try {
    read_corpus_source(folder, kCorpusRefusal);
    read_corpus_manifest(folder, kCorpusRefusal);
  } catch (const Error& e) {
    fault("seeds", e.what());
  }
  return "\n@@ source.json\n" + entry.dump(1) + "\n@@ corpus.json\n" +
         corpus.dump(1);
}

void write_seeds(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  FolderOptions options;
  options.durable = false;
  for (const bool whole : {true, false}) {
    remove_all(folder);
    auto out =
        ResultFolder::create(folder, chain(), plan(), input_info(), options);
    if (whole) {
      run_into(*out);
    } else {
      // Two blocks committed, a third pushed: as a run that stopped there.
      RunOptions ro;
      ro.block = 16;
      ro.threads = 1;
      Runner runner(plan(), ro);
      runner.run(samples().data(), 32, *out);
      out->commit(32, runner.states());
      runner.run(samples().data() + 32, 16, *out);
    }
    out.reset();
    const std::string seed = pack(folder);
    write(dir + (whole ? "/complete" : "/interrupted"), seed);
    if (whole) write(dir + "/corpus", seed + corpus_documents());
    if (!whole) write(dir + "/linked", seed + "\n@@ all.npy -> outside\n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/earstage_result_fuzzer.XXXXXX";
  if (::mkdtemp(dir) == nullptr) fault("init", "no temporary folder");
  root = dir;
  folder = root + "/" + kFolder;
  outside = root + "/outside";
  std::atexit([] { remove_all(root); });
  if (const char* seeds = std::getenv("EARSTAGE_RESULT_SEEDS")) {
    write_seeds(seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  remove_all(folder);
  ::mkdir(folder.c_str(), 0755);
  write(outside, kOutside);
  // The files, each after "@@ NAME\n"; "@@ NAME -> TARGET" makes a link
  // (to the file beside the folder when TARGET is "outside").
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = text.find("@@ "); at != std::string::npos;) {
    const std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) break;
    std::string name = text.substr(at + 3, eol - at - 3);
    const std::size_t next = text.find("\n@@ ", eol);
    const std::string body =
        text.substr(eol + 1, next == std::string::npos ? std::string::npos
                                                       : next - eol - 1);
    const std::size_t arrow = name.find(" -> ");
    if (arrow != std::string::npos) {
      const std::string target = name.substr(arrow + 4);
      name = name.substr(0, arrow);
      if (plain_name(name)) {
        ::unlink((folder + "/" + name).c_str());
        ::symlink(target == "outside" ? outside.c_str() : target.c_str(),
                  (folder + "/" + name).c_str());
      }
    } else if (plain_name(name)) {
      write(folder + "/" + name, body);
    }
    at = next == std::string::npos ? next : next + 1;
  }

  answers("read_manifest", "earstage_read:", [] {
    read_manifest(folder, ManifestReader::read);
  });

  answers("read_corpus_source", "earstage_corpus:", [] {
    read_corpus_source(folder, kCorpusRefusal);
  });
  answers("read_corpus_manifest", "earstage_corpus:", [] {
    read_corpus_manifest(folder, kCorpusRefusal);
  });

  answers("resume", "earstage_chain:", [] {
    FolderOptions options;
    options.durable = false;
    auto out =
        ResultFolder::resume(folder, chain(), plan(), input_info(), options);
    run_into(*out);
  });
  if (read(outside) != kOutside)
    fault("resume", "a file outside the folder was written");
  return 0;
}
