/*
 * Stands between a host's call and a kernel: it checks the inputs, hands out plain pointers and
 * sizes, creates the outputs and turns refusals into host errors. Matrix and signal inputs pass
 * through real_matrix, which has class, sparsity and shape checked before it takes a data pointer.
 * Input numbers index prhs_ directly, so require_inputs must already have covered them. Outputs
 * that start unzeroed are remembered, so that a later refusal can still return zeros.
 */
#include "gateway/gateway.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "gateway/number.h"
#include "kernels/ihcpool.h"

namespace earstage {
namespace {

// A host reports a dimension as int (the original interface) or as size_t
// (current hosts); the kernels count in int, so wider values are refused.
template <typename Count>
bool fits_int(Count value) {
  if constexpr (std::is_signed_v<Count>) {
    return value >= 0 && value <= INT_MAX;
  } else {
    // INT_MAX is made unsigned so that both sides of the comparison are: 2147483647 passes and
    // 2147483648 is refused.
    return value <= static_cast<std::make_unsigned_t<int>>(INT_MAX);
  }
}

}  // namespace

void Gateway::fail(const char* id, const char* format, ...) const {
  char identifier[128];
  // Longer texts are cut to fit, at 127 characters for the identifier and 511 for the message.
  std::snprintf(identifier, sizeof identifier, "%s:%s", module_, id);
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The message is already formatted, so it goes through "%s"; a percent sign in it would
  // otherwise start a new conversion.
  mexErrMsgIdAndTxt(identifier, "%s", message);
  // The host never returns from its error call.
  __builtin_unreachable();
}

void Gateway::require_inputs(int count) const {
  if (nrhs_ < count) {
    fail("notEnoughInputs", "needs %d input%s; got %d", count,
         count == 1 ? "" : "s", nrhs_);
  }
}

const mxArray* Gateway::dense_double(int k) const {
  const mxArray* array = prhs_[k - 1];
  if (!mxIsDouble(array)) {
    fail("inputNotDouble", "input %d must be a double array, not %s", k,
         mxGetClassName(array));
  }
  // A sparse double array passes the class test, but its data block holds just the stored
  // elements, so a kernel reading rows x cols values would run past it.
  if (mxIsSparse(array)) {
    fail("inputSparse", "input %d must be a full array, not sparse", k);
  }
  require_matrix(k, array);
  return array;
}

void Gateway::require_matrix(int k, const mxArray* array) const {
  // A host describes an array of more than two dimensions to mxGetM and
  // mxGetN as rows x (all further elements), which a kernel would read as
  // other channels or coefficients than the caller meant.
  const auto ndims = mxGetNumberOfDimensions(array);
  const auto* dims = mxGetDimensions(array);
  // Trailing dimensions of 1 are dropped: 5 x 3 x 1 x 1 ends with used = 2 and passes, while 5 x 3
  // x 1 x 2 keeps all four and is refused as "5x3x1x2".
  auto used = ndims;
  while (used > 2 && dims[used - 1] == 1) --used;
  if (used <= 2) return;
  char shape[256];
  std::size_t at = 0;
  for (decltype(used) i = 0; i < used && at < sizeof shape; ++i) {
    const int n =
        std::snprintf(shape + at, sizeof shape - at, "%s%lld",
                      i == 0 ? "" : "x", static_cast<long long>(dims[i]));
    if (n < 0) break;
    // snprintf returns the length it needed, not what it wrote, so `at` can pass the end of the
    // buffer; the loop condition then stops before the remaining size would wrap.
    at += static_cast<std::size_t>(n);
  }
  fail("inputNotMatrix", "input %d is %s; it must be a matrix (rows x columns)",
       k, shape);
}

RealMatrix Gateway::real_matrix(int k) const {
  const mxArray* array = dense_double(k);
  auto rows = mxGetM(array);
  auto cols = mxGetN(array);
  // Tested in the host's own type, because the casts to int below could change a wider value.
  if (!fits_int(rows) || !fits_int(cols)) {
    fail("inputTooLarge", "input %d has more than %d rows or columns", k,
         INT_MAX);
  }
  return {mxGetPr(array), static_cast<int>(rows), static_cast<int>(cols)};
}

ComplexMatrix Gateway::complex_matrix(int k) const {
  RealMatrix real = real_matrix(k);
  // Widened before multiplying: 50000 x 50000 is 2500000000, which overflows an int.
  std::size_t count =
      static_cast<std::size_t>(real.rows) * static_cast<std::size_t>(real.cols);
  const double* im = mxGetPi(prhs_[k - 1]);
  if (im == nullptr) {
    // Hosts store a complex array with no imaginary part as a real one.
    im = static_cast<const double*>(
        mxCalloc(sizeof(double), count == 0 ? 1 : count));
  }
  return {real.data, im, real.rows, real.cols, count};
}

SignalVector Gateway::signal_vector(int k) const {
  RealMatrix m = real_matrix(k);
  // A 3 x 5 matrix gives length 5, read in storage order: the three samples of column 1, then two
  // of column 2.
  int length = m.cols == 1 ? m.rows : m.cols;
  if (m.rows == 0) length = 0;
  return {m.data, length};
}

// Bypasses dense_double, as mxGetScalar converts the other numeric classes itself.
double Gateway::scalar(int k) const {
  const mxArray* array = prhs_[k - 1];
  if (!mxIsNumeric(array) && !mxIsLogical(array) && !mxIsChar(array)) {
    fail("inputNotNumeric", "input %d must be a number, not %s", k,
         mxGetClassName(array));
  }
  if (mxGetNumberOfElements(array) == 0) {
    fail("inputEmpty", "input %d is empty; it must hold a number", k);
  }
  return mxGetScalar(array);
}

std::size_t Gateway::element_count(int k) const {
  return mxGetNumberOfElements(prhs_[k - 1]);
}

void Gateway::place(int k, mxArray* array) const {
  // The host gives room for max(nlhs, 1) outputs.
  if (k == 1 || k <= nlhs_) plhs_[k - 1] = array;
}

double* Gateway::real_output(int k, int rows, int cols) const {
  mxArray* array = mxCreateDoubleMatrix(rows, cols, mxREAL);
  place(k, array);
  return mxGetPr(array);
}

ComplexOutput Gateway::complex_output(int k, int rows, int cols) const {
  mxArray* array = mxCreateDoubleMatrix(rows, cols, mxCOMPLEX);
  place(k, array);
  return {mxGetPr(array), mxGetPi(array)};
}

double* Gateway::written_output(int k, int rows, int cols) {
#if defined(EARSTAGE_HOST_LEGACY)
  return real_output(k, rows, cols);
#else
  // Falls back to a zeroed output when it needs no record or can have none: after a refusal, or
  // once the list is full. Negative sizes also go that way, since the cast to size_t would make
  // them huge.
  if (refused_ || written_outputs_ == kMostWritten || rows < 0 || cols < 0) {
    return real_output(k, rows, cols);
  }
  mxArray* array = mxCreateUninitNumericMatrix(static_cast<std::size_t>(rows),
                                               static_cast<std::size_t>(cols),
                                               mxDOUBLE_CLASS, mxREAL);
  place(k, array);
  double* data = mxGetPr(array);
  // Recorded even when place found no slot for it; the array still exists until the call returns.
  written_[written_outputs_] = data;
  written_count_[written_outputs_] =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  ++written_outputs_;
  return data;
#endif
}

void Gateway::clear_written() {
  for (int i = 0; i < written_outputs_; ++i) {
    std::fill(written_[i], written_[i] + written_count_[i], 0.0);
  }
  written_outputs_ = 0;
}

Work Gateway::work() const {
  Work work;
#if !defined(EARSTAGE_HOST_LEGACY) && !defined(EARSTAGE_HOST_MEX_H)
  // In the other builds the callback keeps its default.
  work.interrupted = [] { return mexIsInterruptPending(); };
#endif
  return work;
}

// Must follow the kernel that ran with work(). Where no interrupt callback is set, `finished` has
// to be true, because false would run into the unreachable mark.
void Gateway::finish(bool finished) const {
  if (finished) return;
#if !defined(EARSTAGE_HOST_LEGACY) && !defined(EARSTAGE_HOST_MEX_H)
  mexEndInterrupted();
#endif
  // Only a host that interrupts stops a kernel.
  __builtin_unreachable();
}

double* Gateway::scratch(int count) const {
  // A count of zero or less still gets one element.
  std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 1;
  return static_cast<double*>(mxCalloc(sizeof(double), n));
}

void Gateway::print(const char* text) const { mexPrintf("%s", text); }

void Gateway::require_sample_rate(double fs, double lowest,
                                  const char* reason) const {
  // Comes before the comparison with `lowest`, which is false for a NaN on either side: a NaN rate
  // would slip through there, and a NaN limit refuses no finite rate.
  if (!std::isfinite(fs)) {
    if (std::isnan(lowest)) {
      fail("sampleRateTooLow",
           "the sample rate %s Hz is not a finite number; give the signal's "
           "sample rate in hertz",
           NumberText(fs).text);
    }
    fail("sampleRateTooLow",
         "the sample rate %s Hz is not a finite number; give the signal's "
         "sample rate in hertz, at least %s Hz, the lowest at which %s",
         NumberText(fs).text, NumberText(lowest).text, reason);
  }
  if (fs < lowest) {
    fail("sampleRateTooLow", "%s",
         rate_below_lowest(NumberText(fs).text, NumberText(lowest).text, reason)
             .c_str());
  }
}

bool Gateway::more_channels_than_samples(const RealMatrix& signal,
                                         const char* message) {
  if (signal.cols <= signal.rows) return false;
  print(message);
  // The flag makes outputs created from now on start as zeros, and clear_written zeroes those
  // already made. On true the caller must return without running its kernel.
  refused_ = true;
  clear_written();
  return true;
}

}  // namespace earstage
