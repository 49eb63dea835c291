/*
 * Runs a gateway's entry point in-process: plain test values become heap-allocated host arrays,
 * the entry works on them through the C functions defined at the end, and its outputs are copied
 * back into plain values. The C functions read those arrays directly, and the ones that create
 * arrays or raise errors go through the current hostcall Call, so they need a call in progress.
 * Created arrays belong to that Call, which is why results are copied out before it ends. The
 * interrupt settings are shared by all threads, while the list of arrays awaiting a write check is
 * per thread.
 */
#include "tests/support/testhost.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "hosts/common/hostcall.h"

namespace testhost = earstage::testhost;

// The host's array. Every plane is its own allocation of exactly the size the
// array holds.
struct earstage_mxArray {
  // Selects which of the buffers below is filled: re and im for double, storage for the other flat
  // classes, fields for a struct.
  testhost::ClassId class_id = testhost::ClassId::Double;
  int rows = 0;
  int cols = 0;  // every dimension after the first, as mxGetN counts them
  std::vector<int> dims;  // rows, the second dimension, then any further ones
  bool complex = false;
  // When set, the plane has room for no element although count still gives the full shape.
  bool sparse = false;
  // The product of all dimensions, and the length of the planes unless the array is sparse.
  std::size_t count = 0;
  std::unique_ptr<double[]> re;  // double class
  std::unique_ptr<double[]> im;  // complex double class
  std::unique_ptr<unsigned char[]>
      storage;       // other numeric classes, logical, char
  std::string text;  // char class: one character an element
  // Struct class: the fields of element 0, in order; an input owns its
  // fields' arrays, a created struct holds arrays that the call keeps.
  std::vector<std::pair<std::string, mxArray*>> fields;
  // Each array sits behind its own pointer, so the raw pointers in fields stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<mxArray>> owned;
};

namespace earstage::testhost {
namespace {

using earstage::hostcall::Call;

// The arrays that mxCreateUninitNumericMatrix made in this thread's call.
thread_local std::vector<const mxArray*> unwritten_arrays;

// Atomic because the question may be asked from several threads; a value of 0 switches
// interruption off.
std::atomic<long> interrupt_from{0};
std::atomic<long> questions_asked{0};

// A host error raised outside a host operation: the test host's own.
[[noreturn]] void host_error(const char* id, const std::string& message) {
  // Callers rely on this not returning: mxGetScalar, for one, goes on to read element 0 right
  // after its checks.
  Call::current().fail(id, message);
}

// Bytes per element of the flat buffer. 0 marks the classes that have none, and to_host then
// leaves storage null.
std::size_t element_size(ClassId id) {
  switch (id) {
    case ClassId::Double:
    case ClassId::Int64:
    case ClassId::UInt64:
      return 8;
    case ClassId::Single:
    case ClassId::Int32:
    case ClassId::UInt32:
      return 4;
    case ClassId::Int16:
    case ClassId::UInt16:
    case ClassId::Char:
      return 2;
    case ClassId::Int8:
    case ClassId::UInt8:
    case ClassId::Logical:
      return 1;
    case ClassId::Cell:
    case ClassId::Struct:
      return 0;
  }
  return 0;
}

// The spelling that gateways get from mxGetClassName and that the mxGetScalar error quotes.
const char* class_name(ClassId id) {
  switch (id) {
    case ClassId::Double:
      return "double";
    case ClassId::Single:
      return "single";
    case ClassId::Int8:
      return "int8";
    case ClassId::UInt8:
      return "uint8";
    case ClassId::Int16:
      return "int16";
    case ClassId::UInt16:
      return "uint16";
    case ClassId::Int32:
      return "int32";
    case ClassId::UInt32:
      return "uint32";
    case ClassId::Int64:
      return "int64";
    case ClassId::UInt64:
      return "uint64";
    case ClassId::Logical:
      return "logical";
    case ClassId::Char:
      return "char";
    case ClassId::Cell:
      return "cell";
    case ClassId::Struct:
      return "struct";
  }
  return "unknown";
}

// The plane is zero-filled first, so fewer values than count leave zeros at the end, and surplus
// values are ignored. A count of 0 still gives a non-null pointer.
std::unique_ptr<double[]> copy_plane(const std::vector<double>& values,
                                     std::size_t count) {
  std::unique_ptr<double[]> plane(new double[count]());
  // An empty vector's data() may be null, which memcpy must never be given.
  std::size_t copied = std::min(count, values.size());
  if (copied > 0) {
    std::memcpy(plane.get(), values.data(), copied * sizeof(double));
  }
  return plane;
}

// Builds the host's own deep copy, recursing through struct fields. The source stays untouched,
// which lets call compare the two afterwards.
std::unique_ptr<mxArray> to_host(const Array& a) {
  auto array = std::make_unique<mxArray>();
  array->class_id = a.class_id;
  array->rows = a.rows;
  array->dims = {a.rows, a.cols};
  array->dims.insert(array->dims.end(), a.higher.begin(), a.higher.end());
  long long cols = a.cols;
  for (int d : a.higher) {
    // Multiplication stops once the product passes INT_MAX, so the 64-bit value cannot overflow,
    // but a later 0 still has to bring it to 0. For 2 x 3 x 4 the result is 3 * 4 = 12; for second
    // and third dimensions of 70000 it is 4900000000, which is stored as -1.
    if (d == 0 || cols <= INT_MAX) cols *= d;
  }
  array->cols = cols > INT_MAX ? -1 : static_cast<int>(cols);
  array->complex = a.complex;
  array->sparse = a.sparse;
  array->count = a.count();
  if (a.class_id == ClassId::Double) {
    // A sparse array stores its nonzeros only; the builders make none.
    std::size_t stored = a.sparse ? 0 : array->count;
    array->re = copy_plane(a.re, stored);
    if (a.complex) array->im = copy_plane(a.im, stored);
  } else if (element_size(a.class_id) > 0) {
    // The trailing parentheses zero the bytes; mxGetScalar counts on that when it answers 0 for
    // these classes.
    array->storage.reset(
        new unsigned char[array->count * element_size(a.class_id)]());
  }
  if (a.class_id == ClassId::Char) {
    array->text = a.text;
    // Makes the text exactly one character per element: short text gets NULs at the end and long
    // text is cut. mxGetScalar can then index it whenever count is not 0.
    array->text.resize(array->count, '\0');
  }
  for (const Field& f : a.fields) {
    // The array is moved into owned first, and the field then borrows its pointer from there.
    array->owned.push_back(to_host(f.value));
    array->fields.emplace_back(f.name, array->owned.back().get());
  }
  return array;
}

// A deep copy that no longer depends on the host array, so it may outlive the call that made it.
Array from_host(const mxArray& array) {
  Array a;
  a.class_id = array.class_id;
  a.rows = array.rows;
  // Dimensions after the first come back folded into one: a 2 x 3 x 4 array reads as 2 x 12 with
  // the same elements in the same order.
  a.cols = array.cols;
  a.complex = array.complex;
  // Classes without a double plane leave re empty, so what comes back of another numeric class is
  // its class and shape.
  if (array.re) a.re.assign(array.re.get(), array.re.get() + array.count);
  if (array.im) a.im.assign(array.im.get(), array.im.get() + array.count);
  a.text = array.text;
  for (const auto& [name, value] : array.fields) {
    // A field that was never set holds an empty double array, as in a real
    // host.
    a.fields.push_back(
        {name, value != nullptr ? from_host(*value) : zeros(0, 0)});
  }
  return a;
}

bool same_plane(const std::vector<double>& values, const double* plane,
                std::size_t count) {
  // Comparing bytes rather than values lets an untouched NaN count as equal and tells 0.0 from
  // -0.0. The count test comes first because an empty vector's data() may be null.
  return count == 0 ||
         std::memcmp(values.data(), plane, count * sizeof(double)) == 0;
}

// Whether the host's copy of an input still holds what was given.
bool unchanged(const Array& given, const mxArray& held) {
  // Sparse inputs are left out because their planes hold no elements to compare.
  if (given.class_id == ClassId::Double && !given.sparse &&
      (!same_plane(given.re, held.re.get(), held.count) ||
       (given.complex && !same_plane(given.im, held.im.get(), held.count)))) {
    return false;
  }
  // Fields are matched by position, since to_host adds them in the order given.
  for (std::size_t f = 0; f < given.fields.size(); ++f) {
    if (!unchanged(given.fields[f].value, *held.fields[f].second)) return false;
  }
  return true;
}

}  // namespace

// A wrong count throws in the test's own code, as a C++ exception and not as a host error.
Array matrix(int rows, int cols, std::vector<double> values) {
  Array a;
  a.rows = rows;
  a.cols = cols;
  if (values.size() != a.count()) {
    throw std::invalid_argument(
        "testhost::matrix: values do not fill the shape");
  }
  a.re = std::move(values);
  return a;
}

// With dims {2, 3, 4} the array gets 2 rows, 3 columns and higher = {4}, and needs 24 values.
Array nd_array(std::vector<int> dims, std::vector<double> values) {
  if (dims.size() < 2) {
    throw std::invalid_argument(
        "testhost::nd_array: fewer than two dimensions");
  }
  Array a;
  a.rows = dims[0];
  a.cols = dims[1];
  a.higher.assign(dims.begin() + 2, dims.end());
  if (values.size() != a.count()) {
    throw std::invalid_argument(
        "testhost::nd_array: values do not fill the shape");
  }
  a.re = std::move(values);
  return a;
}

Array zeros(int rows, int cols) {
  return matrix(
      rows, cols,
      std::vector<double>(static_cast<std::size_t>(rows) * cols, 0.0));
}

Array column(std::vector<double> values) {
  // Read before the call below, because the order in which arguments are evaluated is unspecified
  // and the move could empty the vector first.
  int n = static_cast<int>(values.size());
  return matrix(n, 1, std::move(values));
}

Array row(std::vector<double> values) {
  int n = static_cast<int>(values.size());
  return matrix(1, n, std::move(values));
}

Array scalar(double value) { return matrix(1, 1, {value}); }

Array complex_matrix(int rows, int cols, std::vector<double> re,
                     std::vector<double> im) {
  Array a = matrix(rows, cols, std::move(re));
  if (im.size() != a.count()) {
    throw std::invalid_argument(
        "testhost::complex_matrix: planes differ in size");
  }
  a.complex = true;
  a.im = std::move(im);
  return a;
}

// Leaves the data vectors empty; to_host supplies the zeros from the shape alone.
Array of_class(ClassId class_id, int rows, int cols) {
  Array a;
  a.class_id = class_id;
  a.rows = rows;
  a.cols = cols;
  return a;
}

Array sparse(int rows, int cols) {
  Array a = of_class(ClassId::Double, rows, cols);
  a.sparse = true;
  return a;
}

// One column a byte, so empty text gives a 1 x 0 array.
Array text(const std::string& characters) {
  Array a = of_class(ClassId::Char, 1, static_cast<int>(characters.size()));
  a.text = characters;
  return a;
}

Array structure(std::vector<Field> fields) {
  Array a = of_class(ClassId::Struct, 1, 1);
  a.fields = std::move(fields);
  return a;
}

const Array& Array::field(const std::string& name) const {
  for (const Field& f : fields) {
    if (f.name == name) return f.value;
  }
  throw std::logic_error("testhost: no field " + name);
}

Array& Array::field(const std::string& name) {
  // Casting const away is allowed here because the object itself is not const; both overloads
  // share one search, which returns the first field of that name.
  return const_cast<Array&>(static_cast<const Array&>(*this).field(name));
}

// A slot is empty when the gateway left it null or when the call failed; in the second case the
// message carries the error's id, so the test shows the cause.
const Array& Result::out(int k) const {
  if (k < 1 || static_cast<std::size_t>(k) > outputs.size() ||
      !outputs[k - 1].has_value()) {
    throw std::logic_error("testhost: output " + std::to_string(k) +
                           " was not set" +
                           (failed ? " (call failed: " + error_id + ")" : ""));
  }
  return *outputs[k - 1];
}

void set_error_exit(ErrorExit exit) {
  earstage::hostcall::set_error_exit(exit);
}

void set_interrupt(long question) {
  interrupt_from = question;
  // Restarts the numbering: after set_interrupt(3) the first two questions get no, and the third
  // and later ones get yes.
  questions_asked = 0;
}

long interrupt_questions() { return questions_asked; }

// The order matters: convert the inputs, run the entry, check the uninitialised arrays, copy the
// outputs while the Call still holds them, and compare the inputs last.
Result call(Entry entry, int nlhs, const std::vector<Array>& inputs) {
  std::vector<std::unique_ptr<mxArray>> input_arrays;
  // Exactly as many input handles as inputs, so a read past the last one is
  // caught.
  std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[inputs.size()]);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    input_arrays.push_back(to_host(inputs[k]));
    prhs[k] = input_arrays.back().get();
  }
  // A request for no outputs still gets one slot, so nlhs 0 and 1 both give room for 1, and nlhs 3
  // gives room for 3.
  std::size_t room = nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1;
  // The slots start as null, which is how an output that was never set is recognised below.
  std::unique_ptr<mxArray*[]> plhs(new mxArray*[room]());

  Result result;
  {
    // Has to exist before the entry runs, because the creating and failing functions look it up
    // through Call::current(). Arrays it keeps are gone after this block.
    Call host_call("testhost");
    std::vector<const mxArray*> outer_unwritten;
    // Sets aside the list of a call already running on this thread, so a nested call checks just
    // its own arrays.
    outer_unwritten.swap(unwritten_arrays);
    try {
      entry(nlhs, plhs.get(), static_cast<int>(inputs.size()), prhs.get());
    } catch (const earstage::hostcall::Abort& abort) {
      result.failed = true;
      result.error_id = abort.id;
      result.error_message = abort.message;
    }
    // Taken on failure too, so a test sees what was printed before the error.
    result.printed = host_call.take_printed();
    for (const mxArray* a : unwritten_arrays) {
      // The failed flag ends the scan at the first unwritten element, and skips it altogether when
      // the gateway raised an error, whose id is thereby kept.
      for (std::size_t i = 0; i < a->count && !result.failed; ++i) {
        std::uint64_t bits;
        // Compared as an integer, because the marker is a NaN and a NaN never equals itself as a
        // double.
        std::memcpy(&bits, &a->re[i], sizeof bits);
        if (bits == kUnwritten) {
          result.failed = true;
          result.error_id = "testhost:outputUnwritten";
          result.error_message =
              "element " + std::to_string(i) + " of a " +
              std::to_string(a->rows) + " x " + std::to_string(a->cols) +
              " array from mxCreateUninitNumericMatrix was never written";
        }
      }
    }
    // Hands the outer call its list back and leaves this call's pointers in the local vector, so
    // none stays listed once the arrays are released.
    unwritten_arrays.swap(outer_unwritten);
    // The created arrays live as long as the call; copy out what the slots
    // hold.
    result.outputs.resize(room);
    // After a failure the slots exist but all stay empty.
    if (!result.failed) {
      for (std::size_t k = 0; k < room; ++k) {
        if (plhs[k] != nullptr) result.outputs[k] = from_host(*plhs[k]);
      }
    }
  }

  // Runs for failed calls as well and replaces an earlier error. With several changed inputs, the
  // last one is the one reported.
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (!testhost::unchanged(inputs[k], *input_arrays[k])) {
      result.failed = true;
      result.error_id = "testhost:inputModified";
      result.error_message = "input " + std::to_string(k + 1) + " was written";
      result.outputs.assign(room, std::nullopt);
    }
  }
  return result;
}

}  // namespace earstage::testhost

using testhost::ClassId;

extern "C" {

double* mxGetPr(const mxArray* array) {
  // Hands out the array's own buffer and not a copy, so a gateway's write to an input lands in the
  // plane that call compares afterwards.
  if (array->class_id == ClassId::Double) return array->re.get();
  // Other classes hand out their own storage, as real hosts do.
  return reinterpret_cast<double*>(array->storage.get());
}

// Null unless the array is a complex double.
double* mxGetPi(const mxArray* array) { return array->im.get(); }

int mxGetM(const mxArray* array) { return array->rows; }

// The folded count of all dimensions after the first, or -1 when it does not fit an int.
int mxGetN(const mxArray* array) { return array->cols; }

int mxGetNumberOfDimensions(const mxArray* array) {
  return static_cast<int>(array->dims.size());
}

const int* mxGetDimensions(const mxArray* array) { return array->dims.data(); }

double mxGetScalar(const mxArray* array) {
  // As GNU Octave does: an array without a first element, or one that holds
  // no number, ends the call with an error that carries no identifier.
  if (array->class_id == ClassId::Cell || array->class_id == ClassId::Struct) {
    testhost::host_error(
        "", "mxGetScalar: wrong type argument '" +
                std::string(testhost::class_name(array->class_id)) + "'");
  }
  if (array->count == 0) {
    testhost::host_error(
        "", "mxGetScalar: invalid conversion from empty value to real scalar");
  }
  if (array->class_id == ClassId::Double) {
    // A sparse array has no element 0 to read. For a complex array this gives the real part.
    return array->sparse ? 0.0 : array->re[0];
  }
  if (array->class_id == ClassId::Char) {
    // Goes through unsigned char so that a byte above 127 stays positive: 0xE9 gives 233, also
    // where char is signed.
    return static_cast<double>(static_cast<unsigned char>(array->text[0]));
  }
  // Other classes are zero-filled by the builders.
  return 0.0;
}

mxArray* mxCreateDoubleMatrix(int rows, int cols, mxComplexity complexity) {
  // Checked before zeros(), which converts the row count to an unsigned size, where a negative one
  // would turn huge.
  if (rows < 0 || cols < 0) {
    testhost::host_error("testhost:badDimension",
                         "mxCreateDoubleMatrix with a negative dimension");
  }
  testhost::Array shape = testhost::zeros(rows, cols);
  if (complexity == mxCOMPLEX) {
    shape.complex = true;
    shape.im.assign(shape.count(), 0.0);
  }
  // The Call takes ownership and the gateway gets a plain pointer, which it must not free and
  // which ends with the call.
  return earstage::hostcall::Call::current().keep(testhost::to_host(shape));
}

mxArray* mxCreateUninitNumericMatrix(std::size_t rows, std::size_t cols,
                                     mxClassID class_id,
                                     mxComplexity complexity) {
  // The upper limits keep the casts to int below from changing the dimensions.
  if (class_id != mxDOUBLE_CLASS || complexity != mxREAL || rows > INT_MAX ||
      cols > INT_MAX) {
    testhost::host_error(
        "testhost:badArray",
        "mxCreateUninitNumericMatrix makes real double arrays only");
  }
  testhost::Array shape =
      testhost::zeros(static_cast<int>(rows), static_cast<int>(cols));
  double unwritten;
  // Copies the marker's bits as they are; a numeric conversion would give an ordinary number
  // instead.
  std::memcpy(&unwritten, &testhost::kUnwritten, sizeof unwritten);
  std::fill(shape.re.begin(), shape.re.end(), unwritten);
  mxArray* array =
      earstage::hostcall::Call::current().keep(testhost::to_host(shape));
  // Listed for the scan that call makes after the entry returns.
  testhost::unwritten_arrays.push_back(array);
  return array;
}

bool mexIsInterruptPending(void) {
  // The increment and the read are one atomic step, so two threads asking at once get different
  // numbers.
  const long asked = ++testhost::questions_asked;
  const long from = testhost::interrupt_from;
  return from > 0 && asked >= from;
}

void mexEndInterrupted(void) {
  earstage::hostcall::Call::current().fail_own("interrupted",
                                               "the call was interrupted");
}

bool mxIsDouble(const mxArray* array) {
  // True for a sparse array too, whose plane holds no elements; a gateway has to ask mxIsSparse
  // before it reads count values from mxGetPr.
  return array->class_id == ClassId::Double;
}

bool mxIsSparse(const mxArray* array) { return array->sparse; }

// Reports the flag and not the values: an imaginary plane full of zeros still counts as complex.
bool mxIsComplex(const mxArray* array) { return array->complex; }

std::size_t mxGetNumberOfElements(const mxArray* array) { return array->count; }

bool mxIsNumeric(const mxArray* array) {
  switch (array->class_id) {
    case ClassId::Logical:
    case ClassId::Char:
    case ClassId::Cell:
    case ClassId::Struct:
      return false;
    default:
      return true;
  }
}

bool mxIsLogical(const mxArray* array) {
  return array->class_id == ClassId::Logical;
}

bool mxIsChar(const mxArray* array) { return array->class_id == ClassId::Char; }

const char* mxGetClassName(const mxArray* array) {
  return testhost::class_name(array->class_id);
}

bool mxIsStruct(const mxArray* array) {
  return array->class_id == ClassId::Struct;
}

mxArray* mxCreateStructMatrix(int rows, int cols, int nfields,
                              const char** fieldnames) {
  if (rows < 0 || cols < 0 || nfields < 0) {
    testhost::host_error(
        "testhost:badDimension",
        "mxCreateStructMatrix with a negative dimension or field count");
  }
  testhost::Array shape = testhost::of_class(ClassId::Struct, rows, cols);
  // The empty value is a placeholder that carries the name through to_host.
  for (int f = 0; f < nfields; ++f) shape.fields.push_back({fieldnames[f], {}});
  std::unique_ptr<mxArray> array = testhost::to_host(shape);
  // Every field starts unset.
  array->owned.clear();
  // Clearing owned has just freed the placeholder arrays, so these pointers would dangle if they
  // were not set to null.
  for (auto& field : array->fields) field.second = nullptr;
  return earstage::hostcall::Call::current().keep(std::move(array));
}

// Null has several meanings here: not a struct, an index other than 0, no such field, or a field
// not yet set.
mxArray* mxGetField(const mxArray* array, int index, const char* fieldname) {
  // The test host's structs hold the fields of their first element only.
  if (array->class_id != ClassId::Struct || index != 0) return nullptr;
  for (const auto& [name, value] : array->fields) {
    if (name == fieldname) return value;
  }
  return nullptr;
}

void mxSetField(mxArray* array, int index, const char* fieldname,
                mxArray* value) {
  if (array->class_id == ClassId::Struct && index == 0) {
    for (auto& field : array->fields) {
      if (field.first == fieldname) {
        // Stores the pointer without taking ownership, so the value has to live as long as the
        // struct is read. The Call sees to that for arrays created during the call.
        field.second = value;
        return;
      }
    }
  }
  testhost::host_error(
      "testhost:badField",
      std::string("mxSetField of a field that the struct lacks: ") + fieldname);
}

// Reads up to the terminating NUL, so the result is a 1 x n char array without it.
mxArray* mxCreateString(const char* text) {
  return earstage::hostcall::Call::current().keep(
      testhost::to_host(testhost::text(text)));
}

int mxGetString(const mxArray* array, char* buffer, std::size_t length) {
  // A null text tells copy_text that the array is not of class char.
  return earstage::hostcall::copy_text(
      array->class_id == ClassId::Char ? &array->text : nullptr, buffer,
      length);
}

}  // extern "C"
