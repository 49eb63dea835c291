// A small host of our own, for running gateways without a real host: C++
// tests, sanitizers and fuzzers.
//
// A test builds its inputs as `Array` values and hands them to `call`, which
// turns them into host arrays, calls the gateway's entry point and gives back
// what a real host's caller would see: the outputs in their slots, the console
// text, or the error that ended the call. Every block the call asks for
// (arrays, scratch, the slot array itself) is a separate allocation of its
// exact size, released when the call returns, so a read or write outside one
// is visible to AddressSanitizer.
#ifndef EARSTAGE_TESTS_SUPPORT_TESTHOST_H
#define EARSTAGE_TESTS_SUPPORT_TESTHOST_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/mexapi.h"

namespace earstage::testhost {

enum class ClassId {
  Double,
  Single,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Logical,
  Char,
  Cell,
  Struct,
};

struct Field;

// An array as a test writes it or reads it back: column-major planes.
struct Array {
  ClassId class_id = ClassId::Double;
  int rows = 0;
  int cols = 0;
  std::vector<int>
      higher;  // the dimensions after the second; none for a matrix
  bool complex = false;
  bool sparse = false;
  std::vector<double> re;     // double class: count() values
  std::vector<double> im;     // complex double: count() values
  std::string text;           // char class: its characters in storage order
                              // (zeros beyond them)
  std::vector<Field> fields;  // struct class: the fields of its one element

  std::size_t count() const {
    std::size_t n =
        static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (int d : higher) n *= static_cast<std::size_t>(d);
    return n;
  }
  // Element (i, j) of the real plane.
  double at(int i, int j = 0) const {
    return re[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows];
  }
  // The struct's field `name`; a test fails loudly when there is none.
  const Array& field(const std::string& name) const;
  Array& field(const std::string& name);
};

struct Field {
  std::string name;
  Array value;
};

// Builders. `values` are in column-major order and must fill the shape.
Array matrix(int rows, int cols, std::vector<double> values);
// An array of any number of dimensions (at least two), rows first.
Array nd_array(std::vector<int> dims, std::vector<double> values);
Array zeros(int rows, int cols);
Array column(std::vector<double> values);
Array row(std::vector<double> values);
Array scalar(double value);
Array complex_matrix(int rows, int cols, std::vector<double> re,
                     std::vector<double> im);
// A zero-filled array of a class other than double (or a sparse double one).
Array of_class(ClassId class_id, int rows, int cols);
Array sparse(int rows, int cols);
// A 1 x n char array, and a 1 x 1 struct of these fields.
Array text(const std::string& characters);
Array structure(std::vector<Field> fields);

using Entry = void (*)(int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[]);

// The bits of an element that nobody wrote: a signalling NaN that no
// arithmetic makes.
inline constexpr std::uint64_t kUnwritten = 0x7FF4DEADBEEF0001ULL;

// The host's interrupt question (mexIsInterruptPending) answers yes from its
// `question`-th asking on (1: the first) until set_interrupt(0), and no
// before; 0 never interrupts. A call so interrupted ends in the error
// "testhost:interrupted". Returns how often the question was asked since the
// last set_interrupt.
void set_interrupt(long question);
long interrupt_questions();

struct Result {
  // One element per slot the host gave room for: max(nlhs, 1).
  std::vector<std::optional<Array>> outputs;
  std::string printed;
  bool failed = false;
  std::string error_id;
  std::string error_message;

  // Output k (from 1); a test fails loudly when the slot is empty.
  const Array& out(int k) const;
};

// Calls `entry` with `nlhs` requested outputs and the given inputs. A host
// error raised by the gateway ends the call and is reported in the result. A
// gateway that writes into one of its inputs fails the call with the id
// "testhost:inputModified". An array made by mxCreateUninitNumericMatrix
// holds kUnwritten in every element; a call that returns with one of them
// left anywhere in such an array fails with "testhost:outputUnwritten".
Result call(Entry entry, int nlhs, const std::vector<Array>& inputs);

// A host error (the gateway's error call, or a host operation that refuses its
// arguments) first goes to this hook, when one is set, with the identifier and
// the formatted message; if the hook returns, the error unwinds to `call` as a
// C++ exception. A host whose modules cannot pass an exception through their
// own frames (a DLL with its own runtime) leaves the module from the hook and
// raises the error again on its own side of the boundary.
using ErrorExit = void (*)(const char* id, const char* message);
void set_error_exit(ErrorExit exit);

}  // namespace earstage::testhost

#endif  // EARSTAGE_TESTS_SUPPORT_TESTHOST_H
