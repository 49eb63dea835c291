/*
 * Runs one gateway entry point over buffers the caller holds and collects what it made. call()
 * wraps each input in a host array pointing at the caller's planes, runs the entry, then pulls an
 * Output from each slot that holds a created array; a host error or failed allocation on the way
 * arrives as an exception and becomes a failed Result. Meanwhile the entry works through the C
 * functions at the end: creators build an Output, wrap it in an array and leave that array with
 * the thread's current Call, so they need a call() in progress on the same thread.
 */
#include "hosts/python/bufferhost.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "hosts/common/hostcall.h"
#include "kernels/pool.h"

namespace bufferhost = earstage::bufferhost;

// The host's array: an input borrows the caller's planes, a created array
// owns its own until the call hands it over.
struct earstage_mxArray {
  std::string class_name = "double";
  bool is_double = true;
  bufferhost::Kind kind = bufferhost::Kind::Numeric;
  bool sparse = false;
  int rows = 0;
  int cols = 0;           // every dimension after the first, as one count
  std::vector<int> dims;  // rows, the second dimension, then any further ones
  // Kept apart from rows and cols, which may read -1 when a dimension does not fit an int.
  std::size_t count = 0;
  // Both planes are plain views, into the caller's memory or into created's planes, and are not
  // freed through these pointers.
  double* re = nullptr;
  double* im = nullptr;
  double first = 0.0;
  std::string text;
  // A struct's fields (of element 0): an input owns its fields' arrays, a
  // created struct holds arrays that the call keeps.
  bool is_struct = false;
  std::vector<std::pair<std::string, earstage_mxArray*>> fields;
  // Keeps the wrapped fields of an input struct alive; the pointers in fields stay valid while
  // this vector grows because each array has its own heap block.
  std::vector<std::unique_ptr<earstage_mxArray>> owned;
  // Null for inputs and after take(), which is how call() tells an array it can hand over from one
  // it cannot.
  std::unique_ptr<bufferhost::Output> created;
};

namespace earstage::bufferhost {
namespace {

using earstage::hostcall::Abort;
using earstage::hostcall::Call;

// Atomic because gateways on several threads may read it.
std::atomic<bool (*)()> interrupt_check{nullptr};

// A block of `count` doubles that is not zeroed; a large one starts on a
// huge-page boundary and is advised onto huge pages before anyone writes it.
Plane unzeroed(std::size_t count) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  // A zero-size malloc may return null, which callers would take for a failed allocation, so an
  // empty array still gets one double.
  const std::size_t n = count == 0 ? 1 : count;
  // Leaves headroom for both the multiplication by eight and the rounding up below, so neither can
  // wrap around.
  if (n > SIZE_MAX / sizeof(double) - kHuge) return nullptr;
  const std::size_t bytes = n * sizeof(double);
  if (bytes < earstage::kHugePageAdviceBytes) {
    return Plane(static_cast<double*>(std::malloc(bytes)));
  }
  // aligned_alloc wants a size that is a multiple of the alignment: 3 MiB becomes 4 MiB, while
  // exactly 4 MiB stays as it is.
  const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
  Plane block(static_cast<double*>(std::aligned_alloc(kHuge, whole)));
  earstage::advise_huge_pages(block.get(), whole);
  return block;
}

int narrow(long long dimension) {
  return dimension >= 0 && dimension <= INT_MAX ? static_cast<int>(dimension)
                                                : -1;
}

std::unique_ptr<mxArray> wrap(const Input& input) {
  auto array = std::make_unique<mxArray>();
  array->class_name = input.class_name;
  array->is_double = input.class_name == "double";
  array->kind = input.kind;
  array->rows = narrow(input.rows);
  array->dims = {array->rows, narrow(input.cols)};
  long long cols = input.cols;
  for (long long d : input.higher) {
    array->dims.push_back(narrow(d));
    // Folds the further dimensions into the columns: 3 columns with higher {4, 2} give 12, then
    // 24. Both factors are at most INT_MAX when multiplied, so the product fits a long long. Once
    // the count is out of range it stays -1, except that a zero dimension makes it 0, since the
    // array is then empty.
    if (d == 0 || (cols >= 0 && cols <= INT_MAX && d >= 0 && d <= INT_MAX)) {
      cols *= d;
    } else {
      cols = -1;
    }
  }
  array->cols = narrow(cols);
  array->count = input.count;
  // The gateways only read inputs; the host interface hands out non-const
  // planes.
  array->re = const_cast<double*>(input.re);
  array->im = const_cast<double*>(input.im);
  array->first = input.first;
  array->sparse = input.sparse;
  array->text = input.text;
  array->is_struct = input.class_name == "struct";
  for (const InputField& f : input.fields) {
    array->owned.push_back(wrap(f.value));
    array->fields.emplace_back(f.name, array->owned.back().get());
  }
  return array;
}

// What a created array hands over, a struct's fields with it.
std::unique_ptr<Output> take(mxArray& array) {
  // Moving created out before visiting the fields means an array reached a second time, even a
  // struct that contains itself, yields null instead of being handed over twice or recursing
  // forever.
  std::unique_ptr<Output> out = std::move(array.created);
  if (out == nullptr) return out;
  for (auto& [name, field] : array.fields) {
    // A field that was never set, or that was set to an input's array, comes out as null.
    out->fields.emplace_back(name, field != nullptr ? take(*field) : nullptr);
  }
  return out;
}

}  // namespace

void set_interrupt_check(bool (*check)()) { interrupt_check = check; }

Result call(Entry entry, int nlhs, const std::vector<Input>& inputs) {
  Result result;
  std::size_t room = nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1;
  // Declared outside the try block so that it outlives the unwinding: the console text is still
  // read from it after an error, and the arrays it keeps stay valid until take() has emptied them.
  Call host_call("bufferhost");
  try {
    std::vector<std::unique_ptr<mxArray>> input_arrays;
    std::vector<const mxArray*> prhs;
    for (const Input& input : inputs) {
      input_arrays.push_back(wrap(input));
      prhs.push_back(input_arrays.back().get());
    }
    std::vector<mxArray*> plhs(room, nullptr);
    entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
    result.outputs.resize(room);
    for (std::size_t k = 0; k < room; ++k) {
      // A slot stays null if the entry left it unset, put an input's array there, or repeated an
      // array that an earlier slot already handed over.
      if (plhs[k] != nullptr && plhs[k]->created)
        result.outputs[k] = take(*plhs[k]);
    }
  } catch (const Abort& abort) {
    result.failed = true;
    result.error_id = abort.id;
    result.error_message = abort.message;
  } catch (const std::bad_alloc&) {
    result.failed = true;
    result.error_id = "bufferhost:outOfMemory";
    result.error_message = "out of memory";
  }
  // An allocation can also fail while outputs are being taken, so those already collected are
  // dropped and the caller sees only empty slots.
  if (result.failed) {
    result.outputs.clear();
    result.outputs.resize(room);
  }
  result.printed = host_call.take_printed();
  return result;
}

}  // namespace earstage::bufferhost

using earstage::hostcall::Call;

extern "C" {

double* mxGetPr(const mxArray* array) { return array->re; }

double* mxGetPi(const mxArray* array) { return array->im; }

int mxGetM(const mxArray* array) { return array->rows; }

int mxGetN(const mxArray* array) { return array->cols; }

int mxGetNumberOfDimensions(const mxArray* array) {
  return static_cast<int>(array->dims.size());
}

const int* mxGetDimensions(const mxArray* array) { return array->dims.data(); }

double mxGetScalar(const mxArray* array) { return array->first; }

mxArray* mxCreateDoubleMatrix(int rows, int cols, mxComplexity complexity) {
  Call& host_call = Call::current();
  if (rows < 0 || cols < 0) {
    host_call.fail_own("badDimension", "an array with a negative dimension");
  }
  auto output = std::make_unique<bufferhost::Output>();
  output->rows = rows;
  output->cols = cols;
  // Widened before multiplying, since 50000 x 50000 is 2.5e9 elements and would overflow an int.
  std::size_t count =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  output->re = host_call.zeroed(count, "cannot allocate an array");
  if (complexity == mxCOMPLEX)
    output->im = host_call.zeroed(count, "cannot allocate an array");

  auto array = std::make_unique<mxArray>();
  array->rows = rows;
  array->cols = cols;
  array->dims = {rows, cols};
  array->count = count;
  // The planes keep their addresses when output moves into created below, so these views remain
  // valid.
  array->re = output->re.get();
  array->im = output->im.get();
  array->created = std::move(output);
  return host_call.keep(std::move(array));
}

mxArray* mxCreateUninitNumericMatrix(std::size_t rows, std::size_t cols,
                                     mxClassID class_id,
                                     mxComplexity complexity) {
  Call& host_call = Call::current();
  // The bounds on rows and cols make the narrowing casts below exact and keep rows * cols from
  // wrapping in a 64-bit size_t.
  if (class_id != mxDOUBLE_CLASS || complexity != mxREAL || rows > INT_MAX ||
      cols > INT_MAX) {
    host_call.fail_own(
        "badArray",
        "mxCreateUninitNumericMatrix makes real double arrays only");
  }
  auto output = std::make_unique<bufferhost::Output>();
  output->rows = static_cast<int>(rows);
  output->cols = static_cast<int>(cols);
  output->re = bufferhost::unzeroed(rows * cols);
  if (!output->re)
    host_call.fail_own("outOfMemory", "cannot allocate an array");

  auto array = std::make_unique<mxArray>();
  array->rows = output->rows;
  array->cols = output->cols;
  array->dims = {array->rows, array->cols};
  array->count = rows * cols;
  array->re = output->re.get();
  array->created = std::move(output);
  return host_call.keep(std::move(array));
}

bool mexIsInterruptPending(void) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it in between.
  bool (*check)() = bufferhost::interrupt_check.load();
  return check != nullptr && check();
}

void mexEndInterrupted(void) {
  Call::current().fail_own("interrupted", "the call was interrupted");
}

bool mxIsDouble(const mxArray* array) { return array->is_double; }

bool mxIsSparse(const mxArray* array) { return array->sparse; }

bool mxIsComplex(const mxArray* array) { return array->im != nullptr; }

std::size_t mxGetNumberOfElements(const mxArray* array) { return array->count; }

bool mxIsNumeric(const mxArray* array) {
  return array->kind == bufferhost::Kind::Numeric;
}

bool mxIsLogical(const mxArray* array) {
  return array->kind == bufferhost::Kind::Logical;
}

bool mxIsChar(const mxArray* array) {
  return array->kind == bufferhost::Kind::Char;
}

const char* mxGetClassName(const mxArray* array) {
  return array->class_name.c_str();
}

bool mxIsStruct(const mxArray* array) { return array->is_struct; }

mxArray* mxCreateStructMatrix(int rows, int cols, int nfields,
                              const char** fieldnames) {
  Call& host_call = Call::current();
  if (rows < 0 || cols < 0 || nfields < 0) {
    host_call.fail_own("badDimension",
                       "a struct with a negative dimension or field count");
  }
  auto output = std::make_unique<bufferhost::Output>();
  output->kind = bufferhost::Output::Kind::Struct;
  output->rows = rows;
  output->cols = cols;
  auto array = std::make_unique<mxArray>();
  array->class_name = "struct";
  array->is_double = false;
  array->kind = bufferhost::Kind::Other;
  array->is_struct = true;
  array->rows = rows;
  array->cols = cols;
  array->dims = {rows, cols};
  array->count =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // Fields start out null and live on the array, not on its Output; take() copies the names and
  // collects the values at hand-over.
  for (int f = 0; f < nfields; ++f)
    array->fields.emplace_back(fieldnames[f], nullptr);
  array->created = std::move(output);
  return host_call.keep(std::move(array));
}

mxArray* mxGetField(const mxArray* array, int index, const char* fieldname) {
  // Structs here hold the fields of their first element only.
  if (!array->is_struct || index != 0) return nullptr;
  // With duplicate names the first one wins, here and in mxSetField. Null can mean an unknown name
  // or a field not yet set.
  for (const auto& [name, value] : array->fields) {
    if (name == fieldname) return value;
  }
  return nullptr;
}

void mxSetField(mxArray* array, int index, const char* fieldname,
                mxArray* value) {
  if (array->is_struct && index == 0) {
    for (auto& field : array->fields) {
      if (field.first == fieldname) {
        // Only the pointer is stored, so changes made to value afterwards still reach the caller,
        // and a replaced value is not freed here.
        field.second = value;
        return;
      }
    }
  }
  // Reached for an array that is not a struct, an index other than 0, or an unknown name.
  Call::current().fail_own("badField",
                           std::string("no field ") + fieldname + " to set");
}

mxArray* mxCreateString(const char* text) {
  auto output = std::make_unique<bufferhost::Output>();
  output->kind = bufferhost::Output::Kind::Text;
  output->text = text;
  output->rows = 1;
  output->cols = static_cast<int>(output->text.size());
  auto array = std::make_unique<mxArray>();
  array->class_name = "char";
  array->is_double = false;
  array->kind = bufferhost::Kind::Char;
  // The array has its own copy, so mxGetString reads created texts and input texts from the same
  // member. An empty text gives a 1 x 0 array.
  array->text = output->text;
  array->rows = 1;
  array->cols = output->cols;
  array->dims = {1, array->cols};
  array->count = output->text.size();
  array->created = std::move(output);
  return Call::current().keep(std::move(array));
}

int mxGetString(const mxArray* array, char* buffer, std::size_t length) {
  // An array of another class passes null in place of its text, leaving that case to copy_text.
  return earstage::hostcall::copy_text(
      array->kind == bufferhost::Kind::Char ? &array->text : nullptr, buffer,
      length);
}

}  // extern "C"
