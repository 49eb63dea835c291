// The chores that every gateway shares: counting inputs, reading an input as
// the array kind a module expects (with the class, sparsity and size checks
// that keep the kernels inside the host's arrays), creating outputs and
// placing them into their slots, scratch memory, console text and errors.
//
// Inputs and outputs are numbered from 1, as in the modules' documentation.
// Every error carries the identifier "<module>:<what>".
#ifndef EARSTAGE_GATEWAY_GATEWAY_H
#define EARSTAGE_GATEWAY_GATEWAY_H

#include <cstddef>
#include <cstdio>

#include "gateway/host.h"
#include "kernels/pool.h"

// The formats of fail() are C99's. On Windows, GCC's `printf` archetype
// means the system library's older dialect, while the build formats with the
// toolchain's own C99 functions.
#if defined(__MINGW_PRINTF_FORMAT)
#define EARSTAGE_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define EARSTAGE_PRINTF_FORMAT printf
#endif

namespace earstage {

struct StateArrays;  // kernels/state.h
struct StateSchema;  // gateway/stream.h

// The real plane of a dense double array and its shape.
struct RealMatrix {
  const double* data;
  int rows;
  int cols;
};

// Both planes of a dense double array; a real array's imaginary plane is a
// block of zeros of the same size, so `im` is never null.
struct ComplexMatrix {
  const double* re;
  const double* im;
  int rows;
  int cols;
  std::size_t count;  // rows * cols
};

// One channel of samples, read from an array in storage order.
struct SignalVector {
  const double* data;
  int length;
};

struct ComplexOutput {
  double* re;
  double* im;
};

// One call of a module's mexFunction.
class Gateway {
 public:
  Gateway(const char* module, int nlhs, mxArray* plhs[], int nrhs,
          const mxArray* prhs[])
      : module_(module), nlhs_(nlhs), plhs_(plhs), nrhs_(nrhs), prhs_(prhs) {}

  // Ends the call with the error "<module>:<id>"; the message is formatted as
  // printf does. Never returns.
  [[noreturn]] void fail(const char* id, const char* format, ...) const
      __attribute__((format(EARSTAGE_PRINTF_FORMAT, 3, 4)));

  int input_count() const { return nrhs_; }

  // Refuses a call with fewer than `count` inputs.
  void require_inputs(int count) const;

  // Input k as a dense double matrix; refuses other classes, sparse arrays and
  // arrays of more than two dimensions (trailing singleton dimensions do not
  // count: an array of rows x cols x 1 is a rows x cols matrix).
  RealMatrix real_matrix(int k) const;

  // Input k as a dense double matrix with both planes (the same checks).
  ComplexMatrix complex_matrix(int k) const;

  // Input k as a Signal vector: its length is its column count, or its row
  // count when it has exactly one column, and never more than the array
  // holds (an array with no rows holds no sample, whatever its columns).
  SignalVector signal_vector(int k) const;

  // Input k read as a scalar (its first real element, converted from any
  // numeric, logical or char class). Refuses an input that has no first
  // element, or is not a number at all (cell, struct, function handle):
  // hosts either end such a read with an error of their own or return a
  // value that means nothing.
  double scalar(int k) const;

  // Number of elements of input k.
  std::size_t element_count(int k) const;

  // Creates output k as a zero-filled rows x cols array and places it into
  // slot k - 1 when the host gave room for that slot (it always gives room for
  // one). An output without a slot is still created, so the kernel can write
  // it; the host reclaims it when the call returns. Returns its data.
  double* real_output(int k, int rows, int cols) const;
  ComplexOutput complex_output(int k, int rows, int cols) const;

  // Creates output k as real_output does, for a kernel that writes every one
  // of its elements: where the host can, they are not zeroed first, so that
  // the thread that computes a column is the first to touch its memory. Once
  // more_channels_than_samples has refused the call, before or after, the
  // output is zero-filled as real_output's, for no kernel writes it then.
  double* written_output(int k, int rows, int cols);

  // How the kernel runs: on the calling thread's count of threads, stopped
  // by the host's interrupt where the host can ask for one.
  Work work() const;

  // Ends the call as the host ends an interrupted one (it returns nothing)
  // when `finished` is false, the kernel having been stopped by work()'s
  // interrupt.
  void finish(bool finished) const;

  // A zero-filled block of `count` doubles that lives until the call returns.
  double* scratch(int count) const;

  // Prints `text` as it stands on the host's console.
  void print(const char* text) const;

  // Refuses a sample rate `fs` that is not a finite number, or is below
  // `lowest` hertz, the lowest rate at which `reason` (for instance "the
  // transmitter step stays in range"); a NaN `lowest` sets no limit. The
  // identifier is "<module>:sampleRateTooLow" either way.
  void require_sample_rate(double fs, double lowest, const char* reason) const;

  // The matrix modules' one check: a signal with more columns than rows
  // prints `message` (no line break) and the gateway returns, leaving its
  // outputs zero-filled. A square matrix passes.
  bool more_channels_than_samples(
      const RealMatrix& signal,
      const char* message = "More channels than samples?");

  // The stream modules' state, a struct (gateway/stream.h; defined in
  // gateway/stream.cpp, which only the hosts of the stream modules link).
  // Creates output k as a state of `schema`, its per-channel fields zero, and
  // returns those fields for the kernel to start or fill.
  StateArrays state_output(int k, const StateSchema& schema) const;
  // Reads input k as a state of `schema` into `state`, every check first
  // (refused with "<module>:stateMismatch"); false, reading nothing, when
  // there is no input k or it is [] (then the caller starts the state).
  bool read_state(int k, const StateSchema& schema,
                  const StateArrays& state) const;

 private:
  const mxArray* dense_double(int k) const;
  void require_matrix(int k, const mxArray* array) const;
  void place(int k, mxArray* array) const;

  // Zero-fills the outputs made by written_output.
  void clear_written();

  const char* module_;
  // The outputs that written_output made and did not zero: their data and
  // element counts.
  static constexpr int kMostWritten = 4;
  double* written_[kMostWritten] = {};
  std::size_t written_count_[kMostWritten] = {};
  int written_outputs_ = 0;
  bool refused_ = false;
  int nlhs_;
  mxArray** plhs_;
  int nrhs_;
  const mxArray** prhs_;
};

}  // namespace earstage

#endif  // EARSTAGE_GATEWAY_GATEWAY_H
