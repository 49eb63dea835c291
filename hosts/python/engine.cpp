// The Python extension earstage._engine: the chain engine over numpy arrays.
// It turns Python's values into an engine request (engine/call.h, where every
// check of the chain, the input, the options and the output is made) and the
// outcome back into numpy arrays and dicts. The run goes without the GIL; it
// takes the GIL between blocks only, to look for Ctrl-C (Python's own signal
// handling) and to call the progress callback. earstage/chain.py is the
// Python side.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/call.h"
#include "engine/chain.h"
#include "engine/corpus.h"
#include "engine/error.h"
#include "engine/files.h"
#include "engine/output.h"
#include "engine/source.h"
#include "kernels/pool.h"

namespace py = pybind11;
using namespace earstage::engine;

namespace {

// An engine refusal, raised on the Python side as earstage.chain.ChainError.
struct Refusal {
  std::string id, message;
};

// A message as Python text. It may quote a file's name, which may hold any
// bytes: those that are not UTF-8 are shown as \xNN.
py::str message_text(const std::string& s) {
  PyObject* text = PyUnicode_DecodeUTF8(
      s.data(), static_cast<Py_ssize_t>(s.size()), "backslashreplace");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// A file's name as Python names it (os.fsdecode): bytes that are not UTF-8
// as surrogates, so that the name opens the same file.
py::str name_text(const std::string& s) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(
      s.data(), static_cast<Py_ssize_t>(s.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

[[noreturn]] void raise_refusal(const Refusal& refused) {
  py::object error = py::module_::import("earstage.chain").attr("ChainError");
  PyErr_SetObject(
      error.ptr(),
      py::make_tuple(refused.id, message_text(refused.message)).ptr());
  throw py::error_already_set();
}

// Runs f and gives the refusal that ended it: an engine Error, or (never
// expected) another exception of the standard library, so that none reaches
// Python as a bare RuntimeError. Out of memory goes on as MemoryError.
template <class F>
std::optional<Refusal> refusal_of(F f) {
  try {
    f();
  } catch (const Error& e) {
    return Refusal{e.id(), e.what()};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const py::error_already_set&) {
    throw;  // Python's own error, raised by f
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::exception& e) {
    return Refusal{"earstage_chain:internalError", e.what()};
  }
  return std::nullopt;
}

class PythonHooks : public RunHooks {
 public:
  explicit PythonHooks(py::object progress) : progress_(std::move(progress)) {}
  bool interrupted() override {
    if (error_) return true;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0)
      error_ = std::make_unique<py::error_already_set>();
    return error_ != nullptr;
  }
  void progress(double done, double total, const std::string& line,
                bool last) override {
    if (progress_.is_none() || error_) return;
    py::gil_scoped_acquire gil;
    try {
      progress_(done, total, line, last);
    } catch (py::error_already_set& e) {
      error_ = std::make_unique<py::error_already_set>(std::move(e));
    }
  }
  // The Python error that stopped the run (KeyboardInterrupt, or what the
  // callback raised), rethrown with the GIL held.
  void rethrow() {
    if (error_) {
      py::error_already_set e = std::move(*error_);
      error_.reset();
      throw e;
    }
  }
  ~PythonHooks() override {
    if (error_) {
      py::gil_scoped_acquire gil;
      error_.reset();
    }
  }

 private:
  py::object progress_;
  std::unique_ptr<py::error_already_set> error_;
};

py::dict plan_dict(const ChainOutcome& out) {
  const Plan& plan = *out.plan;
  const RunStats& st = out.stats;
  py::dict info;
  info["fs"] = plan.fs;
  info["samples"] = st.samples_total;
  info["samples_start"] = st.samples_start;
  info["samples_done"] = st.samples_done;
  info["duration"] = static_cast<double>(st.samples_total) / plan.fs;
  info["seconds"] = st.seconds;
  const double run =
      static_cast<double>(st.samples_done - st.samples_start) / plan.fs;
  info["real_time"] = st.seconds > 0 ? py::object(py::float_(run / st.seconds))
                                     : py::object(py::none());
  info["threads"] = out.threads;
  info["block"] = out.block;
  info["complete_before"] = st.already_complete;
  // Per tap, in tap order as Octave's info gives them: the names, and each
  // one's channels' centre frequencies (empty where none are known); the
  // rates by name.
  py::dict rates;
  py::list names, fc;
  for (const BoundTap& t : plan.taps) {
    rates[py::str(t.tap->name)] = t.rate;
    names.append(t.tap->name);
    fc.append(tap_fc(plan, t));
  }
  info["taps"] = names;
  info["rates"] = rates;
  info["fc"] = fc;
  py::dict spent;
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    spent[py::str(plan.stages[s].stage->id)] =
        s < st.stage_seconds.size() ? st.stage_seconds[s] : 0.0;
  }
  info["stage_seconds"] = spent;
  info["chain"] = out.chain->canonical();
  info["input"] = name_text(out.input.name);
  info["samples_sha256"] = out.input.samples_sha256;
  return info;
}

// A numpy array that owns `rows` (rows x channels, C order).
py::array_t<double> owned(std::vector<double>&& rows, int channels) {
  auto* held = new std::vector<double>(std::move(rows));
  py::capsule free(
      held, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  const py::ssize_t n =
      static_cast<py::ssize_t>(held->size() / (channels > 0 ? channels : 1));
  return py::array_t<double>(
      {n, static_cast<py::ssize_t>(channels)},
      {static_cast<py::ssize_t>(channels * sizeof(double)),
       static_cast<py::ssize_t>(sizeof(double))},
      held->data(), free);
}

// Runs a chain. `data`: a float64 array of one or two dimensions (frames, or
// frames x channels) whose strides are whole, positive numbers of doubles;
// or None with `file` set. Returns (taps, info): taps a dict of arrays, or
// None for a folder. Raises the engine's refusals as
// earstage.chain.ChainError(identifier, message).
py::tuple run(const std::string& chain, std::optional<std::string> file,
              py::object data, double rate, const std::string& name,
              std::optional<std::string> folder, bool resume,
              std::int64_t block, int threads, bool durable,
              py::object progress) {
  ChainRequest r;
  r.chain = chain;
  py::buffer_info buffer;
  if (file) {
    r.from_file = true;
    r.file = *file;
  } else {
    buffer = py::cast<py::array>(data).request();
    const auto n = static_cast<std::int64_t>(sizeof(double));
    r.data = static_cast<const double*>(buffer.ptr);
    r.frames = buffer.shape[0];
    r.frame_stride = buffer.strides[0] / n;
    r.channels = buffer.ndim == 2 ? static_cast<int>(buffer.shape[1]) : 1;
    r.channel_stride = buffer.ndim == 2 ? buffer.strides[1] / n : r.frames;
    r.rate = rate;
  }
  r.name = name;
  if (folder) r.folder = *folder;
  r.resume = resume;
  r.options.block = block;
  r.options.threads = threads;
  r.folder_options.durable = durable;
  PythonHooks hooks(progress);
  std::unique_ptr<ChainOutcome> out;
  std::optional<Refusal> refused;
  {
    py::gil_scoped_release nogil;
    refused = refusal_of([&] { out = run_request(r, hooks); });
  }
  hooks.rethrow();
  if (refused) raise_refusal(*refused);
  py::dict info = plan_dict(*out);
  if (!out->memory) return py::make_tuple(py::none(), info);
  py::dict taps;
  const Plan& plan = *out->plan;
  for (std::size_t i = 0; i < plan.taps.size(); ++i) {
    taps[py::str(plan.taps[i].tap->name)] =
        owned(out->memory->release(static_cast<int>(i)), plan.taps[i].channels);
  }
  return py::make_tuple(taps, info);
}

// Reads the sound file `path` whole with every channel, through the engine's
// reader and its refusals: (samples, info), samples a float64 array of
// frames x channels (C order), info the reader's description (name, format,
// bytes, frames, channels, rate, samples_sha256). Ctrl-C ends the reading
// with KeyboardInterrupt.
py::tuple read_sound(const std::string& path) {
  PythonHooks hooks{py::none()};
  std::unique_ptr<Source> source;
  std::optional<Refusal> refused;
  {
    py::gil_scoped_release nogil;
    refused = refusal_of([&] {
      source = open_sound_file(path, {}, [&] { return hooks.interrupted(); });
    });
  }
  hooks.rethrow();
  if (refused) raise_refusal(*refused);
  const InputInfo& in = source->info();
  py::array_t<double> samples({static_cast<py::ssize_t>(in.frames),
                               static_cast<py::ssize_t>(in.channels)});
  double* out = samples.mutable_data();
  {
    py::gil_scoped_release nogil;
    constexpr std::int64_t piece = 1 << 16;
    refused = refusal_of([&] {
      for (std::int64_t done = 0; done < in.frames && !hooks.interrupted();) {
        const std::int64_t n =
            source->read_frames(out + done * in.channels, piece);
        if (n == 0) break;
        done += n;
      }
    });
  }
  hooks.rethrow();
  if (refused) raise_refusal(*refused);
  py::dict info;
  info["name"] = name_text(in.name);
  info["format"] = in.format;
  info["bytes"] = in.bytes;
  info["frames"] = in.frames;
  info["channels"] = in.channels;
  info["rate"] = in.rate;
  info["samples_sha256"] = in.samples_sha256;
  return py::make_tuple(samples, info);
}

// The text that f reads without the GIL: (text, None, None), or (None,
// identifier, message) for its refusal.
template <class F>
py::tuple text_or_refusal(F f) {
  std::string text;
  std::optional<Refusal> refused;
  {
    py::gil_scoped_release nogil;
    refused = refusal_of([&] { text = f(); });
  }
  if (refused) {
    return py::make_tuple(py::none(), refused->id,
                          message_text(refused->message));
  }
  // The engine's reader takes a byte-order mark before the text; Python's
  // json.loads does not.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return py::make_tuple(py::str(text), py::none(), py::none());
}

// A result folder's manifest.json, checked as a resumed run checks it (see
// read_manifest), for earstage.result: its text, or the refusal
// earstage_read:notResult or earstage_read:damaged. `folder` is the path's
// bytes (os.fsencode).
py::tuple read_result_manifest(const py::bytes& folder) {
  const std::string path = folder;
  return text_or_refusal(
      [&] { return read_manifest(path, ManifestReader::read).text; });
}

// A corpus's documents (engine/corpus.h), for earstage.corpus: `folder`'s
// corpus.json, or (source) the source.json of the result folder `folder`
// with its manifest, checked; the text or the refusal
// earstage_corpus:outputDamaged.
py::tuple read_corpus_document(const py::bytes& folder, bool source) {
  const std::string path = folder;
  const std::string id = "earstage_corpus:outputDamaged";
  return text_or_refusal([&] {
    return source ? read_corpus_source(path, id)
                  : read_corpus_manifest(path, id);
  });
}

// Tap `file` of `folder` open for reading, checked as read_manifest checks
// it: (descriptor, None, None), the caller owning the descriptor, or (None,
// identifier, message). Its rows start at byte kNpyHeaderBytes.
py::tuple open_result_tap(const py::bytes& folder, const std::string& file,
                          int channels, std::int64_t rows, bool complete) {
  ManifestTap tap;
  tap.file = file;
  tap.channels = channels;
  tap.rows = rows;
  int fd = -1;
  const std::optional<Refusal> refused = refusal_of([&] {
    fd =
        open_tap_file(folder, tap, complete, "earstage_read:damaged").release();
  });
  if (refused) {
    return py::make_tuple(py::none(), refused->id,
                          message_text(refused->message));
  }
  return py::make_tuple(fd, py::none(), py::none());
}

// What f returns, or its refusal raised as ChainError.
template <class F>
auto refusing(F f) -> decltype(f()) {
  std::optional<decltype(f())> out;
  if (const std::optional<Refusal> refused = refusal_of([&] { out = f(); })) {
    raise_refusal(*refused);
  }
  return std::move(*out);
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The chain engine of earstage (see earstage.Chain).";
  m.def("run", &run, py::arg("chain"), py::arg("file"), py::arg("data"),
        py::arg("rate"), py::arg("name"), py::arg("folder"), py::arg("resume"),
        py::arg("block"), py::arg("threads"), py::arg("durable"),
        py::arg("progress"));
  m.def("read", &read_sound, py::arg("path"));
  m.def("read_manifest", &read_result_manifest, py::arg("folder"));
  m.def("read_corpus", &read_corpus_document, py::arg("folder"),
        py::arg("source"));
  m.def("open_tap", &open_result_tap, py::arg("folder"), py::arg("file"),
        py::arg("channels"), py::arg("rows"), py::arg("complete"));
  m.attr("npy_header_bytes") = kNpyHeaderBytes;
  // The most threads a run (and a call of a module) may have.
  m.attr("max_threads") = earstage::kMaxThreads;
  // The extensions of the sound files that a folder's scan takes.
  m.def("extensions", &sound_file_extensions);
  m.def("canonical", [](const std::string& chain) {
    return refusing([&] { return parse_chain(chain_text(chain)).canonical(); });
  });
  // Every stage of the chain bound to the rate `fs`: its id, stage, channels,
  // centre frequencies and, for phasorfilt, its coefficient rows.
  m.def("plan", [](const std::string& chain, double fs) {
    return refusing([&] {
      const Chain c = parse_chain(chain_text(chain));
      const Plan plan = bind(c, fs);
      py::list stages;
      for (const BoundStage& b : plan.stages) {
        py::dict d;
        d["id"] = b.stage->id;
        d["stage"] = stage_name(b.stage->kind);
        d["channels"] = b.out_channels;
        d["fc"] = b.fc;
        if (b.stage->kind == StageKind::phasorfilt) {
          const Coefficients& k = b.coefficients;
          auto rows = [&](const std::vector<double>& re,
                          const std::vector<double>& im, int len) {
            py::array_t<std::complex<double>> a({k.channels, len});
            auto v = a.mutable_unchecked<2>();
            for (int ch = 0; ch < k.channels; ++ch) {
              for (int j = 0; j < len; ++j) {
                v(ch, j) = {re[ch + j * k.channels], im[ch + j * k.channels]};
              }
            }
            return a;
          };
          d["b"] = rows(k.num_re, k.num_im, k.num_len);
          d["a"] = rows(k.den_re, k.den_im, k.den_len);
        }
        stages.append(d);
      }
      return stages;
    });
  });
}
