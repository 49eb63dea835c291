// A host over plain buffers, for language bindings (the Python extension).
//
// The caller describes each input by its class, shape and planes, keeping the
// memory alive and unchanged for the call; the host never copies an input.
// Outputs are blocks allocated during the call and handed to the caller
// afterwards, who takes their ownership (`Plane` frees with `free`): zero-
// filled, or, from mxCreateUninitNumericMatrix, left for the module to write
// (large ones advised onto huge pages).
// Scratch blocks and outputs that no slot received are released when the
// call returns.
//
// The host functions called during a gateway run touch nothing but this
// host's own memory and a per-thread call record, so a binding may run the
// gateway without holding any interpreter lock, and several threads may call
// gateways at once.
#ifndef EARSTAGE_HOSTS_PYTHON_BUFFERHOST_H
#define EARSTAGE_HOSTS_PYTHON_BUFFERHOST_H

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gateway/mexapi.h"
#include "hosts/common/hostcall.h"

namespace earstage::bufferhost {

// What kind of value an input's class holds, for the scalar readings.
enum class Kind { Numeric, Logical, Char, Other };

struct InputField;

// One input as the caller holds it. Planes are column-major, element (i, j)
// at i + j * rows; a real double array has `im == nullptr`. Arrays of other
// classes carry no planes: the gateways refuse them before reading data.
struct Input {
  std::string class_name = "double";  // "double" is the class gateways accept
  Kind kind = Kind::Numeric;
  long long rows = 0;             // a dimension beyond int is reported as
  long long cols = 0;             // -1, which the gateways refuse
  std::vector<long long> higher;  // the dimensions after these two, if any
                                  // (mxGetN counts them into the columns)
  std::size_t count = 0;          // number of elements
  const double* re = nullptr;
  const double* im = nullptr;
  double first = 0.0;   // the first element as a double (the scalar reading)
  bool sparse = false;  // a sparse matrix: class and shape only, no planes
  std::string text;  // class "char": its characters, when the caller gives them
  std::vector<InputField>
      fields;  // class "struct" (1 x 1): its fields in order
};

struct InputField {
  std::string name;
  Input value;
};

// A block of doubles that the caller frees with `free`.
using Plane = earstage::hostcall::Block;

// A created array, handed over with its planes: a double array, or a struct
// with its fields (of one element), or a text.
struct Output {
  enum class Kind { Doubles, Struct, Text } kind = Kind::Doubles;
  int rows = 0;
  int cols = 0;
  Plane re;
  Plane im;  // null for a real array
  // A struct's fields in order; null for a field that was never set.
  std::vector<std::pair<std::string, std::unique_ptr<Output>>> fields;
  std::string text;
};

struct Result {
  // One element per slot the host gave room for; empty when the slot was
  // not set (or the call failed).
  std::vector<std::unique_ptr<Output>> outputs;
  std::string printed;  // every console text of the call, concatenated
  bool failed = false;
  std::string
      error_id;  // the gateway's identifier, or "bufferhost:outOfMemory"
  std::string error_message;
};

using Entry = void (*)(int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[]);

// Calls `entry` with `nlhs` requested outputs and the given inputs; the host
// gives room for max(nlhs, 1) outputs. The error call ends the gateway and is
// reported in the result; an interrupted call (see set_interrupt_check) as
// the error "bufferhost:interrupted".
Result call(Entry entry, int nlhs, const std::vector<Input>& inputs);

// The host's interrupt question (mexIsInterruptPending), asked on the
// calling thread between blocks of work: `check` answers it (null, the
// start: never interrupted). Set by the binding once, before any call.
void set_interrupt_check(bool (*check)());

}  // namespace earstage::bufferhost

#endif  // EARSTAGE_HOSTS_PYTHON_BUFFERHOST_H
