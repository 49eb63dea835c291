// The Python extension earstage._earstage: every module's gateway, run by the
// buffer host over numpy arrays.
//
// The Python side (earstage/_call.py) turns each input into a description of
// one host array: its class name, shape, element count, its planes as
// contiguous float64 arrays in column-major order (double class only), and
// its first element. This side borrows those planes, runs the gateway without
// the GIL, and turns each created output into a numpy array that owns the
// host's block (a complex output is combined into one complex128 array).
//
// Ctrl-C: while a call runs on the main thread, the host's interrupt question
// takes the GIL and lets Python run its signal handlers; when one raises
// (KeyboardInterrupt), the call is stopped and returns nothing, and the
// exception is raised here once the gateway has returned. A call on another
// thread is never interrupted: Python handles signals on the main one only.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "gateway/entry.h"
#include "hosts/python/bufferhost.h"
#include "kernels/pool.h"

// The build compiles every gateway for this host with its entry point named
// after its module (gateway/entry.h), and lists the modules in
// python_gateways.inc as EARSTAGE_GATEWAY(module) lines.
#define EARSTAGE_GATEWAY(name) EARSTAGE_DECLARE_GATEWAY(name)
#include "python_gateways.inc"
#undef EARSTAGE_GATEWAY

namespace py = pybind11;
namespace bufferhost = earstage::bufferhost;

namespace {

// A module of the extension: its name and its gateway's entry point.
struct ModuleEntry {
  const char* name;
  bufferhost::Entry entry;
};

const std::vector<ModuleEntry>& module_entries() {
  static const std::vector<ModuleEntry> table = {
#define EARSTAGE_GATEWAY(name) {#name, &EARSTAGE_GATEWAY_ENTRY(name)},
#include "python_gateways.inc"
#undef EARSTAGE_GATEWAY
  };
  return table;
}

bufferhost::Entry find(const std::string& module) {
  for (const ModuleEntry& g : module_entries()) {
    if (module == g.name) return g.entry;
  }
  throw py::key_error("no module named " + module);
}

// A plane given by the Python side: a 1-D contiguous float64 array, or None.
const double* plane(const py::handle& value, std::size_t count,
                    std::vector<py::object>& keep) {
  if (value.is_none()) return nullptr;
  auto array = py::reinterpret_borrow<py::array>(value);
  if (!py::isinstance<py::array_t<double>>(array) ||
      !(array.flags() & py::array::c_style) || array.ndim() != 1 ||
      static_cast<std::size_t>(array.size()) != count) {
    throw py::type_error("a plane must be a contiguous 1-D float64 array");
  }
  keep.push_back(array);
  return static_cast<const double*>(array.data());
}

bufferhost::Kind kind(const std::string& name) {
  if (name == "numeric") return bufferhost::Kind::Numeric;
  if (name == "logical") return bufferhost::Kind::Logical;
  if (name == "char") return bufferhost::Kind::Char;
  return bufferhost::Kind::Other;
}

// The main thread's identity, taken when the module is imported.
unsigned long main_thread = 0;

// The exception that a signal handler raised during this thread's call.
struct Pending {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
thread_local Pending pending;

// The host's interrupt question (bufferhost::set_interrupt_check), asked
// without the GIL.
bool interrupted() {
  if (PyThread_get_thread_ident() != main_thread) return false;
  const PyGILState_STATE gil = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) PyErr_Fetch(&pending.type, &pending.value, &pending.traceback);
  PyGILState_Release(gil);
  return raised;
}

py::object to_numpy(std::unique_ptr<bufferhost::Output> out) {
  if (out->kind == bufferhost::Output::Kind::Text) return py::str(out->text);
  if (out->kind == bufferhost::Output::Kind::Struct) {
    py::dict fields;
    for (auto& [name, field] : out->fields) {
      fields[py::str(name)] = field ? to_numpy(std::move(field)) : py::none();
    }
    return std::move(fields);
  }
  const py::ssize_t rows = out->rows;
  const py::ssize_t cols = out->cols;
  if (out->im) {
    py::array_t<std::complex<double>, py::array::f_style> array({rows, cols});
    std::complex<double>* data = array.mutable_data();
    for (py::ssize_t k = 0; k < rows * cols; ++k) {
      data[k] = {out->re[k], out->im[k]};
    }
    return std::move(array);
  }
  // The array takes over the host's block: no copy.
  double* data = out->re.release();
  py::capsule owner(data, [](void* block) { std::free(block); });
  const py::ssize_t item = sizeof(double);
  return py::array_t<double>({rows, cols}, {item, item * rows}, data, owner);
}

// One input from its description (see call).
bufferhost::Input input(const py::handle& item, std::vector<py::object>& keep) {
  bufferhost::Input in;
  if (py::isinstance<py::dict>(item)) {
    in.class_name = "struct";
    in.kind = bufferhost::Kind::Other;
    in.rows = in.cols = 1;
    in.count = 1;
    for (const auto& [name, value] : py::reinterpret_borrow<py::dict>(item)) {
      in.fields.push_back({name.cast<std::string>(), input(value, keep)});
    }
    return in;
  }
  auto t = py::reinterpret_borrow<py::tuple>(item);
  if (t.size() != 10 && t.size() != 11) {
    throw py::type_error(
        "an input description has 10 fields, or 11 with a text");
  }
  in.class_name = t[0].cast<std::string>();
  in.kind = kind(t[1].cast<std::string>());
  in.rows = t[2].cast<long long>();
  in.cols = t[3].cast<long long>();
  in.count = t[4].cast<std::size_t>();
  in.re = plane(t[5], in.count, keep);
  in.im = plane(t[6], in.count, keep);
  in.first = t[7].cast<double>();
  in.sparse = t[8].cast<bool>();
  in.higher = t[9].cast<std::vector<long long>>();
  if (t.size() == 11) in.text = t[10].cast<std::string>();
  return in;
}

// call(module, nlhs, inputs) -> (outputs, printed, error_id, error_message)
// `inputs` is a sequence of (class_name, kind, rows, cols, count, re, im,
// first, sparse, higher[, text]) tuples: kind one of "numeric", "logical",
// "char", "other"; rows and cols the first two dimensions, and higher the
// ones after them (empty for a matrix); text the characters of a char array.
// A dict describes a 1 x 1 struct: each value the description of a field.
// `outputs` has one entry per slot (None when unset): a numpy array, a dict
// for a struct, a str for a text.
py::tuple call(const std::string& module, int nlhs,
               const py::sequence& inputs) {
  const bufferhost::Entry entry = find(module);
  std::vector<bufferhost::Input> host_inputs;
  std::vector<py::object> keep;  // the planes stay alive for the call
  for (const py::handle& item : inputs)
    host_inputs.push_back(input(item, keep));

  bufferhost::Result result;
  {
    py::gil_scoped_release unlocked;
    result = bufferhost::call(entry, nlhs, host_inputs);
  }
  if (pending.type != nullptr) {
    // The handler's exception, as Python raised it: the call returns nothing.
    PyErr_Restore(pending.type, pending.value, pending.traceback);
    pending = Pending{};
    throw py::error_already_set();
  }

  py::list outputs;
  for (auto& out : result.outputs) {
    if (out) {
      outputs.append(to_numpy(std::move(out)));
    } else {
      outputs.append(py::none());
    }
  }
  py::object error_id = py::none();
  py::object error_message = py::none();
  if (result.failed) {
    error_id = py::str(result.error_id);
    error_message = py::str(result.error_message);
  }
  return py::make_tuple(outputs, py::str(result.printed), error_id,
                        error_message);
}

}  // namespace

PYBIND11_MODULE(_earstage, m) {
  m.doc() = "The earstage modules' gateways over numpy arrays (internal).";
  main_thread = py::module_::import("threading")
                    .attr("main_thread")()
                    .attr("ident")
                    .cast<unsigned long>();
  bufferhost::set_interrupt_check(&interrupted);
  // This thread's scopes of the thread count (earstage.threads): a call of
  // earstage_threads inside one sets the scope's count.
  m.def(
      "open_thread_scope", [] { earstage::open_thread_scope(0); },
      "Opens a scope of this thread's thread count, following the process's.");
  m.def("close_thread_scope", &earstage::close_thread_scope,
        "Closes this thread's innermost scope of the thread count.");
  m.def("call", &call, py::arg("module"), py::arg("nlhs"), py::arg("inputs"));
  m.def(
      "modules",
      [] {
        std::vector<std::string> names;
        for (const ModuleEntry& g : module_entries()) names.push_back(g.name);
        return names;
      },
      "The modules this build holds, in the build's order.");
}
