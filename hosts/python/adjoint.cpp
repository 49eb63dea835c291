// The Python extension earstage._adjoint: the stages' adjoint kernels
// (kernels/NAME_adjoint.h) over numpy arrays, for earstage.torch's backward.
// A signal-shaped array is 2-D, one row a channel and its samples
// contiguous (a column-major samples x channels block, a view into the whole
// signal's array); a state field is (channels, rows) the same way. The
// gradients are written into the caller's arrays; the kernels run without
// the GIL, on the pool's thread count.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernels/adaptloop.h"
#include "kernels/adaptloop_adjoint.h"
#include "kernels/form.h"
#include "kernels/pool.h"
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

Rows rows_of(const Array& a, const char* name, std::ptrdiff_t rows, std::ptrdiff_t columns,
             bool written) {
  const std::string what = std::string("earstage._adjoint: ") + name;
  if (a.ndim() != 2 || a.shape(0) != rows || (columns >= 0 && a.shape(1) != columns)) {
    throw py::value_error(what + " has the wrong shape");
  }
  if (a.shape(1) > 1 && a.strides(1) != static_cast<py::ssize_t>(sizeof(double))) {
    throw py::value_error(what + " needs contiguous rows");
  }
  if (rows > 1 && a.strides(0) % static_cast<py::ssize_t>(sizeof(double)) != 0) {
    throw py::value_error(what + " is not aligned");
  }
  if (written && !a.writeable()) throw py::value_error(what + " is read-only");
  const std::ptrdiff_t stride =
      rows > 1 ? a.strides(0) / static_cast<py::ssize_t>(sizeof(double)) : a.shape(1);
  return {const_cast<double*>(a.data()), a.shape(0), a.shape(1), stride};
}

// The signal-shaped arrays of one call share their shape and stride.
void same_layout(const Rows& a, const Rows& b, const char* name) {
  if (a.stride != b.stride && a.rows > 1) {
    throw py::value_error(std::string("earstage._adjoint: ") + name +
                          " is laid out unlike the signal");
  }
}

// Runs a kernel without the GIL. Nothing stops it (a block is short).
template <class F>
void released(F f) {
  py::gil_scoped_release nogil;
  f();
}

// adaptloop and adaptloop_multi: one block.
void adaptloop_adjoint_block(const Array& signal, double coef, const Array& start,
                             const Array& grad_output, const Array& grad_state,
                             const Array& grad_signal, const Array& grad_coef) {
  const Rows x = rows_of(signal, "signal", signal.ndim() == 2 ? signal.shape(0) : -1, -1, false);
  const int channels = static_cast<int>(x.rows);
  const Rows s0 = rows_of(start, "start", channels, 1, false);
  const Rows gy = rows_of(grad_output, "grad_output", channels, x.columns, false);
  const Rows gs = rows_of(grad_state, "grad_state", channels, 1, true);
  const Rows gx = rows_of(grad_signal, "grad_signal", channels, x.columns, true);
  const Rows gc = rows_of(grad_coef, "grad_coef", channels, 1, true);
  same_layout(x, gy, "grad_output");
  same_layout(x, gx, "grad_signal");
  if (s0.rows > 1 && (s0.stride != 1 || gs.stride != 1 || gc.stride != 1)) {
    throw py::value_error("earstage._adjoint: a state needs one contiguous column");
  }
  std::vector<double> scratch(adaptloop_adjoint_scratch(x.columns, channels));
  const AdaptloopCoeffs coeffs = adaptloop_design({coef});
  released([&] {
    return adaptloop_adjoint(best_form(), coeffs, StateArrays{{s0.data}}, x.data, x.columns,
                             channels, x.stride, gy.data, StateArrays{{gs.data}}, gx.data,
                             gc.data, scratch.data());
  });
}

}  // namespace

PYBIND11_MODULE(_adjoint, m) {
  m.doc() = "The stages' adjoint kernels of earstage (see earstage.torch).";
  m.def("adaptloop", &adaptloop_adjoint_block, py::arg("signal"), py::arg("coef"),
        py::arg("start"), py::arg("grad_output"), py::arg("grad_state"),
        py::arg("grad_signal"), py::arg("grad_coef"));
}
