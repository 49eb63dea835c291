/*
 * Takes the rows a run's taps produce and keeps them either in memory or in a result folder that
 * an interrupted run can continue. A block goes to its tap's sink, which reduces it, puts the rows
 * in the wanted order and hands them to a store: a vector, a preallocated column block or an .npy
 * file. A folder's commit then records shapes, reducer state and manifest, in that order. Resuming
 * locks the folder, matches its manifest with the chain and input, cuts the files to the counted
 * rows and reloads the reducers. After a failed write the folder refuses further commits.
 */
#include "engine/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/document.h"
#include "engine/error.h"
#include "engine/sha256.h"
#include "kernels/pool.h"

#ifndef EARSTAGE_VERSION
// Resuming compares this text for equality, so two builds that both leave it undefined count as
// the same version.
#define EARSTAGE_VERSION "unknown"
#endif

namespace earstage::engine {

const char* earstage_version() { return EARSTAGE_VERSION; }

namespace {

using json = nlohmann::json;

// A tap's reducer in front of wherever its rows go. A block's reduced rows
// come column by column (channel c's at data + c * ld); a store that keeps
// rows one after another (count x channels, row-major) has them so.
class TapSink : public Sink {
 public:
  using Store = std::function<void(const double* data, std::int64_t ld,
                                   std::int64_t count)>;
  TapSink(std::string name, Reduction reduction, int channels, Order order,
          Store store)
      : name_(std::move(name)),
        reducer_(reduction, channels),
        order_(order),
        store_(std::move(store)) {}

  void push(const BlockView& block) override {
    // The reducer keeps its running state per channel, so a block of another width is refused
    // before it can touch that state.
    if (block.channels != reducer_.channels()) {
      throw std::invalid_argument(
          "tap '" + name_ + "' has " + std::to_string(reducer_.channels()) +
          " channels; a block of " + std::to_string(block.channels) +
          " was pushed");
    }
    // An empty block changes nothing and is not counted in blocks_ either.
    if (block.rows <= 0) return;
    // The reducer leaves its output packed in columns_, so the distance between two channels is
    // the number of reduced rows, which is why count is passed twice below.
    const std::int64_t count =
        reducer_.push(block.data, block.rows, block.ld, &columns_);
    stored(columns_.data(), count, count);
  }
  Reducer& reducer() override { return reducer_; }
  // Takes rows that were already reduced elsewhere; input_rows is the number of rows before
  // reduction, so the reducer's position moves on as if it had done the work itself.
  void append(const double* reduced, std::int64_t ld,
              std::int64_t input_rows) override {
    if (input_rows <= 0) return;
    // rows_out() depends on how many input rows came before, so it must be asked before advance()
    // moves that position.
    const std::int64_t count = reducer_.rows_out(reducer_.seen(), input_rows);
    reducer_.advance(input_rows);
    stored(reduced, ld, count);
  }
  // Blocks pushed so far (of one row or more).
  std::int64_t blocks() const { return blocks_; }
  std::int64_t rows() const override { return rows_; }
  int channels() const override { return reducer_.channels(); }

  void save(Checkpoint* c) const {
    // Arrays are keyed by the tap's name, so names must differ within a run. The input count
    // travels as a double, which is exact up to 2^53.
    c->set("tap/" + name_ + "/seen", {1},
           {static_cast<double>(reducer_.seen())});
    c->set("tap/" + name_ + "/sums",
           {static_cast<std::int64_t>(reducer_.sums().size())},
           reducer_.sums());
  }
  // Takes the reducer's state from `c`; false when it is not there whole.
  bool load(const Checkpoint& c, std::int64_t rows) {
    const NamedArray* seen = c.find("tap/" + name_ + "/seen");
    const NamedArray* sums = c.find("tap/" + name_ + "/sums");
    // The sums must have the length this reducer uses; checking before set_state() leaves the sink
    // untouched when the answer is false.
    if (!seen || !sums || seen->values.size() != 1 ||
        sums->values.size() != reducer_.sums().size()) {
      return false;
    }
    reducer_.set_state(static_cast<std::int64_t>(seen->values[0]),
                       sums->values);
    // The row count comes from the caller, as the checkpoint holds none. blocks_ stays at 0: it
    // counts this run's blocks, and the folder adds the earlier ones from its manifest.
    rows_ = rows;
    return true;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Reducer reducer_;
  Order order_;
  Store store_;
  // Hands a block's `count` reduced rows (column c at data + c * ld) to the
  // store, in its order.
  void stored(const double* data, std::int64_t ld, std::int64_t count) {
    if (count > 0) {
      if (order_ == Order::rows) {
        // Three rows of two channels arrive as a0 a1 a2 b0 b1 b2 and leave as a0 b0 a1 b1 a2 b2.
        // The store then gets the channel count as its ld, the distance from one row to the next.
        const int channels = reducer_.channels();
        staging_.resize(static_cast<std::size_t>(count * channels));
        transpose_rows(data, count, ld, channels, staging_.data());
        store_(staging_.data(), channels, count);
      } else {
        store_(data, ld, count);
      }
    }
    rows_ += count;
    // Counted even when the block gave no reduced row: a mean over 480 rows fed with blocks of 100
    // yields nothing for the first four, yet four blocks are done.
    ++blocks_;
  }

  // Working buffers kept between blocks so that their memory is reused; their content means
  // nothing once the store has returned.
  std::vector<double> columns_, staging_;
  std::int64_t rows_ = 0;
  std::int64_t blocks_ = 0;
};

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  // gmtime_r fills this local value instead of the C library's shared one, so runs in several
  // threads do not disturb each other.
  std::tm tm{};
  gmtime_r(&t, &tm);
  char s[32];
  std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return s;
}

// These words are written to the manifest and must stay the ones read_manifest() accepts; another
// word there makes the result unreadable.
std::string reduce_name(Reduction::Kind k) {
  return k == Reduction::Kind::mean    ? "mean"
         : k == Reduction::Kind::every ? "every"
                                       : "none";
}

// For messages only: %g keeps six significant digits, so 44100 prints whole but 1234567 prints as
// 1.23457e+06. Rates are compared as doubles, not through this text.
std::string hz(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g Hz", v);
  return s;
}

// The error number is handed over by value, since building the message may change errno.
[[noreturn]] void cannot(const std::string& path, int err,
                         const std::string& what) {
  fail("outputFailed",
       "cannot " + what + " '" + path + "': " + std::strerror(err));
}

// Makes each missing parent in turn: for "a/b" it tries "a" at the slash, then "a/b" at the end.
// Starting at 1 steps over a leading slash, so "/a" never asks for a folder with an empty name.
void make_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    // EEXIST is let pass without asking what is there; a plain file in the last place is caught by
    // the check after the loop. An empty path skips the loop and fails at stat().
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      cannot(part, errno, "create the folder");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) cannot(path, errno, "create the folder");
  if (!S_ISDIR(st.st_mode))
    fail("outputFailed", "'" + path + "' is a file, not a folder");
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) cannot(path, errno, "read the folder");
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    // The two entries a folder has by itself are left out, so that an empty result means an empty
    // folder, as create() needs it.
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// Under a file-size limit the system stops a process whose write passes it
// (SIGXFSZ); ignored, the write fails with EFBIG and the run reports it.
void ignore_file_size_signal() {
  struct sigaction old {};
  // Only the default action is replaced: a handler the host program has installed for this signal
  // stays in place.
  if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    std::signal(SIGXFSZ, SIG_IGN);
  }
}

// A tap's name as the chain allows it, and so a file name of the folder.
bool is_tap_name(const std::string& s) {
  // With no slash allowed and no leading dot, neither a path nor ".." can pass, so the name joined
  // to the folder's path stays inside it.
  if (s.empty() || s.size() > 200 || s[0] == '.') return false;
  // The unsigned type matters: isalnum() is undefined for the negative values a plain char can
  // have.
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

// Checks a tap's file against its manifest entry and returns the handle still open, so that a
// caller reads the very file that was checked. The entry must have at least one channel, as the
// size test divides by it.
FileHandle open_tap_file(const std::string& folder, const ManifestTap& tap,
                         bool complete, const std::string& id) {
  const std::string file = folder + "/" + tap.file;
  FileHandle f = open_own_file(file, false, id);
  const NpyHeader h = read_npy_header(f.fd(), file, id);
  const std::int64_t size = file_size(f.fd(), file, id);
  // Tests by division whether the size below fits 64 bits, since the multiplication itself could
  // overflow. A count that does not fit asks for INT64_MAX bytes, which no real file reaches, and
  // is refused as too short.
  const bool fits =
      tap.rows <= (INT64_MAX - kNpyHeaderBytes) / 8 / tap.channels;
  // For example, 100 rows of 2 channels need 128 + 100 * 2 * 8 = 1728 bytes.
  const std::int64_t need =
      fits ? kNpyHeaderBytes + tap.rows * tap.channels * 8 : INT64_MAX;
  // An unfinished result may hold more rows than its manifest counts, written after the last
  // commit, so there only too few are refused. A complete one must match exactly, in header and in
  // size.
  if (h.data_offset != kNpyHeaderBytes || h.descr != "<f8" || h.fortran_order ||
      h.shape.size() != 2 || h.shape[1] != tap.channels ||
      h.shape[0] < tap.rows || size < need ||
      (complete && (h.shape[0] != tap.rows || size != need))) {
    throw Error(id, "'" + file + "' does not hold " +
                        (complete ? "" : "at least ") + "the " +
                        std::to_string(tap.rows) + " rows of " +
                        std::to_string(tap.channels) +
                        " doubles that its manifest counts");
  }
  return f;
}

// The centre frequencies of the stage the tap reads, or an empty list when it reads no stage (a
// negative index) or the stage does not have one value for each channel. read_manifest() refuses a
// non-empty list of any other length.
std::vector<double> tap_fc(const Plan& plan, const BoundTap& t) {
  if (t.tap->of.stage < 0) return {};
  const std::vector<double>& fc = plan.stages[t.tap->of.stage].fc;
  return fc.size() == static_cast<std::size_t>(t.channels)
             ? fc
             : std::vector<double>();
}

// Reads the manifest and checks each value against those read before it, so the order matters: the
// input's frames bound samples_done, which in turn bounds blocks_done and fixes each tap's rows.
// The reader decides the error ids, and whether a missing result is reported as one to continue.
Manifest read_manifest(const std::string& folder, ManifestReader reader) {
  const bool resuming = reader == ManifestReader::resume;
  const std::string not_result =
      resuming ? "earstage_chain:notResult" : "earstage_read:notResult";
  const std::string damaged =
      resuming ? "earstage_chain:outputDamaged" : "earstage_read:damaged";
  const std::string path = folder + "/manifest.json";
  struct stat st {};
  // lstat() does not follow a link, so a manifest that is a link counts as present here and is
  // then refused by read_own_file().
  if (::lstat(path.c_str(), &st) != 0) {
    throw Error(not_result, "'" + folder +
                                "' holds no result (no manifest.json)" +
                                (resuming ? " to continue" : ""));
  }
  Manifest out;
  out.text = read_own_file(path, damaged);
  const Document doc = Document::parse(out.text, damaged, path);
  const Field m = doc.root();
  if (!m.is_object() || !m.has("format") ||
      m.at("format").value() != "earstage-result") {
    // To a plain reader, a manifest.json of some other program means that this is no result at
    // all, which differs from a damaged one.
    if (!resuming)
      throw Error(not_result,
                  "'" + path + "' is not the manifest of an earstage result");
    m.fail("is not the manifest of an earstage result");
  }
  const std::int64_t version = m.at("format_version").integer();
  if (version != 1) {
    m.at("format_version")
        .fail("is " + std::to_string(version) + "; this earstage reads 1");
  }
  out.earstage_version = m.at("earstage_version").name();
  if (!m.at("chain").is_object())
    m.at("chain").fail("must be an object, not " + m.at("chain").kind());
  out.chain_sha256 = m.at("chain_sha256").sha256();
  const Field in = m.at("input");
  InputInfo& input = out.input;
  input.name = in.at("name").text();
  input.format = in.at("format").text();
  input.bytes = in.at("bytes").integer(0);
  // Up to 2^53 each whole number has an exact double, the form in which a checkpoint keeps the
  // count of input rows.
  input.frames = in.at("frames").integer(1, std::int64_t{1} << 53);
  input.channels = static_cast<int>(in.at("channels").integer(1, INT32_MAX));
  // The lower bound is the smallest normal double, so the rate is positive and finite.
  input.rate = in.at("rate").number(0x1p-1022, DBL_MAX);
  input.samples_sha256 = in.at("samples_sha256").sha256();
  // A signal holding NaN has no rms, which JSON writes as null.
  const Field rms = in.at("rms");
  input.rms = rms.is_null() ? NAN : rms.number();
  out.fs = m.at("fs").number();
  // Exact comparison is intended: both numbers are the same rate, stored twice.
  if (out.fs != input.rate) {
    m.at("fs").fail("is " + number_text(out.fs) + " Hz, not the input's rate " +
                    number_text(input.rate) + " Hz");
  }
  out.samples_total = m.at("samples_total").integer();
  if (out.samples_total != input.frames) {
    m.at("samples_total")
        .fail("is " + std::to_string(out.samples_total) +
              ", not the input's frames " + std::to_string(input.frames));
  }
  out.samples_done = m.at("samples_done").integer(0, out.samples_total);
  // A block that counts has at least one sample, so there cannot be more blocks than samples.
  out.blocks_done = m.at("blocks_done").integer(0, out.samples_done);
  out.complete = m.at("complete").boolean();
  if (out.complete && out.samples_done != out.samples_total) {
    m.at("complete")
        .fail("is true, but " + std::to_string(out.samples_done) + " of the " +
              std::to_string(out.samples_total) + " samples are done");
  }
  // The two times are only checked to be text; their values are not kept in the returned manifest.
  for (const char* key : {"created", "updated"}) m.at(key).text();
  const Field cp = m.at("checkpoint");
  if (!cp.is_null()) {
    out.checkpoint_file = cp.at("file").text();
    out.checkpoint_sha256 = cp.at("sha256").sha256();
    // Only a name of its own form: the folder later removes it.
    const std::string own =
        "checkpoint-" + std::to_string(out.samples_done) + ".bin";
    if (out.checkpoint_file != own) {
      cp.at("file").fail("is '" + out.checkpoint_file +
                         "', not the checkpoint of the samples done, '" + own +
                         "'");
    }
  } else if (!out.complete && out.samples_done > 0) {
    cp.fail("is null, but the run stopped after " +
            std::to_string(out.samples_done) +
            " samples and continues from a checkpoint");
  }
  std::set<std::string> names;
  for (const Field& t : m.at("taps").elements(1)) {
    ManifestTap tap;
    tap.name = t.at("name").text();
    if (!is_tap_name(tap.name)) {
      t.at("name").fail(
          "'" + tap.name +
          "' is no tap's name (letters, digits, '_', '-' and '.', "
          "not starting with '.')");
    }
    if (!names.insert(tap.name).second)
      t.at("name").fail("'" + tap.name + "' names two taps");
    tap.of = t.at("of").text();
    tap.file = t.at("file").text();
    // The file name is fixed by the tap's name, which was checked above, so the manifest cannot
    // point at a file outside the folder.
    if (tap.file != tap.name + ".npy")
      t.at("file").fail("must be '" + tap.name + ".npy'");
    tap.channels = static_cast<int>(t.at("channels").integer(1, INT32_MAX));
    const Field reduce = t.at("reduce");
    const std::string kind = reduce.text();
    if (kind == "mean") {
      tap.reduction.kind = Reduction::Kind::mean;
    } else if (kind == "every") {
      tap.reduction.kind = Reduction::Kind::every;
    } else if (kind != "none") {
      reduce.fail("must be none, mean or every, not '" + kind + "'");
    }
    // Without a reduction the length can only be 1, one row out for each row in.
    tap.reduction.length = t.at("length").integer(
        1, tap.reduction.kind == Reduction::Kind::none ? 1 : INT64_MAX / 2);
    tap.rows = t.at("rows").integer(0);
    // The row count follows from the samples done, so a manifest whose two counts disagree is
    // refused before any file is cut to that length.
    const std::int64_t rows = tap.reduction.rows_after(out.samples_done);
    if (tap.rows != rows) {
      t.at("rows").fail("is " + std::to_string(tap.rows) + ", but " +
                        tap.reduction.text() + " after " +
                        std::to_string(out.samples_done) + " samples gives " +
                        std::to_string(rows));
    }
    tap.rate = t.at("rate").number();
    // Compared exactly, as the same division gives the same double: 48000 Hz with length 480 must
    // say 100.
    if (tap.rate != out.fs / static_cast<double>(tap.reduction.length)) {
      t.at("rate").fail(
          "is " + number_text(tap.rate) + ", not fs / length, " +
          number_text(out.fs / static_cast<double>(tap.reduction.length)));
    }
    // Results of earlier versions name no centre frequencies.
    if (const auto fc = t.find("fc")) {
      tap.fc = fc->numbers();
      if (!tap.fc.empty() &&
          tap.fc.size() != static_cast<std::size_t>(tap.channels)) {
        fc->fail("has " + std::to_string(tap.fc.size()) + " values for " +
                 std::to_string(tap.channels) + " channels");
      }
    }
    // Called for its checks; the returned handle closes at once. It comes after the checks of name
    // and channels, which it relies on.
    open_tap_file(folder, tap, out.complete, damaged);
    out.taps.push_back(std::move(tap));
  }
  return out;
}

// ---- in memory

namespace {

// A block of doubles from std::allocator, as a caller that takes it over
// releases it.
struct Allocated {
  double* data = nullptr;
  std::size_t size = 0;
  Allocated() = default;
  explicit Allocated(std::size_t n)
      : data(std::allocator<double>().allocate(n)), size(n) {}
  Allocated(Allocated&& o) noexcept
      : data(std::exchange(o.data, nullptr)), size(std::exchange(o.size, 0)) {}
  // Swapping hands the old block to the other object, whose destructor frees it, so nothing leaks
  // and assigning an object to itself does no harm.
  Allocated& operator=(Allocated&& o) noexcept {
    std::swap(data, o.data);
    std::swap(size, o.size);
    return *this;
  }
  ~Allocated() {
    // The allocator must get back the size it was asked for, so data and size have to change
    // together.
    if (data) std::allocator<double>().deallocate(data, size);
  }
};

}  // namespace

// Holds one entry per tap in each vector. Depending on the order, either rows or columns is filled
// and the other stays empty. The stores keep pointers into both, so neither vector may be resized
// after the constructor.
struct MemoryOutput::Impl {
  std::vector<std::vector<double>> rows;
  std::vector<Allocated> columns;
  std::vector<std::int64_t> column_rows;  // each tap's rows in `columns`
  std::vector<std::unique_ptr<TapSink>> taps;
};

MemoryOutput::MemoryOutput(const Plan& plan, std::int64_t frames, Order order)
    : impl_(std::make_unique<Impl>()) {
  // Column order places each channel at a multiple of the total row count, which must therefore be
  // known in advance.
  if (order == Order::columns && frames <= 0) {
    throw std::invalid_argument("taps kept column by column need the frames");
  }
  const std::size_t count = plan.taps.size();
  impl_->rows.resize(count);
  impl_->columns.resize(count);
  impl_->column_rows.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const BoundTap& t = plan.taps[i];
    const int channels = t.channels;
    TapSink::Store store;
    if (order == Order::columns) {
      // Every row's room, made once: each block's rows go straight into
      // their columns.
      const std::int64_t total = t.reduction.rows_after(frames);
      impl_->column_rows[i] = total;
      // The store below keeps this reference; it stays valid because columns got its full length
      // above.
      Allocated& block = impl_->columns[i] =
          Allocated(static_cast<std::size_t>(total * channels));
      advise_huge_pages(block.data, block.size * sizeof(double));
      // The count of rows already stored lives inside the closure, hence mutable; each tap has its
      // own.
      store = [&block, total, channels, filled = std::int64_t{0}](
                  const double* data, std::int64_t ld, std::int64_t n) mutable {
        // Checked before copying, since the block has no spare room: a row too many would run into
        // the next channel, or past the end for the last one.
        if (filled + n > total) {
          throw std::logic_error("a tap was given more rows than its input's");
        }
        // Channel c owns the stretch from c * total on. With 10 rows in total and 4 already
        // filled, channel 2 continues at 2 * 10 + 4 = 24.
        for (int c = 0; c < channels; ++c) {
          std::memcpy(block.data + c * total + filled, data + c * ld,
                      static_cast<std::size_t>(n) * sizeof(double));
        }
        filled += n;
      };
    } else {
      std::vector<double>* rows = &impl_->rows[i];
      // Growing by copies would take fresh pages again and again while the
      // run goes on; the room for every row takes them once, and few.
      if (frames > 0) {
        rows->reserve(static_cast<std::size_t>(t.reduction.rows_after(frames) *
                                               channels));
        advise_huge_pages(rows->data(), rows->capacity() * sizeof(double));
      }
      // The rows come transposed and packed, n * channels values in one run, so the distance
      // argument is not needed.
      store = [rows, channels](const double* r, std::int64_t, std::int64_t n) {
        rows->insert(rows->end(), r, r + n * channels);
      };
    }
    impl_->taps.push_back(std::make_unique<TapSink>(
        t.tap->name, t.reduction, channels, order, std::move(store)));
  }
}
MemoryOutput::~MemoryOutput() = default;
Sink& MemoryOutput::tap(int i) { return *impl_->taps.at(i); }
int MemoryOutput::tap_count() const {
  return static_cast<int>(impl_->taps.size());
}
// Nothing to record: rows are in memory as soon as they are pushed, and there is no run to
// continue from them.
void MemoryOutput::commit(std::int64_t, const Checkpoint&) {}
void MemoryOutput::finish(std::int64_t) {}
// Filled in row order only; for an output made in column order this vector is empty.
const std::vector<double>& MemoryOutput::rows(int i) const {
  return impl_->rows.at(i);
}
// Moves the rows out without a copy, so this is for once the run is over: a later rows(i) no
// longer has them.
std::vector<double> MemoryOutput::release(int i) {
  return std::move(impl_->rows.at(i));
}
// Hands the block over to the caller, who must free it with std::allocator<double> and the size
// rows * channels. A second call for the same tap gives a null pointer.
double* MemoryOutput::release_columns(int i, std::int64_t* rows) {
  Allocated& block = impl_->columns.at(i);
  // Rows not yet pushed would be uninitialised memory, so the block leaves only when it is full.
  if (impl_->taps.at(i)->rows() != impl_->column_rows[i]) {
    throw std::logic_error("a tap's columns were released before its last row");
  }
  *rows = impl_->column_rows[i];
  block.size = 0;
  return std::exchange(block.data, nullptr);
}

// ---- a result folder

struct ResultFolder::Impl {
  std::string path;
  FolderOptions options;
  // Borrowed from the caller, and read while the taps are made.
  const Plan* plan = nullptr;
  json manifest;
  std::vector<NpyWriter> files;
  std::vector<std::unique_ptr<TapSink>> taps;
  Checkpoint start;
  std::int64_t blocks_before = 0;  // blocks done before this run (resumed)
  std::string checkpoint_file;     // the one the manifest names, or empty
  std::int64_t samples_done = 0;   // as the manifest says
  bool complete = false;
  // Open as long as the object lives; closing it gives up the lock.
  int lock_fd = -1;
  std::chrono::steady_clock::time_point last_commit =
      std::chrono::steady_clock::now();
  bool broken = false;  // a write failed: nothing more is taken for complete

  ~Impl() {
    if (lock_fd >= 0) ::close(lock_fd);
  }

  std::string file(const std::string& name) const { return path + "/" + name; }

  void lock() {
    // The lock is taken on the folder itself, so no lock file appears in it and a new folder still
    // counts as empty.
    lock_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd < 0) cannot(path, errno, "open the folder");
    // LOCK_NB makes a second run fail at once instead of waiting for the first to end.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      fail("outputBusy", "'" + path + "' is being written by another run");
    }
  }

  void make_taps() {
    for (std::size_t i = 0; i < plan->taps.size(); ++i) {
      const BoundTap& t = plan->taps[i];
      NpyWriter* w = &files[i];
      taps.push_back(std::make_unique<TapSink>(
          t.tap->name, t.reduction, t.channels, Order::rows,
          [this, w](const double* r, std::int64_t, std::int64_t n) {
            try {
              w->append(r, n);
            } catch (...) {
              // A failed append may have left part of a row behind. The mark makes the next
              // write() refuse, so the manifest never counts those rows.
              broken = true;
              throw;
            }
          }));
    }
  }

  void check_usable() const {
    if (broken) {
      fail("outputFailed",
           "'" + path +
               "' failed to be written before; it holds the run up to "
               "its last complete block");
    }
  }

  // Rows, then shapes, then the checkpoint, then the manifest: whatever
  // stops the process between two of these steps, the manifest describes
  // rows that are all there.
  void write(std::int64_t samples_done, const Checkpoint* states,
             bool complete) {
    check_usable();
    try {
      for (NpyWriter& f : files) {
        if (options.durable) f.sync();
        f.write_shape();
      }
      // The former checkpoint is remembered but stays on disk, as the manifest there still names
      // it until the new one has replaced it.
      const std::string old = checkpoint_file;
      checkpoint_file.clear();
      manifest["checkpoint"] = nullptr;
      if (states) {
        // A copy, because each tap adds its reducer's state to what the caller passed in.
        Checkpoint c = *states;
        c.samples_done = samples_done;
        for (const auto& t : taps) t->save(&c);
        const std::string name =
            "checkpoint-" + std::to_string(samples_done) + ".bin";
        const std::string bytes = c.serialize();
        replace_file(file(name), bytes, options.durable);
        // The hash is taken from the same bytes that were written, so resuming can tell whether
        // the file is the one meant here.
        manifest["checkpoint"] = {{"file", name},
                                  {"sha256", sha256_hex(bytes)}};
        checkpoint_file = name;
      }
      manifest["samples_done"] = samples_done;
      this->samples_done = samples_done;
      this->complete = complete;
      // Every tap is pushed every block: the first counts them.
      manifest["blocks_done"] =
          blocks_before + (taps.empty() ? 0 : taps[0]->blocks());
      manifest["complete"] = complete;
      manifest["updated"] = utc_now();
      for (std::size_t i = 0; i < taps.size(); ++i) {
        manifest["taps"][i]["rows"] = files[i].rows();
      }
      // A name that is not UTF-8 (a file's, as the system gave it) is kept
      // with its odd bytes replaced: JSON holds only UTF-8.
      replace_file(
          file("manifest.json"),
          manifest.dump(1, ' ', false, json::error_handler_t::replace) + "\n",
          options.durable);
      // Only now does nothing on disk name the old checkpoint. Two commits at the same sample
      // count use the same file name, and then it must stay. After finish() the new name is empty,
      // so the last checkpoint goes too.
      if (!old.empty() && old != checkpoint_file) ::unlink(file(old).c_str());
      last_commit = std::chrono::steady_clock::now();
    } catch (...) {
      // Whichever step failed, files and memory may no longer agree, so later commits are refused
      // and the folder stays as its last manifest describes it.
      broken = true;
      throw;
    }
  }
};

ResultFolder::ResultFolder(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
ResultFolder::~ResultFolder() = default;

std::unique_ptr<ResultFolder> ResultFolder::create(
    const std::string& path, const Chain& chain, const Plan& plan,
    const InputInfo& input, const FolderOptions& options) {
  ignore_file_size_signal();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->options = options;
  impl->plan = &plan;
  make_folders(path);
  impl->lock();
  // Listed while holding the lock, so two runs started together cannot both find the folder empty
  // and use it.
  const std::vector<std::string> entries = folder_entries(path);
  if (!entries.empty()) {
    const bool result = std::find(entries.begin(), entries.end(),
                                  "manifest.json") != entries.end();
    fail("outputExists",
         "'" + path + "' " +
             (result ? "holds a result already: resume it, or remove it first"
                     : "is a folder that holds other files; give a new or "
                       "empty one"));
  }
  // The hash covers this exact text, and resume() hashes canonical() again to compare; the parsed
  // copy beside it is for readers of the manifest.
  const std::string canonical = chain.canonical();
  json m;
  m["format"] = "earstage-result";
  m["format_version"] = 1;
  m["earstage_version"] = earstage_version();
  m["chain"] = json::parse(canonical);
  m["chain_sha256"] = sha256_hex(canonical);
  // An rms that is NaN comes out as null when the JSON is written, which read_manifest() turns
  // back into NaN.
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
                         {"rate", t.rate},
                         {"fc", tap_fc(plan, t)}});
    impl->files.push_back(
        NpyWriter::create(impl->file(t.tap->name + ".npy"), t.channels));
  }
  impl->manifest = std::move(m);
  impl->make_taps();
  // Writes a first manifest before any block is done. A run stopped before its first commit thus
  // leaves a folder that resume() accepts and starts from sample 0.
  impl->write(0, nullptr, false);
  return std::unique_ptr<ResultFolder>(new ResultFolder(std::move(impl)));
}

std::unique_ptr<ResultFolder> ResultFolder::resume(
    const std::string& path, const Chain& chain, const Plan& plan,
    const InputInfo& input, const FolderOptions& options) {
  ignore_file_size_signal();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->options = options;
  impl->plan = &plan;
  struct stat st {};
  // Looked for before locking, so that a missing folder is reported as holding no result rather
  // than as one that cannot be opened.
  if (::lstat(impl->file("manifest.json").c_str(), &st) != 0) {
    fail("notResult",
         "'" + path + "' holds no result (no manifest.json) to continue");
  }
  impl->lock();
  // Read under the lock, so no other run can commit between this reading and the cutting of the
  // files below.
  const Manifest m = read_manifest(path, ManifestReader::resume);
  // Differences are collected, so that one error names all of them at once.
  std::string differs;
  auto differ = [&](const std::string& what) {
    differs += (differs.empty() ? "" : "; ") + what;
  };
  if (m.earstage_version != earstage_version()) {
    differ("it was made by earstage " + m.earstage_version + ", this is " +
           earstage_version());
  }
  if (m.chain_sha256 != sha256_hex(chain.canonical()))
    differ("it was made for another chain");
  const InputInfo& in = m.input;
  if (in.samples_sha256 != input.samples_sha256 || in.frames != input.frames ||
      in.rate != input.rate) {
    differ(
        "it was made for another input ('" + in.name + "', " +
        std::to_string(in.frames) + " frames at " + hz(in.rate) +
        "; this input '" + input.name + "' has " +
        std::to_string(input.frames) + " frames at " + hz(input.rate) +
        (in.samples_sha256 == input.samples_sha256 ? "" : ", other samples") +
        ")");
  }
  if (!differs.empty()) {
    fail("outputMismatch", "'" + path + "' cannot be continued: " + differs);
  }
  const std::string manifest = impl->file("manifest.json");
  if (m.taps.size() != plan.taps.size()) {
    fail("outputDamaged",
         manifest + ": taps lists " + std::to_string(m.taps.size()) +
             " taps; the chain has " + std::to_string(plan.taps.size()));
  }
  // Taps are matched by position as well as by name, since later steps pair files, sinks and
  // manifest entries by index.
  for (std::size_t i = 0; i < plan.taps.size(); ++i) {
    const BoundTap& t = plan.taps[i];
    const ManifestTap& mt = m.taps[i];
    if (mt.name != t.tap->name || mt.channels != t.channels ||
        mt.reduction.kind != t.reduction.kind ||
        mt.reduction.length != t.reduction.length) {
      fail("outputDamaged",
           manifest + ": taps[" + std::to_string(i) + "] is '" + mt.name +
               "' (" + std::to_string(mt.channels) + " channels, " +
               mt.reduction.text() + "), not the chain's tap '" + t.tap->name +
               "' (" + std::to_string(t.channels) + " channels, " +
               t.reduction.text() + ")");
    }
  }
  const std::int64_t done = m.samples_done;
  // The checkpoint of the last complete block, checked against its hash.
  if (done > 0 && !m.complete) {
    const std::string file = impl->file(m.checkpoint_file);
    const std::string bytes =
        read_own_file(file, "earstage_chain:outputDamaged");
    if (sha256_hex(bytes) != m.checkpoint_sha256) {
      fail("outputDamaged",
           "the checkpoint '" + file + "' is not the one its manifest names");
    }
    impl->start = Checkpoint::parse(bytes, file);
    // The hash shows that the file is the one named; this shows that its state belongs to the
    // sample count the rows are cut to.
    if (impl->start.samples_done != done) {
      fail("outputDamaged",
           "the checkpoint '" + file + "' is of another block");
    }
  }
  // Reopening cuts each file, so it waits until the checks of chain, input and checkpoint have
  // passed. Rows written after the last commit are dropped here and computed again from the
  // checkpoint.
  for (std::size_t i = 0; i < plan.taps.size(); ++i) {
    impl->files.push_back(NpyWriter::reopen(
        impl->file(m.taps[i].file), m.taps[i].channels, m.taps[i].rows));
  }
  // Parsed from the text that was checked, not read again, so entries this code does not rewrite,
  // such as the creation time, are kept.
  impl->manifest = json::parse(m.text);
  impl->checkpoint_file = m.checkpoint_file;
  impl->samples_done = done;
  impl->complete = m.complete;
  impl->blocks_before = m.blocks_done;
  impl->make_taps();
  for (std::size_t i = 0; i < impl->taps.size(); ++i) {
    // The reducers need their state back because a stop may fall inside a reduction: at 1000
    // samples with length 480, two rows are out and 40 samples are pending.
    if (done > 0 && !m.complete &&
        !impl->taps[i]->load(impl->start, impl->files[i].rows())) {
      fail("outputDamaged", "the checkpoint of '" + path +
                                "' lacks the state of tap '" +
                                impl->taps[i]->name() + "'");
    }
  }
  // Checkpoints of blocks after the manifest's, left by a crash.
  for (const std::string& name : folder_entries(path)) {
    static const std::regex checkpoint(R"(checkpoint-\d+\.bin(\.tmp)?)");
    // The whole name has to match, and tap files end in .npy, so they are not touched. A complete
    // result names no checkpoint, so there each match is removed.
    if (name != m.checkpoint_file && std::regex_match(name, checkpoint)) {
      ::unlink(impl->file(name).c_str());
    }
  }
  // Set here for the cases where no checkpoint was read, so that resume_point() tells where to go
  // on for a complete result too.
  impl->start.samples_done = done;
  return std::unique_ptr<ResultFolder>(new ResultFolder(std::move(impl)));
}

Sink& ResultFolder::tap(int i) {
  // Stops a caller from pushing into a folder that has already failed to be written.
  impl_->check_usable();
  return *impl_->taps.at(i);
}
int ResultFolder::tap_count() const {
  return static_cast<int>(impl_->taps.size());
}
void ResultFolder::commit(std::int64_t samples_done, const Checkpoint& states) {
  impl_->write(samples_done, &states, false);
}
// To be called with the full sample count: read_manifest() refuses a complete result whose samples
// done differ from its total.
void ResultFolder::finish(std::int64_t samples_done) {
  impl_->write(samples_done, nullptr, true);
}
// Says whether the commit interval has passed since the last successful write, or since opening if
// there was none. The steady clock keeps changes of the system time from hastening or delaying it;
// an interval of 0 makes a commit due at each call.
bool ResultFolder::commit_due() const {
  const std::chrono::duration<double> since =
      std::chrono::steady_clock::now() - impl_->last_commit;
  return since.count() >= impl_->options.commit_interval;
}
const Checkpoint& ResultFolder::resume_point() const { return impl_->start; }
bool ResultFolder::complete() const { return impl_->complete; }
const std::string& ResultFolder::path() const { return impl_->path; }

}  // namespace earstage::engine
