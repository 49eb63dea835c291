// earstage_chain: the chain engine as a native Octave function. It turns
// Octave's values into an engine request (engine/call.h, where every check of
// the chain, the input, the options and the output is made) and the outcome
// back into Octave's values; it reaches the interpreter for what only it has:
// Ctrl-C, checked between blocks, and the console, where the progress line is
// rewritten in place.
#include <octave/oct.h>
#include <octave/ov-struct.h>
#include <octave/parse.h>
#include <octave/quit.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/call.h"
#include "engine/document.h"
#include "engine/error.h"
#include "engine/output.h"

namespace {

using namespace earstage::engine;

const char kHelpText[] =
#include "help_text.inc"
    ;

[[noreturn]] void refuse(const std::string& what, const std::string& message) {
  error_with_id(("earstage_chain:" + what).c_str(), "earstage_chain: %s",
                message.c_str());
}

// The hooks of a run in Octave: Ctrl-C through the interpreter's own signal
// handling, progress on its console.
class OctaveHooks : public RunHooks {
 public:
  explicit OctaveHooks(bool quiet) : quiet_(quiet) {}
  bool interrupted() override {
    if (stop_) return true;
    try {
      octave_quit();
    } catch (const octave::interrupt_exception&) {
      stop_ = true;
    }
    return stop_;
  }
  void progress(double, double, const std::string& line, bool last) override {
    if (quiet_) return;
    std::string text = line;
    // Spaces over what a longer line before left on the console.
    if (text.size() < width_) text.append(width_ - text.size(), ' ');
    width_ = line.size();
    octave_stdout << '\r' << text << (last ? "\n" : "");
    octave_stdout.flush();
    shown_ = !last;
  }
  // Ends a line left open (an interrupt or an error mid-run).
  void close() {
    if (shown_) octave_stdout << "\n";
    shown_ = false;
  }
  bool stopped() const { return stop_; }

 private:
  bool quiet_;
  bool stop_ = false;
  bool shown_ = false;
  std::size_t width_ = 0;
};

bool option_flag(const octave_value& v, const std::string& name) {
  if (!(v.is_bool_scalar() ||
        (v.isnumeric() && v.numel() == 1 && v.isreal()))) {
    refuse("badOption", "'" + name + "' takes true or false");
  }
  if (!v.is_bool_scalar() && std::isnan(v.double_value())) {
    refuse("badOption", "'" + name + "' takes true or false, not NaN");
  }
  return v.bool_value();
}

// A whole number in [lo, hi], for 'block' and 'threads'.
std::int64_t option_count(const octave_value& v, const std::string& name) {
  if (!(v.isnumeric() && v.isreal() && v.numel() == 1)) {
    refuse("badOption", "'" + name + "' takes a whole number");
  }
  const double d = v.double_value();
  if (!(d == std::floor(d)) || !(std::fabs(d) < 9.0e15)) {
    refuse("badOption",
           "'" + name + "' takes a whole number, not " + number_text(d));
  }
  return static_cast<std::int64_t>(d);
}

std::string text_of(const octave_value& v, const char* what) {
  if (!(v.is_string() && v.rows() <= 1)) {
    refuse("badCall", std::string(what) + " must be a character row");
  }
  return v.string_value();
}

// The taps as Octave arrays (rows x channels, column by column): the run kept
// them so, and each array takes its tap's block over.
octave_value taps_struct(ChainOutcome& out) {
  const Plan& plan = *out.plan;
  octave_scalar_map taps;
  for (int i = 0; i < static_cast<int>(plan.taps.size()); ++i) {
    std::int64_t rows = 0;
    double* block = out.memory->release_columns(i, &rows);
    taps.assign(plan.taps[i].tap->name,
                NDArray(Array<double>(
                    block, dim_vector(static_cast<octave_idx_type>(rows),
                                      plan.taps[i].channels))));
  }
  return taps;
}

octave_value info_struct(const ChainOutcome& out) {
  const Plan& plan = *out.plan;
  const RunStats& st = out.stats;
  octave_scalar_map info;
  info.assign("fs", plan.fs);
  info.assign("samples", static_cast<double>(st.samples_total));
  info.assign("duration", static_cast<double>(st.samples_total) / plan.fs);
  info.assign("seconds", st.seconds);
  const double run =
      static_cast<double>(st.samples_done - st.samples_start) / plan.fs;
  info.assign("real_time",
              st.seconds > 0 ? run / st.seconds : octave_value(Matrix()));
  info.assign("threads", out.threads);
  info.assign("block", static_cast<double>(out.block));
  // Per tap: its name, rows per second and its channels' centre frequencies
  // (a row, empty where none are known), as the result's manifest has them.
  const octave_idx_type taps = static_cast<octave_idx_type>(plan.taps.size());
  Cell names(1, taps), fc(1, taps);
  Matrix rates(1, taps);
  for (octave_idx_type i = 0; i < taps; ++i) {
    const BoundTap& t = plan.taps[i];
    names(i) = t.tap->name;
    rates(i) = t.rate;
    const std::vector<double> f = tap_fc(plan, t);
    Matrix m(1, static_cast<octave_idx_type>(f.size()));
    for (std::size_t k = 0; k < f.size(); ++k) m(k) = f[k];
    fc(i) = m;
  }
  info.assign("taps", names);
  info.assign("rates", rates);
  info.assign("fc", fc);
  Cell stages(1, static_cast<octave_idx_type>(plan.stages.size()));
  Matrix spent(1, static_cast<octave_idx_type>(plan.stages.size()));
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    stages(s) = plan.stages[s].stage->id;
    spent(s) = s < st.stage_seconds.size() ? st.stage_seconds[s] : 0.0;
  }
  info.assign("stages", stages);
  info.assign("stage_seconds", spent);
  info.assign("chain", out.chain->canonical());
  info.assign("input", out.input.name);
  info.assign("samples_sha256", out.input.samples_sha256);
  return info;
}

// Runs `f`, the engine's work, turning what it throws into Octave errors: a
// C++ exception that left the function would abort the session.
template <class F>
void as_octave_errors(OctaveHooks& hooks, F&& f) {
  try {
    f();
  } catch (const Error& e) {
    hooks.close();
    if (hooks.stopped())
      throw octave::interrupt_exception();  // while the input was read
    error_with_id(e.id().c_str(), "earstage_chain: %s", e.what());
  } catch (const std::bad_alloc&) {
    hooks.close();
    error_with_id("earstage_chain:outOfMemory",
                  "earstage_chain: out of memory");
  } catch (const std::exception& e) {
    // Never expected (every refusal is an Error); an Octave error, not an
    // abort of the session, all the same.
    hooks.close();
    error_with_id("earstage_chain:internalError", "earstage_chain: %s",
                  e.what());
  }
}

}  // namespace

#pragma GCC visibility push(default)
DEFUN_DLD(earstage_chain, args, nargout, kHelpText) {
  const int nargin = args.length();
  if (nargin < 2) {
    refuse("notEnoughInputs",
           "needs 2 inputs or more (CHAIN and the input); got " +
               std::to_string(nargin));
  }
  ChainRequest r;
  // The chain: its text or a file's name, or a struct written as JSON.
  if (args(0).isstruct()) {
    const octave_value_list text =
        octave::feval("earstage_json", octave_value_list(args(0)), 1);
    r.chain = text(0).string_value();
  } else {
    r.chain = text_of(
        args(0),
        "CHAIN (the chain's JSON text, a file that holds it, or a struct)");
  }
  // The input: a sound file's name, or samples and their rate.
  int next = 2;
  octave_value samples;
  NDArray x;
  if (args(1).is_string()) {
    r.from_file = true;
    r.file = text_of(args(1), "FILE");
  } else {
    const octave_value& v = args(1);
    if (!(v.isnumeric() || v.islogical()) || v.iscomplex() || v.issparse()) {
      refuse("badCall",
             "X must be a real matrix of samples (frames x channels), or a "
             "sound file's name");
    }
    if (v.ndims() > 2)
      refuse("badCall", "X must be a matrix (frames x channels), not N-D");
    if (nargin < 3)
      refuse("badCall", "samples X need their sample rate FS after them");
    const octave_value& fs = args(2);
    if (!(fs.isnumeric() && fs.isreal() && fs.numel() == 1)) {
      refuse("badCall", "FS must be a real number (the sample rate in Hz)");
    }
    x = v.array_value();  // a double array's own buffer, shared; others
                          // converted
    const octave_idx_type rows = x.rows(), cols = x.columns();
    r.data = x.data();
    if (rows == 1 && cols > 1) {  // a row is one channel
      r.frames = cols;
      r.channels = 1;
      r.frame_stride = 1;
      r.channel_stride = cols;
    } else {
      r.frames = rows;
      r.channels = static_cast<int>(cols);
      r.frame_stride = 1;
      r.channel_stride = rows;
    }
    r.rate = fs.double_value();
    next = 3;
  }
  // The folder, then name-value options.
  if ((nargin - next) % 2 == 1) {
    r.folder = text_of(args(next), "FOLDER");
    if (r.folder.empty()) refuse("badCall", "FOLDER is empty");
    ++next;
  }
  r.order = Order::columns;  // as Octave's arrays hold them
  bool quiet = false;
  for (int k = next; k < nargin; k += 2) {
    const std::string name = text_of(args(k), "an option's name");
    const octave_value& v = args(k + 1);
    if (name == "block") {
      r.options.block = option_count(v, name);
    } else if (name == "threads") {
      r.options.threads = option_count(v, name);
    } else if (name == "quiet") {
      quiet = option_flag(v, name);
    } else if (name == "resume") {
      r.resume = option_flag(v, name);
    } else if (name == "durable") {
      r.folder_options.durable = option_flag(v, name);
    } else if (name == "name") {
      r.name = text_of(v, "'name'");
    } else {
      refuse("badOption", "unknown option '" + name +
                              "' (the options are block, threads, quiet, "
                              "resume, durable, name)");
    }
  }

  OctaveHooks hooks(quiet);
  std::unique_ptr<ChainOutcome> out;
  as_octave_errors(hooks, [&] { out = run_request(r, hooks); });
  hooks.close();
  if (hooks.stopped()) {
    // The folder holds every block done and resumes from there; Octave's own
    // interrupt goes on as it would have.
    if (!r.folder.empty()) {
      octave_stdout << "earstage_chain: interrupted; " << r.folder << " holds "
                    << out->stats.samples_done << " of "
                    << out->stats.samples_total
                    << " samples and resumes with 'resume', true\n";
    }
    throw octave::interrupt_exception();
  }
  if (r.folder.empty()) {
    octave_value_list result;
    as_octave_errors(hooks, [&] { result(0) = taps_struct(*out); });
    if (nargout > 1) result(1) = info_struct(*out);
    return result;
  }
  octave_value_list result;
  if (nargout > 0)
    result = octave::feval("earstage_read",
                           octave_value_list(octave_value(r.folder)), 1);
  if (nargout > 1) result(1) = info_struct(*out);
  return result;
}
#pragma GCC visibility pop
