/*
 * Takes the reduced rows of every tap and either keeps them in memory or grows them as .npy files
 * in a result folder that a later run can continue. A pushed block goes through a TapSink, whose
 * reducer turns it into finished rows and hands those to a store function, which fills a vector or
 * calls an NpyWriter. For a folder, commit() and finish() both end in Impl::write(), which makes
 * the manifest the record of how far the result reaches. create() and resume() lock the folder,
 * open the files and only then build the sinks, since these point to the files.
 */
#include "engine/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <utility>

#include "engine/error.h"
#include "engine/sha256.h"

#ifndef EARSTAGE_VERSION
#define EARSTAGE_VERSION "unknown"
#endif

namespace earstage::engine {

const char* earstage_version() { return EARSTAGE_VERSION; }

namespace {

using json = nlohmann::json;

// A tap's reducer in front of wherever its rows go.
class TapSink : public Sink {
 public:
  using Store = std::function<void(const double* rows, std::int64_t count)>;
  TapSink(std::string name, Reduction reduction, int channels, Store store)
      : name_(std::move(name)), reducer_(reduction, channels), store_(std::move(store)) {}

  // Feeds the block to the reducer and passes on the rows it completed, perhaps none; the
  // reducer's state carries over to the next push, or into a checkpoint through save(). rows_
  // grows after the store returned, so rows whose store threw are not counted.
  void push(const BlockView& block) override {
    if (block.channels != reducer_.channels()) {
      throw std::invalid_argument("tap '" + name_ + "' has " +
                                  std::to_string(reducer_.channels()) + " channels; a block of " +
                                  std::to_string(block.channels) + " was pushed");
    }
    staging_.clear();
    reducer_.push(block.data, block.rows, block.ld, &staging_);
    const std::int64_t count = static_cast<std::int64_t>(staging_.size()) / reducer_.channels();
    if (count > 0) store_(staging_.data(), count);
    rows_ += count;
  }
  std::int64_t rows() const override { return rows_; }
  int channels() const override { return reducer_.channels(); }

  // The sample count travels as a double, which is exact up to 2^53. The keys carry the tap's
  // name, unique within a chain, so taps do not overwrite one another in the checkpoint.
  void save(Checkpoint* c) const {
    c->set("tap/" + name_ + "/seen", {1}, {static_cast<double>(reducer_.seen())});
    c->set("tap/" + name_ + "/sums", {static_cast<std::int64_t>(reducer_.sums().size())},
           reducer_.sums());
  }
  // Takes the reducer's state from `c`; false when it is not there whole.
  bool load(const Checkpoint& c, std::int64_t rows) {
    const NamedArray* seen = c.find("tap/" + name_ + "/seen");
    const NamedArray* sums = c.find("tap/" + name_ + "/sums");
    if (!seen || !sums || seen->values.size() != 1 || sums->values.size() != reducer_.sums().size()) {
      return false;
    }
    reducer_.set_state(static_cast<std::int64_t>(seen->values[0]), sums->values);
    rows_ = rows;
    return true;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Reducer reducer_;
  Store store_;
  std::vector<double> staging_;
  std::int64_t rows_ = 0;
};

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char s[32];
  std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return s;
}

std::string reduce_name(Reduction::Kind k) {
  return k == Reduction::Kind::mean ? "mean" : k == Reduction::Kind::every ? "every" : "none";
}

std::string hz(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g Hz", v);
  return s;
}

[[noreturn]] void cannot(const std::string& path, int err, const std::string& what) {
  fail("outputFailed", "cannot " + what + " '" + path + "': " + std::strerror(err));
}

// Creates each part of the path in turn: "a/b" is cut at its slash and at its end, giving "a" and
// then "a/b". Starting at 1 passes over the leading slash of an absolute path. A part that exists
// is accepted whatever it is, so the stat() afterwards settles whether the end is a folder.
void make_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) cannot(part, errno, "create the folder");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) cannot(path, errno, "create the folder");
  if (!S_ISDIR(st.st_mode)) fail("outputFailed", "'" + path + "' is a file, not a folder");
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) cannot(path, errno, "read the folder");
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// Under a file-size limit the system stops a process whose write passes it
// (SIGXFSZ); ignored, the write fails with EFBIG and the run reports it.
void ignore_file_size_signal() {
  struct sigaction old {};
  // Only the default action is replaced: a handler that the host program set stays in force. The
  // change holds for the whole process and is not undone.
  if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    std::signal(SIGXFSZ, SIG_IGN);
  }
}

}  // namespace

// ---- in memory

struct MemoryOutput::Impl {
  // One vector per tap, sized once in the constructor: the sinks hold pointers to the inner
  // vectors, so the outer one must not be resized afterwards.
  std::vector<std::vector<double>> rows;
  std::vector<std::unique_ptr<TapSink>> taps;
};

MemoryOutput::MemoryOutput(const Plan& plan) : impl_(std::make_unique<Impl>()) {
  impl_->rows.resize(plan.taps.size());
  for (std::size_t i = 0; i < plan.taps.size(); ++i) {
    const BoundTap& t = plan.taps[i];
    std::vector<double>* rows = &impl_->rows[i];
    const int channels = t.channels;
    impl_->taps.push_back(std::make_unique<TapSink>(
        t.tap->name, t.reduction, channels, [rows, channels](const double* r, std::int64_t n) {
          rows->insert(rows->end(), r, r + n * channels);
        }));
  }
}
MemoryOutput::~MemoryOutput() = default;
Sink& MemoryOutput::tap(int i) { return *impl_->taps.at(i); }
int MemoryOutput::tap_count() const { return static_cast<int>(impl_->taps.size()); }
void MemoryOutput::commit(std::int64_t, const Checkpoint&) {}
void MemoryOutput::finish(std::int64_t) {}
const std::vector<double>& MemoryOutput::rows(int i) const { return impl_->rows.at(i); }
// Moves the rows out, so call it once the run is over; rows(i) can no longer be relied on for
// them.
std::vector<double> MemoryOutput::release(int i) { return std::move(impl_->rows.at(i)); }

// ---- a result folder

struct ResultFolder::Impl {
  std::string path;
  FolderOptions options;
  const Plan* plan = nullptr;
  json manifest;
  // Filled before make_taps() and not grown after it, as each sink keeps a pointer to its element.
  std::vector<NpyWriter> files;
  std::vector<std::unique_ptr<TapSink>> taps;
  Checkpoint start;
  int lock_fd = -1;
  std::chrono::steady_clock::time_point last_commit = std::chrono::steady_clock::now();
  bool broken = false;  // a write failed: nothing more is taken for complete

  ~Impl() {
    if (lock_fd >= 0) ::close(lock_fd);
  }

  std::string file(const std::string& name) const { return path + "/" + name; }

  // The lock sits on the folder itself, so no lock file appears in it, which create() would take
  // for other content. It ends when the descriptor is closed, by ~Impl or with the process, so a
  // crash leaves no stale lock. LOCK_NB makes a second run fail at once instead of waiting.
  void lock() {
    lock_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd < 0) cannot(path, errno, "open the folder");
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      fail("outputBusy", "'" + path + "' is being written by another run");
    }
  }

  // The stores capture this and a pointer into files, so Impl has to stay at one address; it lives
  // behind a unique_ptr for its whole life.
  void make_taps() {
    for (std::size_t i = 0; i < plan->taps.size(); ++i) {
      const BoundTap& t = plan->taps[i];
      NpyWriter* w = &files[i];
      taps.push_back(std::make_unique<TapSink>(
          t.tap->name, t.reduction, t.channels, [this, w](const double* r, std::int64_t n) {
            try {
              w->append(r, n);
            } catch (...) {
              // The reducer has already moved on past rows that may not be in the file, so no
              // later commit may record this state.
              broken = true;
              throw;
            }
          }));
    }
  }

  void check_usable() const {
    if (broken) {
      fail("outputFailed", "'" + path + "' failed to be written before; it holds the run up to "
                           "its last complete block");
    }
  }

  // Rows, then shapes, then the checkpoint, then the manifest: whatever
  // stops the process between two of these steps, the manifest describes
  // rows that are all there.
  void write(std::int64_t samples_done, const Checkpoint* states, bool complete, bool block) {
    check_usable();
    try {
      for (NpyWriter& f : files) {
        // With durable set, the rows are on the device before a manifest counts them. The header
        // is rewritten after this flush; on resuming, reopen() goes by the file's size and writes
        // the shape anew.
        if (options.durable) f.sync();
        f.write_shape();
      }
      // Remembered so that the old checkpoint is removed only after a new manifest has replaced
      // the one that names it.
      const std::string old = manifest["checkpoint"].is_object()
                                  ? manifest["checkpoint"]["file"].get<std::string>()
                                  : std::string();
      manifest["checkpoint"] = nullptr;
      if (states) {
        Checkpoint c = *states;
        c.samples_done = samples_done;
        for (const auto& t : taps) t->save(&c);
        // The count in the name keeps the new file apart from the earlier one: after 48000 samples
        // it is "checkpoint-48000.bin", while the manifest on disk still names the previous file
        // with its hash.
        const std::string name = "checkpoint-" + std::to_string(samples_done) + ".bin";
        const std::string bytes = c.serialize();
        replace_file(file(name), bytes, options.durable);
        manifest["checkpoint"] = {{"file", name}, {"sha256", sha256_hex(bytes)}};
      }
      manifest["samples_done"] = samples_done;
      if (block) manifest["blocks_done"] = manifest["blocks_done"].get<std::int64_t>() + 1;
      manifest["complete"] = complete;
      manifest["updated"] = utc_now();
      for (std::size_t i = 0; i < taps.size(); ++i) {
        manifest["taps"][i]["rows"] = files[i].rows();
      }
      // The commit takes effect here: a reader finds either the previous manifest or the new one,
      // never a mixture.
      replace_file(file("manifest.json"), manifest.dump(1) + "\n", options.durable);
      const std::string now = manifest["checkpoint"].is_object()
                                  ? manifest["checkpoint"]["file"].get<std::string>()
                                  : std::string();
      // Two commits at the same samples_done share a file name, and that file must then stay.
      if (!old.empty() && old != now) ::unlink(file(old).c_str());
      last_commit = std::chrono::steady_clock::now();
    } catch (...) {
      // The manifest in memory may already describe a state that the disk does not hold, so
      // check_usable() refuses further writes.
      broken = true;
      throw;
    }
  }
};

ResultFolder::ResultFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResultFolder::~ResultFolder() = default;

std::unique_ptr<ResultFolder> ResultFolder::create(const std::string& path, const Chain& chain,
                                                   const Plan& plan, const InputInfo& input,
                                                   const FolderOptions& options) {
  ignore_file_size_signal();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->options = options;
  impl->plan = &plan;
  make_folders(path);
  // Locked before the entries are listed, so two runs started together on one path cannot both
  // find it empty and go on.
  impl->lock();
  const std::vector<std::string> entries = folder_entries(path);
  if (!entries.empty()) {
    const bool result = std::find(entries.begin(), entries.end(), "manifest.json") != entries.end();
    fail("outputExists", "'" + path + "' " +
                             (result ? "holds a result already: resume it, or remove it first"
                                     : "is a folder that holds other files; give a new or empty one"));
  }
  // Hashed in its normalised form, so that resume() accepts the same chain written another way.
  const std::string canonical = chain.canonical();
  json m;
  m["format"] = "earstage-result";
  m["format_version"] = 1;
  m["earstage_version"] = earstage_version();
  m["chain"] = json::parse(canonical);
  m["chain_sha256"] = sha256_hex(canonical);
  m["input"] = {{"name", input.name},
                {"format", input.format},
                {"bytes", input.bytes},
                {"frames", input.frames},
                {"channels", input.channels},
                {"rate", input.rate},
                {"samples_sha256", input.samples_sha256},
                {"rms", input.rms}};
  m["fs"] = plan.fs;
  m["samples_total"] = input.frames;
  m["samples_done"] = 0;
  m["blocks_done"] = 0;
  m["complete"] = false;
  m["created"] = utc_now();
  m["checkpoint"] = nullptr;
  m["taps"] = json::array();
  for (const BoundTap& t : plan.taps) {
    m["taps"].push_back({{"name", t.tap->name},
                         {"of", chain.port_name(t.tap->of)},
                         {"file", t.tap->name + ".npy"},
                         {"channels", t.channels},
                         {"rows", 0},
                         {"reduce", reduce_name(t.reduction.kind)},
                         {"length", t.reduction.length},
                         {"rate", t.rate}});
    impl->files.push_back(NpyWriter::create(impl->file(t.tap->name + ".npy"), t.channels));
  }
  impl->manifest = std::move(m);
  impl->make_taps();
  // Puts a first manifest in place before any sample is pushed, so a run stopped before its first
  // commit can still be resumed from the start. resume() asks for no checkpoint at samples_done 0.
  impl->write(0, nullptr, false, false);
  return std::unique_ptr<ResultFolder>(new ResultFolder(std::move(impl)));
}

// Continues a result, refusing it unless version, chain and input match and the manifest,
// checkpoint and files agree. The files are cut back to the manifest's row counts and the reducers
// take their state from the checkpoint, so an unfinished run goes on with sample
// resume_point().samples_done, counted from 0.
std::unique_ptr<ResultFolder> ResultFolder::resume(const std::string& path, const Chain& chain,
                                                   const Plan& plan, const InputInfo& input,
                                                   const FolderOptions& options) {
  ignore_file_size_signal();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->options = options;
  impl->plan = &plan;
  struct stat st {};
  if (::stat(impl->file("manifest.json").c_str(), &st) != 0) {
    fail("notResult", "'" + path + "' holds no result (no manifest.json) to continue");
  }
  impl->lock();
  json m;
  try {
    m = json::parse(read_file(impl->file("manifest.json"), "earstage_chain:outputDamaged"));
    if (m.at("format") != "earstage-result" || m.at("format_version") != 1) {
      throw std::runtime_error("not a result of this form");
    }
    m.at("samples_done").get<std::int64_t>();
    m.at("taps").at(0);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    fail("outputDamaged", "the manifest of '" + path + "' cannot be read: " + e.what());
  }
  const std::string canonical = chain.canonical();
  std::string differs;
  auto differ = [&](const std::string& what) { differs += (differs.empty() ? "" : "; ") + what; };
  if (m.value("earstage_version", "") != earstage_version()) {
    differ("it was made by earstage " + m.value("earstage_version", "?") + ", this is " +
           earstage_version());
  }
  if (m.value("chain_sha256", "") != sha256_hex(canonical)) differ("it was made for another chain");
  const json& in = m["input"];
  // The input's name is not compared: a renamed file with the same samples, frame count and rate
  // can be continued. The name only appears in the message.
  if (in.value("samples_sha256", "") != input.samples_sha256 ||
      in.value("frames", std::int64_t{-1}) != input.frames ||
      in.value("rate", 0.0) != input.rate) {
    differ("it was made for another input ('" + in.value("name", "?") + "', " +
           std::to_string(in.value("frames", std::int64_t{-1})) + " frames at " +
           hz(in.value("rate", 0.0)) + "; this input '" + input.name + "' has " +
           std::to_string(input.frames) + " frames at " + hz(input.rate) +
           (in.value("samples_sha256", "") == input.samples_sha256 ? "" : ", other samples") + ")");
  }
  if (!differs.empty()) {
    fail("outputMismatch", "'" + path + "' cannot be continued: " + differs);
  }
  const std::int64_t done = m["samples_done"].get<std::int64_t>();
  if (m["taps"].size() != plan.taps.size()) {
    fail("outputDamaged", "the manifest of '" + path + "' lists other taps than the chain");
  }
  // The checkpoint of the last complete block, checked against its hash.
  if (done > 0 && !m.value("complete", false)) {
    // A new result and a complete one record no checkpoint, so only a run stopped between its
    // first commit and its finish needs one here.
    if (!m["checkpoint"].is_object()) {
      fail("outputDamaged", "the manifest of '" + path + "' names no checkpoint");
    }
    const std::string name = m["checkpoint"].value("file", "");
    // Only a name of its own form: the folder later removes it.
    if (!std::regex_match(name, std::regex(R"(checkpoint-\d+\.bin)"))) {
      fail("outputDamaged", "the manifest of '" + path + "' names the checkpoint '" + name + "'");
    }
    const std::string bytes = read_file(impl->file(name), "earstage_chain:outputDamaged");
    if (sha256_hex(bytes) != m["checkpoint"]["sha256"].get<std::string>()) {
      fail("outputDamaged", "the checkpoint '" + impl->file(name) + "' is not the one its manifest names");
    }
    impl->start = Checkpoint::parse(bytes, impl->file(name));
    // The reducers' sums belong to exactly this many samples, so a checkpoint of another count
    // cannot go with the manifest's rows.
    if (impl->start.samples_done != done) {
      fail("outputDamaged", "the checkpoint '" + impl->file(name) + "' is of another block");
    }
  }
  for (std::size_t i = 0; i < plan.taps.size(); ++i) {
    const BoundTap& t = plan.taps[i];
    const json& tj = m["taps"][i];
    const std::int64_t rows = tj.value("rows", std::int64_t{-1});
    const bool complete = m.value("complete", false);
    // An unfinished result must record exactly the rows that its reduction gives for the samples
    // done; an absent count reads as -1. For a complete one this comparison is left out.
    if (tj.value("name", "") != t.tap->name || tj.value("channels", -1) != t.channels ||
        (!complete && rows != t.reduction.rows_after(done))) {
      fail("outputDamaged", "the manifest of '" + path + "' does not match tap '" + t.tap->name + "'");
    }
    // If the manifest records 100 rows and the file holds 130, the last 30 came after the last
    // commit; they are cut off here and computed again from the checkpoint.
    impl->files.push_back(NpyWriter::reopen(impl->file(t.tap->name + ".npy"), t.channels, rows));
  }
  impl->manifest = std::move(m);
  impl->make_taps();
  // The newly built reducers must take over the saved state before the first push, or a mean whose
  // period spans the commit would lose its earlier samples.
  for (std::size_t i = 0; i < impl->taps.size(); ++i) {
    const std::int64_t rows = impl->files[i].rows();
    if (done > 0 && !impl->manifest.value("complete", false) &&
        !impl->taps[i]->load(impl->start, rows)) {
      fail("outputDamaged", "the checkpoint of '" + path + "' lacks the state of tap '" +
                                impl->taps[i]->name() + "'");
    }
  }
  // Checkpoints of blocks after the manifest's, left by a crash.
  const std::string keep = impl->manifest["checkpoint"].is_object()
                               ? impl->manifest["checkpoint"]["file"].get<std::string>()
                               : std::string();
  for (const std::string& name : folder_entries(path)) {
    static const std::regex checkpoint(R"(checkpoint-\d+\.bin(\.tmp)?)");
    // The pattern also covers the .tmp names that replace_file() leaves when the process stops
    // before its rename. In a complete result keep is empty, so every file of this form goes.
    if (name != keep && std::regex_match(name, checkpoint)) ::unlink(impl->file(name).c_str());
  }
  // Covers the cases where no checkpoint was read: 0 for a run that never committed, the final
  // count for a complete result.
  impl->start.samples_done = done;
  return std::unique_ptr<ResultFolder>(new ResultFolder(std::move(impl)));
}

Sink& ResultFolder::tap(int i) {
  impl_->check_usable();
  return *impl_->taps.at(i);
}
int ResultFolder::tap_count() const { return static_cast<int>(impl_->taps.size()); }
void ResultFolder::commit(std::int64_t samples_done, const Checkpoint& states) {
  impl_->write(samples_done, &states, false, true);
}
void ResultFolder::finish(std::int64_t samples_done) {
  // A last block pushed without its own commit counts as one.
  const bool block = samples_done > impl_->manifest["samples_done"].get<std::int64_t>();
  // Passing no states leaves the finished result without a checkpoint, and the last one is
  // removed. After a commit at 48000, finish(48000) keeps blocks_done as it is and finish(50000)
  // adds one.
  impl_->write(samples_done, nullptr, true, block);
}
bool ResultFolder::commit_due() const {
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - impl_->last_commit;
  // Measured in seconds since the last write ended, on a clock that changes to the system time do
  // not affect; an interval of 0 makes every call answer true.
  return since.count() >= impl_->options.commit_interval;
}
const Checkpoint& ResultFolder::resume_point() const { return impl_->start; }
bool ResultFolder::complete() const { return impl_->manifest.value("complete", false); }
const std::string& ResultFolder::path() const { return impl_->path; }

}  // namespace earstage::engine
