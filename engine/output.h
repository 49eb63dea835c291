// The taps' destinations: in memory, or a result folder of one .npy file per
// tap and a manifest.json, valid after a crash up to its last complete block
// and continued from there (docs/engine.md gives the folder's form).
//
// The run part's side: for every block, push() each tap's stage output (all
// of it: the tap reduces it), then commit() with the stage states; at the end
// finish(). A resumed run starts from resume_point().
#ifndef EARSTAGE_ENGINE_OUTPUT_H
#define EARSTAGE_ENGINE_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/checkpoint.h"
#include "engine/files.h"
#include "engine/reduce.h"
#include "engine/source.h"

namespace earstage::engine {

// One block of a stage's output: `rows` samples of `channels` channels,
// column-major with column stride `ld` (element (i, c) at data[i + c * ld]).
struct BlockView {
  const double* data = nullptr;
  std::int64_t rows = 0;
  int channels = 0;
  std::int64_t ld = 0;
};

// A tap: takes its stage's output block by block and keeps the reduced rows.
class Sink {
 public:
  virtual ~Sink() = default;
  // The block's channel count must be the tap's.
  virtual void push(const BlockView& block) = 0;
  // The same in two steps: the next block's channels reduced apart into its
  // output rows with reducer().reduce(), at that block's first input row
  // (reducer().seen() plus the rows of the blocks reduced before it that are
  // not yet appended), then those rows (column c at reduced + c * ld)
  // appended here in block order.
  virtual Reducer& reducer() = 0;
  virtual void append(const double* reduced, std::int64_t ld,
                      std::int64_t input_rows) = 0;
  // Reduced rows kept so far.
  virtual std::int64_t rows() const = 0;
  virtual int channels() const = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Tap i, in the order of the chain's taps.
  virtual Sink& tap(int i) = 0;
  virtual int tap_count() const = 0;
  // Every tap has been pushed the first `samples_done` input samples;
  // `states` holds the stages' states after them (its samples_done is set
  // here). A file output makes this its new recovery point.
  virtual void commit(std::int64_t samples_done, const Checkpoint& states) = 0;
  // True when a commit is worth its cost now: a file output's commit flushes
  // several files, so the run commits when this says so (and at the end), not
  // after every block. The memory output never needs one.
  virtual bool commit_due() const = 0;
  // The run is complete after `samples_done` samples.
  virtual void finish(std::int64_t samples_done) = 0;
  // Where the run starts: samples_done 0 and no arrays for a new run; for a
  // resumed one the samples done and the stages' states ("stage/..." arrays).
  virtual const Checkpoint& resume_point() const = 0;
  // True when the output already holds a complete run (a resumed folder).
  virtual bool complete() const = 0;
};

// How a tap's rows are kept: one after another (rows x channels, row-major,
// one time step a row), or column by column (a channel's rows after one
// another).
enum class Order { rows, columns };

// The taps' rows in memory. Given the input's frames, each tap's room is made
// once, for all its rows; column by column needs them.
class MemoryOutput : public Output {
 public:
  explicit MemoryOutput(const Plan& plan, std::int64_t frames = 0,
                        Order order = Order::rows);
  ~MemoryOutput() override;
  Sink& tap(int i) override;
  int tap_count() const override;
  void commit(std::int64_t samples_done, const Checkpoint& states) override;
  void finish(std::int64_t samples_done) override;
  bool commit_due() const override { return false; }
  const Checkpoint& resume_point() const override { return start_; }
  bool complete() const override { return false; }
  // Tap i's rows so far.
  const std::vector<double>& rows(int i) const;
  // Hands tap i's rows over to the caller, leaving none.
  std::vector<double> release(int i);
  // Column by column, when the run is complete: hands tap i's block over
  // (`*rows` x channels, column c at block + c * *rows), allocated by
  // std::allocator<double> and released by the caller with it.
  double* release_columns(int i, std::int64_t* rows);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Checkpoint start_;
};

struct FolderOptions {
  // Flush every file to the device at each commit (fdatasync), so that a
  // power failure too leaves the folder valid; off, only a crash of the
  // process is survived.
  bool durable = true;
  // commit_due() turns true this many seconds of wall time after the last
  // commit: what a crash can lose, against the cost of the commits.
  double commit_interval = 1.0;
};

class ResultFolder : public Output {
 public:
  // Makes `path` (created with its parents if absent; otherwise it must be an
  // empty folder) for a run of `plan` over `input`: empty taps and a first
  // manifest. Refusals: earstage_chain:outputExists (a folder holding files),
  // earstage_chain:outputFailed (cannot be created or written),
  // earstage_chain:outputBusy (another run holds it).
  static std::unique_ptr<ResultFolder> create(
      const std::string& path, const Chain& chain, const Plan& plan,
      const InputInfo& input, const FolderOptions& options = {});
  // Opens a result folder to continue it: cuts every tap back to the
  // manifest's last complete block and loads its checkpoint. Refusals:
  // earstage_chain:notResult (no manifest), earstage_chain:outputMismatch
  // (made for another chain, input or earstage version, saying what
  // differs), earstage_chain:outputDamaged (files that do not match the
  // manifest), and those of create().
  static std::unique_ptr<ResultFolder> resume(
      const std::string& path, const Chain& chain, const Plan& plan,
      const InputInfo& input, const FolderOptions& options = {});
  ~ResultFolder() override;

  Sink& tap(int i) override;
  int tap_count() const override;
  void commit(std::int64_t samples_done, const Checkpoint& states) override;
  void finish(std::int64_t samples_done) override;
  bool commit_due() const override;
  const Checkpoint& resume_point() const override;
  bool complete() const override;
  const std::string& path() const;

 private:
  struct Impl;
  explicit ResultFolder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The centre frequencies (Hz) of tap `t`'s channels, one per channel, or
// none when they are not known for every one: what the manifest and the
// hosts' run information give for it.
std::vector<double> tap_fc(const Plan& plan, const BoundTap& t);

// The earstage version that results record.
const char* earstage_version();

// A tap as a result's manifest records it.
struct ManifestTap {
  std::string name, of, file;  // file: NAME.npy, in the folder
  int channels = 0;
  std::int64_t rows = 0;  // valid rows
  Reduction reduction;
  double rate = 0;         // rows per second
  std::vector<double> fc;  // the channels' centre frequencies (Hz), or none
};

// A result folder's manifest.json, read back.
struct Manifest {
  std::string text;  // the file as read
  std::string earstage_version, chain_sha256;
  InputInfo input;  // without its options; rms NaN when the manifest has none
  double fs = 0;
  std::int64_t samples_total = 0, samples_done = 0, blocks_done = 0;
  bool complete = false;
  std::string checkpoint_file, checkpoint_sha256;  // empty when none is named
  std::vector<ManifestTap> taps;
};

// Who reads a manifest, and so the identifiers of its refusals: a resumed
// run (earstage_chain:notResult, earstage_chain:outputDamaged) or a reader
// (earstage_read:notResult, earstage_read:damaged).
enum class ManifestReader { resume, read };

// Reads `folder`'s manifest.json and checks every field (presence, type,
// range), the fields against each other (a complete run has done every
// sample; every tap's rows are those of its reduction after the samples
// done; fs is the input's rate; ...) and against the tap files, which must be
// regular files of the folder's own holding at least the valid rows (exactly
// those when complete). notResult: no manifest.json (for a reader, also one
// that is not a result's); damaged: anything else that is not as written.
// Messages name the file and the field ("out/manifest.json: taps[2].name
// must be text, not a number").
Manifest read_manifest(const std::string& folder, ManifestReader reader);

// Opens tap `tap`'s file in `folder` for reading, checked as read_manifest
// checks it (refused as Error `id`); its rows start at kNpyHeaderBytes.
FileHandle open_tap_file(const std::string& folder, const ManifestTap& tap,
                         bool complete, const std::string& id);

}  // namespace earstage::engine

#endif
