#include "hosts/octave_native/host.h"

#include <octave/quit.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernels/pool.h"

// The host's array: an input wraps the caller's value, a created array is an
// Octave array (real) or two planes (complex) from the start.
struct earstage_mxArray {
  octave_value value;  // an input, as the caller gave it
  bool created = false;
  // What a created array holds: doubles, a struct's fields, or a text.
  enum Kind { kDoubles, kStruct, kText } kind = kDoubles;
  std::vector<std::pair<std::string, earstage_mxArray*>>
      fields;  // of element 0
  std::string text;
  bool complex = false;
  octave_idx_type rows = 0;  // of a created array
  octave_idx_type cols = 0;
  // A real double array's data: the input's own buffer (shared, read only),
  // or the created array that is handed back as it is.
  NDArray real;
  double* real_data = nullptr;
  bool real_ready = false;
  // The separate planes of a complex array.
  std::unique_ptr<double[]> re;
  std::unique_ptr<double[]> im;
  std::string class_name;
  std::vector<int> dims;  // as mxGetDimensions reports them, once asked
};

namespace earstage::octave_native {
namespace {

// One call of a gateway: its name, the arrays it was given or created, and
// its scratch blocks, all released when the call ends (also by an error).
class Call {
 public:
  explicit Call(const char* module) : module_(module), outer_(current_) {
    current_ = this;
  }
  ~Call() {
    for (void* block : blocks_) std::free(block);
    current_ = outer_;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  static Call& current() {
    if (current_ == nullptr) error("earstage: host operation outside a call");
    return *current_;
  }

  const char* module() const { return module_; }

  earstage_mxArray* add() {
    arrays_.push_back(std::make_unique<earstage_mxArray>());
    return arrays_.back().get();
  }

  void* calloc(std::size_t n, std::size_t size) {
    void* block = std::calloc(n, size);
    if (block == nullptr && (n == 0 || size == 0)) block = std::calloc(1, 1);
    if (block == nullptr) {
      error("%s: failed to allocate %zu bytes of memory", module_, n * size);
    }
    blocks_.push_back(block);
    return block;
  }

 private:
  static inline Call* current_ = nullptr;
  const char* module_;
  Call* outer_;
  std::vector<std::unique_ptr<earstage_mxArray>> arrays_;
  std::vector<void*> blocks_;
};

bool is_full_double(const octave_value& v) {
  return v.is_double_type() && !v.issparse();
}

// Splits a complex double input into the two planes, once.
void split_planes(earstage_mxArray& a) {
  if (a.re) return;
  const ComplexNDArray c = a.value.complex_array_value();
  const octave_idx_type n = c.numel();
  a.re.reset(new double[n > 0 ? n : 1]());
  a.im.reset(new double[n > 0 ? n : 1]());
  const Complex* p = c.data();
  for (octave_idx_type i = 0; i < n; ++i) {
    a.re[i] = p[i].real();
    a.im[i] = p[i].imag();
  }
}

// A dimension as the interface reports it: an int, or -1 where the true
// count does not fit, which the gateways' range check refuses.
int as_int(octave_idx_type n) {
  return n >= 0 && n <= INT_MAX ? static_cast<int>(n) : -1;
}

// The handed-back value of an array that a gateway placed in a slot.
octave_value result(const earstage_mxArray& a) {
  if (!a.created) return a.value;
  if (a.kind == earstage_mxArray::kText) return octave_value(a.text);
  if (a.kind == earstage_mxArray::kStruct) {
    // Element 0 holds the fields; any further element holds empty ones.
    octave_map map(dim_vector(a.rows, a.cols));
    for (const auto& [name, field] : a.fields) {
      Cell values(map.dims(), Matrix());
      if (values.numel() > 0 && field != nullptr) values(0) = result(*field);
      map.assign(name, values);
    }
    if (a.rows == 1 && a.cols == 1) return octave_value(map.checkelem(0));
    return octave_value(map);
  }
  if (!a.complex) return octave_value(a.real);
  ComplexNDArray c(dim_vector(a.rows, a.cols));
  Complex* p = c.fortran_vec();
  const octave_idx_type n = a.rows * a.cols;
  for (octave_idx_type i = 0; i < n; ++i) p[i] = Complex(a.re[i], a.im[i]);
  return octave_value(c);
}

}  // namespace

octave_value_list call(const char* module, Entry entry,
                       const octave_value_list& args, int nargout) {
  Call state(module);
  const int nargin = args.length();
  std::vector<const earstage_mxArray*> prhs(nargin > 0 ? nargin : 1, nullptr);
  for (int k = 0; k < nargin; ++k) {
    earstage_mxArray* a = state.add();
    a->value = args(k);
    prhs[k] = a;
  }
  // Room for max(nargout, 1) outputs, every slot empty.
  std::vector<earstage_mxArray*> plhs(std::max(nargout, 1), nullptr);
  entry(nargout, plhs.data(), nargin, prhs.data());

  // As the MEX layer does: with no output requested, a filled first slot
  // becomes ans; a requested output left empty is undefined.
  const int count = nargout == 0 && plhs[0] != nullptr ? 1 : nargout;
  octave_value_list out(count);
  for (int k = 0; k < count; ++k) {
    if (plhs[k] != nullptr) out(k) = result(*plhs[k]);
  }
  return out;
}

}  // namespace earstage::octave_native

using earstage::octave_native::as_int;
using earstage::octave_native::Call;
using earstage::octave_native::is_full_double;
using earstage::octave_native::split_planes;

// The interface's functions, with C linkage as mexapi.h declares them. The
// build keeps them local to each module.
extern "C" {

double* mxGetPr(const earstage_mxArray* array) {
  auto& a = const_cast<earstage_mxArray&>(*array);
  if (a.complex) return a.re.get();
  if (a.created || a.real_ready) return a.real_data;
  if (is_full_double(a.value) && a.value.iscomplex()) {
    a.complex = true;
    split_planes(a);
    return a.re.get();
  }
  if (is_full_double(a.value)) {
    // Shares the caller's buffer; the gateways only read inputs.
    a.real = a.value.array_value();
    a.real_data = const_cast<double*>(a.real.data());
    a.real_ready = true;
    return a.real_data;
  }
  // Other classes and sparse arrays: their storage as Octave holds it. The
  // gateways refuse these before reading any data.
  return static_cast<double*>(const_cast<void*>(a.value.mex_get_data()));
}

double* mxGetPi(const earstage_mxArray* array) {
  auto& a = const_cast<earstage_mxArray&>(*array);
  if (!a.created && !a.complex && is_full_double(a.value) &&
      a.value.iscomplex()) {
    a.complex = true;
    split_planes(a);
  }
  return a.complex ? a.im.get() : nullptr;
}

int mxGetM(const earstage_mxArray* array) {
  if (array->created) return as_int(array->rows);
  return as_int(array->value.dims()(0));
}

int mxGetN(const earstage_mxArray* array) {
  if (array->created) return as_int(array->cols);
  // Every dimension after the first, as one count.
  const dim_vector dims = array->value.dims();
  octave_idx_type n = 1;
  bool too_large = false;
  for (int i = 1; i < dims.ndims(); ++i) {
    if (dims(i) == 0) return 0;
    if (n > INT_MAX / dims(i)) too_large = true;
    if (!too_large) n *= dims(i);
  }
  return too_large ? -1 : as_int(n);
}

int mxGetNumberOfDimensions(const earstage_mxArray* array) {
  return array->created ? 2 : array->value.dims().ndims();
}

const int* mxGetDimensions(const earstage_mxArray* array) {
  auto& a = const_cast<earstage_mxArray&>(*array);
  if (a.dims.empty()) {
    if (a.created) {
      a.dims = {as_int(a.rows), as_int(a.cols)};
    } else {
      const dim_vector dims = a.value.dims();
      for (int i = 0; i < dims.ndims(); ++i) a.dims.push_back(as_int(dims(i)));
    }
  }
  return a.dims.data();
}

double mxGetScalar(const earstage_mxArray* array) {
  if (array->created) {
    const octave_idx_type n = array->rows * array->cols;
    if (n == 0 || array->kind == earstage_mxArray::kStruct) return 0.0;
    if (array->kind == earstage_mxArray::kText) {
      return static_cast<unsigned char>(array->text[0]);
    }
    return array->complex ? array->re[0] : array->real_data[0];
  }
  const octave_value& v = array->value;
  if (v.issparse()) {
    // The first stored element, as Octave's MEX layer reads it.
    if (v.islogical()) {
      const SparseBoolMatrix s = v.sparse_bool_matrix_value();
      return s.nnz() > 0 ? s.data(0) : 0.0;
    }
    if (v.iscomplex()) {
      const SparseComplexMatrix s = v.sparse_complex_matrix_value();
      return s.nnz() > 0 ? s.data(0).real() : 0.0;
    }
    const SparseMatrix s = v.sparse_matrix_value();
    return s.nnz() > 0 ? s.data(0) : 0.0;
  }
  return v.scalar_value(true);
}

earstage_mxArray* mxCreateDoubleMatrix(int rows, int cols,
                                       mxComplexity complexity) {
  Call& state = Call::current();
  if (rows < 0 || cols < 0) {
    error("%s: mxCreateDoubleMatrix: negative dimension %d x %d",
          state.module(), rows, cols);
  }
  earstage_mxArray* a = state.add();
  a->created = true;
  a->rows = rows;
  a->cols = cols;
  if (complexity == mxCOMPLEX) {
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    a->complex = true;
    a->re.reset(new double[n > 0 ? n : 1]());
    a->im.reset(new double[n > 0 ? n : 1]());
  } else {
    a->real = NDArray(dim_vector(rows, cols), 0.0);
    a->real_data = a->real.fortran_vec();
    a->real_ready = true;
  }
  return a;
}

earstage_mxArray* mxCreateUninitNumericMatrix(std::size_t rows,
                                              std::size_t cols, int class_id,
                                              int complexity) {
  Call& state = Call::current();
  // The modules ask for real double arrays only (mxDOUBLE_CLASS, mxREAL).
  if (class_id != 6 || complexity != 0 || rows > INT_MAX || cols > INT_MAX) {
    error(
        "%s: mxCreateUninitNumericMatrix: only a real double array of at most "
        "%d x %d",
        state.module(), INT_MAX, INT_MAX);
  }
  earstage_mxArray* a = state.add();
  a->created = true;
  a->rows = static_cast<octave_idx_type>(rows);
  a->cols = static_cast<octave_idx_type>(cols);
  // The kernel's threads touch its pages first.
  a->real = earstage::octave_native::unzeroed_array(a->rows, a->cols);
  a->real_data = a->real.fortran_vec();
  a->real_ready = true;
  return a;
}

void* mxCalloc(std::size_t n, std::size_t size) {
  return Call::current().calloc(n, size);
}

bool mexIsInterruptPending(void) {
  return octave_signal_caught || octave_interrupt_state > 0;
}

void mexEndInterrupted(void) {
  // Octave's own answer to the pending interrupt: it unwinds to the prompt.
  octave_quit();
  throw octave::interrupt_exception();
}

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t length = octave::vformat(octave_stdout, format, args);
  va_end(args);
  return static_cast<int>(length);
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  const char* module = Call::current().module();
  if (format == nullptr || *format == '\0') {
    // As the MEX layer does: an empty message is one space.
    error_with_id(id, " ");
  }
  va_list args;
  va_start(args, format);
  const std::string text = octave::vasprintf(format, args);
  va_end(args);
  error_with_id(id, "%s: %s", module, text.c_str());
}

bool mxIsDouble(const earstage_mxArray* array) {
  if (array->created) return array->kind == earstage_mxArray::kDoubles;
  return array->value.is_double_type();
}

bool mxIsSparse(const earstage_mxArray* array) {
  return !array->created && array->value.issparse();
}

bool mxIsComplex(const earstage_mxArray* array) {
  return array->created ? array->complex : array->value.iscomplex();
}

std::size_t mxGetNumberOfElements(const earstage_mxArray* array) {
  if (array->created) {
    return static_cast<std::size_t>(array->rows) *
           static_cast<std::size_t>(array->cols);
  }
  return static_cast<std::size_t>(array->value.numel());
}

const char* mxGetClassName(const earstage_mxArray* array) {
  if (array->created) {
    switch (array->kind) {
      case earstage_mxArray::kStruct:
        return "struct";
      case earstage_mxArray::kText:
        return "char";
      case earstage_mxArray::kDoubles:
        break;
    }
    return "double";
  }
  auto& a = const_cast<earstage_mxArray&>(*array);
  if (a.class_name.empty()) a.class_name = a.value.class_name();
  return a.class_name.c_str();
}

bool mxIsNumeric(const earstage_mxArray* array) {
  if (array->created) return array->kind == earstage_mxArray::kDoubles;
  return array->value.isnumeric();
}

bool mxIsLogical(const earstage_mxArray* array) {
  return !array->created && array->value.islogical();
}

bool mxIsChar(const earstage_mxArray* array) {
  if (array->created) return array->kind == earstage_mxArray::kText;
  return array->value.is_string();
}

bool mxIsStruct(const earstage_mxArray* array) {
  if (array->created) return array->kind == earstage_mxArray::kStruct;
  return array->value.isstruct();
}

earstage_mxArray* mxCreateStructMatrix(int rows, int cols, int nfields,
                                       const char** fieldnames) {
  Call& state = Call::current();
  if (rows < 0 || cols < 0 || nfields < 0) {
    error("%s: mxCreateStructMatrix: negative dimension %d x %d",
          state.module(), rows, cols);
  }
  earstage_mxArray* a = state.add();
  a->created = true;
  a->kind = earstage_mxArray::kStruct;
  a->rows = rows;
  a->cols = cols;
  for (int f = 0; f < nfields; ++f)
    a->fields.emplace_back(fieldnames[f], nullptr);
  return a;
}

earstage_mxArray* mxGetField(const earstage_mxArray* array, int index,
                             const char* fieldname) {
  if (array->created) {
    if (array->kind != earstage_mxArray::kStruct || index != 0) return nullptr;
    for (const auto& [name, field] : array->fields) {
      if (name == fieldname) return field;
    }
    return nullptr;
  }
  const octave_value& v = array->value;
  if (!v.isstruct() || index < 0 || index >= v.numel()) return nullptr;
  const octave_map map = v.map_value();
  if (!map.isfield(fieldname)) return nullptr;
  earstage_mxArray* a = Call::current().add();
  a->value = map.contents(fieldname)(index);
  return a;
}

void mxSetField(earstage_mxArray* array, int index, const char* fieldname,
                earstage_mxArray* value) {
  if (array->created && array->kind == earstage_mxArray::kStruct &&
      index == 0) {
    for (auto& field : array->fields) {
      if (field.first == fieldname) {
        field.second = value;
        return;
      }
    }
  }
  error("%s: mxSetField: no field %s to set", Call::current().module(),
        fieldname);
}

earstage_mxArray* mxCreateString(const char* text) {
  earstage_mxArray* a = Call::current().add();
  a->created = true;
  a->kind = earstage_mxArray::kText;
  a->text = text;
  a->rows = 1;
  a->cols = static_cast<octave_idx_type>(a->text.size());
  return a;
}

int mxGetString(const earstage_mxArray* array, char* buffer,
                std::size_t length) {
  if (length == 0) return 1;
  std::string text;
  if (array->created && array->kind == earstage_mxArray::kText) {
    text = array->text;
  } else if (!array->created && array->value.is_string()) {
    // The characters in storage order, column after column.
    const charNDArray chars = array->value.char_array_value();
    text.assign(chars.data(), chars.data() + chars.numel());
  } else {
    buffer[0] = '\0';
    return 1;
  }
  const std::size_t n = std::min(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return text.size() < length ? 0 : 1;
}

}  // extern "C"
