// The Python extension earstage._adjoint: the stages' adjoint kernels
// (kernels/NAME_adjoint.h) over numpy arrays, for earstage.torch's backward.
// A signal-shaped array is 2-D, one row a channel and its samples
// contiguous (a column-major samples x channels block, a view into the whole
// signal's array); a state field is (channels, rows) the same way. The
// gradients are written into the caller's arrays; the kernels run without
// the GIL, on the pool's thread count.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernels/adaptloop.h"
#include "kernels/adaptloop_adjoint.h"
#include "kernels/deadtime.h"
#include "kernels/deadtime_adjoint.h"
#include "kernels/form.h"
#include "kernels/ihcpool.h"
#include "kernels/ihcpool_adjoint.h"
#include "kernels/levelchirp.h"
#include "kernels/levelchirp_adjoint.h"
#include "kernels/logtrack.h"
#include "kernels/logtrack_adjoint.h"
#include "kernels/phasorfilt.h"
#include "kernels/phasorfilt_adjoint.h"
#include "kernels/pool.h"
#include "kernels/softsat_adjoint.h"
#include "kernels/state.h"

namespace py = pybind11;
using namespace earstage;

namespace {

using Array = py::array_t<double, 0>;

// A 2-D array of doubles with contiguous rows: its rows (channels), its
// columns (samples) and the doubles from one row to the next.
struct Rows {
  double* data;
  std::ptrdiff_t rows, columns, stride;
};

Rows rows_of(const Array& a, const char* name, std::ptrdiff_t rows,
             std::ptrdiff_t columns, bool written) {
  const std::string what = std::string("earstage._adjoint: ") + name;
  if (a.ndim() != 2 || a.shape(0) != rows ||
      (columns >= 0 && a.shape(1) != columns)) {
    throw py::value_error(what + " has the wrong shape");
  }
  if (a.shape(1) > 1 &&
      a.strides(1) != static_cast<py::ssize_t>(sizeof(double))) {
    throw py::value_error(what + " needs contiguous rows");
  }
  if (rows > 1 &&
      a.strides(0) % static_cast<py::ssize_t>(sizeof(double)) != 0) {
    throw py::value_error(what + " is not aligned");
  }
  if (written && !a.writeable()) throw py::value_error(what + " is read-only");
  const std::ptrdiff_t stride =
      rows > 1 ? a.strides(0) / static_cast<py::ssize_t>(sizeof(double))
               : a.shape(1);
  return {const_cast<double*>(a.data()), a.shape(0), a.shape(1), stride};
}

// The signal-shaped arrays of one call share their shape and stride.
void same_layout(const Rows& a, const Rows& b, const char* name) {
  if (a.stride != b.stride && a.rows > 1) {
    throw py::value_error(std::string("earstage._adjoint: ") + name +
                          " is laid out unlike the signal");
  }
}

// The seven values of a parameter vector, contiguous.
Rows params_of(const Array& params) {
  if (params.ndim() != 1 || params.shape(0) != 7 ||
      (params.strides(0) != static_cast<py::ssize_t>(sizeof(double)))) {
    throw py::value_error(
        "earstage._adjoint: params must be 7 contiguous doubles");
  }
  return {const_cast<double*>(params.data()), 1, 7, 7};
}

// A state of `layout` over `channels` channels from a list of its fields,
// each (channels, rows) with contiguous rows, in the layout's order.
StateArrays state_of(const py::list& fields, const StateLayout& layout,
                     int channels, const char* name, bool written) {
  if (static_cast<int>(fields.size()) != layout.count) {
    throw py::value_error(std::string("earstage._adjoint: ") + name +
                          " needs " + std::to_string(layout.count) + " fields");
  }
  StateArrays state{};
  for (int f = 0; f < layout.count; ++f) {
    // A gradient is written in place: never into a converted copy.
    if (written && !Array::check_(fields[f])) {
      throw py::type_error(std::string("earstage._adjoint: ") + name +
                           " needs float64 arrays");
    }
    const Array field = fields[f].cast<Array>();
    const Rows r =
        rows_of(field, name, channels, layout.fields[f].rows, written);
    if (channels > 1 && r.stride != layout.fields[f].rows) {
      throw py::value_error(std::string("earstage._adjoint: ") + name +
                            " needs contiguous fields");
    }
    state.field[f] = r.data;
  }
  return state;
}

// The adjoints' scratch: a room of this thread's that grows to the largest
// block asked for and stays, so that a backward's blocks, one after the
// other, do not fault in fresh pages every time. (The kernels run on the
// calling thread's room while it waits for them.)
double* scratch_room(std::ptrdiff_t doubles) {
  thread_local std::vector<double> room;
  if (static_cast<std::ptrdiff_t>(room.size()) < doubles) {
    room = std::vector<double>();
    room.resize(doubles);
  }
  return room.data();
}

// A new C-order array of doubles of `shape` for a whole signal (outputs and
// gradients, which the kernels fill block by block). A large one is a
// mapping of its own, fresh from the system and so zeroed already, starting
// on a huge-page boundary and advised onto huge pages before it is first
// written: filling it faults in few pages, on the threads that fill it. A
// small one comes from malloc, zeroed when asked.
Array signal_array(const std::vector<py::ssize_t>& shape, bool zeroed) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  std::size_t count = 1;
  for (py::ssize_t d : shape) {
    if (d < 0) throw py::value_error("earstage._adjoint: a negative dimension");
    if (d != 0 &&
        count > SIZE_MAX / sizeof(double) / 2 / static_cast<std::size_t>(d))
      throw py::value_error("earstage._adjoint: the array is too large");
    count *= static_cast<std::size_t>(d);
  }
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(double);
  if (bytes < kHugePageAdviceBytes) {
    void* block =
        zeroed ? std::calloc(count + 1, sizeof(double)) : std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    py::capsule owner(block, [](void* p) { std::free(p); });
    return Array(shape, static_cast<double*>(block), owner);
  }
  struct Mapping {
    void* base;
    std::size_t length;
  };
  const std::size_t length = bytes + kHuge;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t at =
      (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) / kHuge * kHuge;
  double* data = reinterpret_cast<double*>(at);
  advise_huge_pages(data, bytes);
  py::capsule owner(new Mapping{base, length}, [](void* p) {
    const Mapping* m = static_cast<Mapping*>(p);
    munmap(m->base, m->length);
    delete m;
  });
  return Array(shape, data, owner);
}

// Runs a kernel without the GIL. Nothing stops it (a block is short).
template <class F>
void released(F f) {
  py::gil_scoped_release nogil;
  f();
}

// Copies `from` into `to`, two 3-D arrays of doubles of one shape (batch,
// channels, samples) with any strides, on the pool: one task a batch row and
// run of 8 channels, each walking its samples with the 8 channels inner, so
// that a signal with its channels contiguous (samples x channels) and one
// with its samples contiguous (a row a channel) are both read and written a
// cache line at a time. The signal's layout between the caller's tensors and
// the kernels' rows, either way.
void copy_layout(const py::array& from, const py::array& to) {
  const py::array& f = from;
  py::array t = to;
  if (!Array::check_(f) || !Array::check_(t) || f.ndim() != 3 ||
      t.ndim() != 3 || !t.writeable()) {
    throw py::value_error(
        "earstage._adjoint: copy_layout takes two 3-D float64 arrays");
  }
  for (int d = 0; d < 3; ++d) {
    if (f.shape(d) != t.shape(d) || f.strides(d) % 8 != 0 ||
        t.strides(d) % 8 != 0)
      throw py::value_error(
          "earstage._adjoint: copy_layout's arrays differ in shape");
  }
  constexpr std::ptrdiff_t kRun = 8;
  const std::ptrdiff_t rows = f.shape(0), channels = f.shape(1),
                       samples = f.shape(2),
                       runs = (channels + kRun - 1) / kRun;
  const double* src = static_cast<const double*>(f.data());
  double* dst = static_cast<double*>(t.mutable_data());
  const std::ptrdiff_t fs[3] = {f.strides(0) / 8, f.strides(1) / 8,
                                f.strides(2) / 8};
  const std::ptrdiff_t ts[3] = {t.strides(0) / 8, t.strides(1) / 8,
                                t.strides(2) / 8};
  const std::ptrdiff_t pieces = rows * runs;
  if (pieces == 0 || samples == 0) return;
  // Runs of 8 channels, consecutive ones a task.
  const int tasks = static_cast<int>(std::min<std::ptrdiff_t>(pieces, 4096));
  auto task = [&](int k, TaskControl&) {
    for (std::ptrdiff_t i = pieces * k / tasks; i < pieces * (k + 1) / tasks;
         ++i) {
      const std::ptrdiff_t b = i / runs, c0 = (i % runs) * kRun,
                           count = std::min(kRun, channels - c0);
      const double* in = src + b * fs[0] + c0 * fs[1];
      double* out = dst + b * ts[0] + c0 * ts[1];
      for (std::ptrdiff_t s = 0; s < samples; ++s) {
        for (std::ptrdiff_t c = 0; c < count; ++c)
          out[c * ts[1] + s * ts[2]] = in[c * fs[1] + s * fs[2]];
      }
    }
  };
  released([&] {
    // A copy pays for a thread from about a million elements.
    const long long worth =
        static_cast<long long>(pieces) * kRun * samples >> 20;
    Work work;
    work.threads = static_cast<int>(
        std::max(1LL, std::min<long long>(thread_count(), worth)));
    run_tasks(tasks, work, task);
  });
}

// adaptloop and adaptloop_multi: one block.
void adaptloop_adjoint_block(const Array& signal, double coef,
                             const Array& start, const Array& grad_output,
                             const Array& grad_state, const Array& grad_signal,
                             const Array& grad_coef) {
  const Rows x = rows_of(signal, "signal",
                         signal.ndim() == 2 ? signal.shape(0) : -1, -1, false);
  const int channels = static_cast<int>(x.rows);
  const Rows s0 = rows_of(start, "start", channels, 1, false);
  const Rows gy =
      rows_of(grad_output, "grad_output", channels, x.columns, false);
  const Rows gs = rows_of(grad_state, "grad_state", channels, 1, true);
  const Rows gx =
      rows_of(grad_signal, "grad_signal", channels, x.columns, true);
  const Rows gc = rows_of(grad_coef, "grad_coef", channels, 1, true);
  same_layout(x, gy, "grad_output");
  same_layout(x, gx, "grad_signal");
  if (s0.rows > 1 && (s0.stride != 1 || gs.stride != 1 || gc.stride != 1)) {
    throw py::value_error(
        "earstage._adjoint: a state needs one contiguous column");
  }
  double* scratch =
      scratch_room(adaptloop_adjoint_scratch(x.columns, channels));
  const AdaptloopCoeffs coeffs = adaptloop_design({coef});
  released([&] {
    return adaptloop_adjoint(best_form(), coeffs, StateArrays{{s0.data}},
                             x.data, x.columns, channels, x.stride, gy.data,
                             StateArrays{{gs.data}}, gx.data, gc.data, scratch);
  });
}

// phasorfilt: one block of one signal (1 x samples) through the bank, whose
// coefficient planes are (coefficients, channels): row k is coefficient k of
// every channel. The delay lines are (channels, L - 1); the signal's
// gradient is 1 x samples, like the signal.
void phasorfilt_adjoint_block(
    const Array& signal, const Array& num_re, const Array& num_im,
    const Array& den_re, const Array& den_im, const Array& start_re,
    const Array& start_im, const Array& grad_output, const Array& grad_re,
    const Array& grad_im, const Array& grad_signal, const Array& grad_num_re,
    const Array& grad_num_im, const Array& grad_den_re,
    const Array& grad_den_im) {
  const Rows x = rows_of(signal, "signal", 1, -1, false);
  const Rows br = rows_of(num_re, "num_re",
                          num_re.ndim() == 2 ? num_re.shape(0) : -1, -1, false);
  const int channels = static_cast<int>(br.columns),
            nb = static_cast<int>(br.rows);
  const Rows ar =
      rows_of(den_re, "den_re", den_re.ndim() == 2 ? den_re.shape(0) : -1,
              channels, false);
  const int na = static_cast<int>(ar.rows);
  if (nb < 1 || nb > kPhasorfiltMaxCoefficients || na < 1 ||
      na > kPhasorfiltMaxCoefficients) {
    throw py::value_error("earstage._adjoint: 1 to 7 coefficients each");
  }
  const Rows bi = rows_of(num_im, "num_im", nb, channels, false);
  const Rows ai = rows_of(den_im, "den_im", na, channels, false);
  const std::ptrdiff_t delay = std::max(nb, na) - 1;
  const Rows s_re = rows_of(start_re, "start_re", channels, delay, false);
  const Rows s_im = rows_of(start_im, "start_im", channels, delay, false);
  const Rows g_re = rows_of(grad_re, "grad_re", channels, delay, true);
  const Rows g_im = rows_of(grad_im, "grad_im", channels, delay, true);
  const Rows gy =
      rows_of(grad_output, "grad_output", channels, x.columns, false);
  const Rows gx = rows_of(grad_signal, "grad_signal", 1, x.columns, true);
  const Rows gbr = rows_of(grad_num_re, "grad_num_re", nb, channels, true);
  const Rows gbi = rows_of(grad_num_im, "grad_num_im", nb, channels, true);
  const Rows gar = rows_of(grad_den_re, "grad_den_re", na, channels, true);
  const Rows gai = rows_of(grad_den_im, "grad_den_im", na, channels, true);
  for (const Rows* plane : {&br, &bi, &ar, &ai, &gbr, &gbi, &gar, &gai}) {
    if (plane->rows > 1 && plane->stride != channels) {
      throw py::value_error(
          "earstage._adjoint: coefficient planes need contiguous rows");
    }
  }
  for (const Rows* line : {&s_re, &s_im, &g_re, &g_im}) {
    if (line->rows > 1 && delay > 0 && line->stride != delay) {
      throw py::value_error(
          "earstage._adjoint: a delay line needs contiguous rows");
    }
  }
  const PhasorfiltCoeffs coeffs =
      phasorfilt_design(br.data, bi.data, nb, ar.data, ai.data, na, channels);
  double* scratch =
      scratch_room(phasorfilt_adjoint_scratch(coeffs, x.columns, channels));
  released([&] {
    return phasorfilt_adjoint(coeffs, StateArrays{{s_re.data, s_im.data}},
                              x.data, x.columns, channels, gy.stride, gy.data,
                              StateArrays{{g_re.data, g_im.data}}, gx.data,
                              gbr.data, gbi.data, gar.data, gai.data, scratch);
  });
}

// softsat: every element of a contiguous array at once.
void softsat_adjoint_all(
    const py::array_t<double, py::array::c_style>& signal,
    const py::array_t<double, py::array::c_style>& grad_output,
    py::array_t<double, py::array::c_style>& grad_signal) {
  if (grad_output.size() != signal.size() ||
      grad_signal.size() != signal.size()) {
    throw py::value_error("earstage._adjoint: softsat's arrays differ in size");
  }
  const double* x = signal.data();
  const double* gy = grad_output.data();
  double* gx = grad_signal.mutable_data();
  const std::ptrdiff_t n = signal.size();
  released([&] { return softsat_adjoint(x, n, gy, gx); });
}

// One block of a stage with a state: the signal's rows, the state at the
// block's start and its gradient (lists of the layout's fields), and the
// signal's gradient, all checked; `output` reads each further signal-shaped
// array of the call (an output's gradient) the same way.
struct Block {
  Rows x, grad_signal;
  StateArrays start, grad_state;
  int channels;

  Rows output(const Array& a, const char* name) const {
    const Rows r = rows_of(a, name, channels, x.columns, false);
    same_layout(x, r, name);
    return r;
  }
};

Block block_of(const Array& signal, const StateLayout& layout,
               const py::list& start, const py::list& grad_state,
               const Array& grad_signal) {
  Block b;
  b.x = rows_of(signal, "signal", signal.ndim() == 2 ? signal.shape(0) : -1, -1,
                false);
  b.channels = static_cast<int>(b.x.rows);
  b.start = state_of(start, layout, b.channels, "start", false);
  b.grad_state = state_of(grad_state, layout, b.channels, "grad_state", true);
  b.grad_signal =
      rows_of(grad_signal, "grad_signal", b.channels, b.x.columns, true);
  same_layout(b.x, b.grad_signal, "grad_signal");
  return b;
}

// ihcpool and ihcpool_param: one block. `params` None: ihcpool's standard
// parameters and stored resting state; `grad_coeffs` (channels, 7) or None.
void ihcpool_adjoint_block(const Array& signal, double fs,
                           const py::object& params, const py::list& start,
                           const Array& grad_output, const py::list& grad_state,
                           const Array& grad_signal,
                           const py::object& grad_coeffs) {
  const IhcpoolCoeffs coeffs =
      params.is_none()
          ? ihcpool_fixed_design(fs)
          : ihcpool_design(ihcpool_params(params_of(params.cast<Array>()).data),
                           fs);
  const Block b = block_of(signal, ihcpool_state_layout(coeffs), start,
                           grad_state, grad_signal);
  const Rows gy = b.output(grad_output, "grad_output");
  double* gk = nullptr;
  if (!grad_coeffs.is_none()) {
    if (!Array::check_(grad_coeffs))
      throw py::type_error("earstage._adjoint: grad_coeffs needs float64");
    const Rows k = rows_of(grad_coeffs.cast<Array>(), "grad_coeffs", b.channels,
                           kIhcpoolCoeffGrads, true);
    if (b.channels > 1 && k.stride != kIhcpoolCoeffGrads) {
      throw py::value_error(
          "earstage._adjoint: grad_coeffs needs contiguous rows");
    }
    gk = k.data;
  }
  double* scratch =
      scratch_room(ihcpool_adjoint_scratch(b.x.columns, b.channels));
  released([&] {
    return ihcpool_adjoint(best_form(), coeffs, b.start, b.x.data, b.x.columns,
                           b.channels, b.x.stride, gy.data, b.grad_state,
                           b.grad_signal.data, gk, scratch);
  });
}

// The seven parameters' gradient from the step constants' (channels, 7) and,
// unless None, from the resting state's (three fields).
Array ihcpool_param_grad_of(const Array& params, double fs,
                            const Array& grad_coeffs,
                            const py::object& grad_rest) {
  const IhcpoolParams p = ihcpool_params(params_of(params).data);
  const int channels =
      grad_coeffs.ndim() == 2 ? static_cast<int>(grad_coeffs.shape(0)) : -1;
  const Rows k =
      rows_of(grad_coeffs, "grad_coeffs", channels, kIhcpoolCoeffGrads, false);
  if (channels > 1 && k.stride != kIhcpoolCoeffGrads) {
    throw py::value_error(
        "earstage._adjoint: grad_coeffs needs contiguous rows");
  }
  StateArrays rest{};
  if (!grad_rest.is_none()) {
    rest = state_of(grad_rest.cast<py::list>(),
                    ihcpool_state_layout(ihcpool_design(p, fs)), channels,
                    "grad_rest", false);
  }
  Array out(7);
  double* g = out.mutable_data();
  for (int f = 0; f < 7; ++f) g[f] = 0.0;
  ihcpool_param_grad(p, fs, k.data, grad_rest.is_none() ? nullptr : &rest,
                     channels, g);
  return out;
}

// deadtime: one block.
void deadtime_adjoint_block(const Array& signal, double fs,
                            const py::list& start, const Array& grad_output,
                            const py::list& grad_state,
                            const Array& grad_signal) {
  const DeadtimeCoeffs coeffs = deadtime_design(fs);
  const Block b = block_of(signal, deadtime_state_layout(coeffs), start,
                           grad_state, grad_signal);
  const Rows gy = b.output(grad_output, "grad_output");
  double* scratch =
      scratch_room(deadtime_adjoint_scratch(coeffs, b.x.columns, b.channels));
  released([&] {
    return deadtime_adjoint(best_form(), coeffs, b.start, b.x.data, b.x.columns,
                            b.channels, b.x.stride, gy.data, b.grad_state,
                            b.grad_signal.data, scratch);
  });
}

// logtrack: one block, the gradients of both outputs.
void logtrack_adjoint_block(const Array& signal, double fs,
                            const py::list& start, const Array& grad_value,
                            const Array& grad_adapted,
                            const py::list& grad_state,
                            const Array& grad_signal) {
  const LogtrackCoeffs coeffs = logtrack_design(fs);
  const Block b = block_of(signal, logtrack_state_layout(coeffs), start,
                           grad_state, grad_signal);
  const Rows gq = b.output(grad_value, "grad_value");
  const Rows gv = b.output(grad_adapted, "grad_adapted");
  double* scratch =
      scratch_room(logtrack_adjoint_scratch(b.x.columns, b.channels));
  released([&] {
    return logtrack_adjoint(best_form(), coeffs, b.start, b.x.data, b.x.columns,
                            b.channels, b.x.stride, gq.data, gv.data,
                            b.grad_state, b.grad_signal.data, scratch);
  });
}

// levelchirp: one block of independent signals, one row each, each with its
// own state; the gradients of both outputs, the centre frequency's one a row.
void levelchirp_adjoint_block(const Array& signal, double fc, double fs,
                              const py::list& start, const Array& grad_output,
                              const Array& grad_level,
                              const py::list& grad_state,
                              const Array& grad_signal, const Array& grad_fc) {
  const LevelchirpParams params{fc};
  const Block b =
      block_of(signal, levelchirp_state_layout(levelchirp_design(params, fs)),
               start, grad_state, grad_signal);
  const Rows gy = b.output(grad_output, "grad_output");
  const Rows gl = b.output(grad_level, "grad_level");
  const Rows gf = rows_of(grad_fc, "grad_fc", b.channels, 1, true);
  if (b.channels > 1 && gf.stride != 1) {
    throw py::value_error(
        "earstage._adjoint: grad_fc needs one contiguous column");
  }
  double* scratch =
      scratch_room(levelchirp_adjoint_scratch(b.x.columns, b.channels));
  released([&] {
    return levelchirp_adjoint(
        params, fs, b.start, b.x.data, b.x.columns, b.channels, b.x.stride,
        gy.data, gl.data, b.grad_state, b.grad_signal.data, gf.data, scratch);
  });
}

// levelchirp's forward over one block of independent signals, one row each,
// each state (two fields, one row a signal) advanced in place: one task a
// row on the pool, every row's bits levelchirp_run's (those of
// earstage.levelchirp_stream). The outputs are laid out as the signal.
void levelchirp_forward_block(const Array& signal, double fc, double fs,
                              const py::list& state, const Array& output,
                              const Array& level) {
  const LevelchirpCoeffs coeffs = levelchirp_design({fc}, fs);
  const Rows x = rows_of(signal, "signal",
                         signal.ndim() == 2 ? signal.shape(0) : -1, -1, false);
  const int channels = static_cast<int>(x.rows);
  const StateArrays st =
      state_of(state, levelchirp_state_layout(coeffs), channels, "state", true);
  const Rows y = rows_of(output, "output", channels, x.columns, true);
  const Rows l = rows_of(level, "level", channels, x.columns, true);
  same_layout(x, y, "output");
  same_layout(x, l, "level");
  released([&] {
    return levelchirp_run_channels(coeffs, st, x.data, x.columns, channels,
                                   x.stride, y.data, l.data);
  });
}

}  // namespace

PYBIND11_MODULE(_adjoint, m) {
  m.doc() = "The stages' adjoint kernels of earstage (see earstage.torch).";
  m.def(
      "empty",
      [](const std::vector<py::ssize_t>& shape) {
        return signal_array(shape, false);
      },
      py::arg("shape"));
  m.def(
      "zeros",
      [](const std::vector<py::ssize_t>& shape) {
        return signal_array(shape, true);
      },
      py::arg("shape"));
  m.def("copy_layout", &copy_layout, py::arg("source"),
        py::arg("target").noconvert());
  m.def("adaptloop", &adaptloop_adjoint_block, py::arg("signal"),
        py::arg("coef"), py::arg("start"), py::arg("grad_output"),
        py::arg("grad_state").noconvert(), py::arg("grad_signal").noconvert(),
        py::arg("grad_coef").noconvert());
  m.def("phasorfilt", &phasorfilt_adjoint_block, py::arg("signal"),
        py::arg("num_re"), py::arg("num_im"), py::arg("den_re"),
        py::arg("den_im"), py::arg("start_re"), py::arg("start_im"),
        py::arg("grad_output"), py::arg("grad_re").noconvert(),
        py::arg("grad_im").noconvert(), py::arg("grad_signal").noconvert(),
        py::arg("grad_num_re").noconvert(), py::arg("grad_num_im").noconvert(),
        py::arg("grad_den_re").noconvert(), py::arg("grad_den_im").noconvert());
  m.def("softsat", &softsat_adjoint_all, py::arg("signal"),
        py::arg("grad_output"), py::arg("grad_signal").noconvert());
  m.def("ihcpool", &ihcpool_adjoint_block, py::arg("signal"), py::arg("fs"),
        py::arg("params"), py::arg("start"), py::arg("grad_output"),
        py::arg("grad_state"), py::arg("grad_signal").noconvert(),
        py::arg("grad_coeffs"));
  m.def("ihcpool_param_grad", &ihcpool_param_grad_of, py::arg("params"),
        py::arg("fs"), py::arg("grad_coeffs"), py::arg("grad_rest"));
  m.def("deadtime", &deadtime_adjoint_block, py::arg("signal"), py::arg("fs"),
        py::arg("start"), py::arg("grad_output"), py::arg("grad_state"),
        py::arg("grad_signal").noconvert());
  m.def("logtrack", &logtrack_adjoint_block, py::arg("signal"), py::arg("fs"),
        py::arg("start"), py::arg("grad_value"), py::arg("grad_adapted"),
        py::arg("grad_state"), py::arg("grad_signal").noconvert());
  m.def("levelchirp", &levelchirp_adjoint_block, py::arg("signal"),
        py::arg("fc"), py::arg("fs"), py::arg("start"), py::arg("grad_output"),
        py::arg("grad_level"), py::arg("grad_state"),
        py::arg("grad_signal").noconvert(), py::arg("grad_fc").noconvert());
  m.def("levelchirp_forward", &levelchirp_forward_block, py::arg("signal"),
        py::arg("fc"), py::arg("fs"), py::arg("state"),
        py::arg("output").noconvert(), py::arg("level").noconvert());
}
