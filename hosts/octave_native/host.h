// The host interface (mexapi.h) implemented over GNU Octave's own values, so
// that a gateway built from the same source becomes a native Octave function
// (NAME.oct) instead of a MEX file.
//
// Why: Octave copies every array that a MEX function returns once more after
// the call. Here an output created with mxCreateDoubleMatrix is an Octave
// array from the start and is handed back as it is, and a real double input
// is read in place (its buffer shared, never written).
//
// What a gateway sees stays as in Octave's MEX layer: room for
// max(nargout, 1) outputs, the inputs as given, the same answers to the class
// queries, errors with the gateway's identifier and the message
// "NAME: <text>", console text on Octave's stdout, scratch memory released
// when the call returns. Complex arrays are converted between Octave's
// interleaved storage and the separate planes that the gateways use; a
// struct that a gateway makes (a stream module's state: its fields' arrays
// and a text) becomes an Octave struct when the call returns.
//
// The implementation's symbols stay inside each module (hidden, bound
// symbolically, not exported), so they never meet Octave's own MEX functions
// of the same names.
//
// Octave's headers declare names of their own called mxArray and
// mxComplexity, so this header and octave_native.cpp never include mexapi.h:
// they name the host's array by its struct, earstage_mxArray, which is the
// type that mexapi.h calls mxArray.
#ifndef EARSTAGE_HOSTS_OCTAVE_NATIVE_HOST_H
#define EARSTAGE_HOSTS_OCTAVE_NATIVE_HOST_H

#include <octave/oct.h>

#include <memory>

#include "kernels/pool.h"

struct earstage_mxArray;

namespace earstage::octave_native {

// An Octave array of rows x cols doubles over a block that is not zeroed
// first (Octave's own constructors zero every element), from operator new as
// the array that takes it over releases it, advised onto huge pages: whoever
// writes it first touches its pages, and few of them.
inline NDArray unzeroed_array(octave_idx_type rows, octave_idx_type cols) {
  const std::size_t n =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  double* block = std::allocator<double>().allocate(n);
  earstage::advise_huge_pages(block, n * sizeof(double));
  return NDArray(Array<double>(block, dim_vector(rows, cols)));
}

// A gateway's entry point, as mexapi.h declares mexFunction.
using Entry = void (*)(int nlhs, earstage_mxArray* plhs[], int nrhs,
                       const earstage_mxArray* prhs[]);

// Calls a gateway as Octave's MEX layer would and returns the outputs that it
// placed in its slots. `module` names the function in error messages.
octave_value_list call(const char* module, Entry entry,
                       const octave_value_list& args, int nargout);

}  // namespace earstage::octave_native

#endif  // EARSTAGE_HOSTS_OCTAVE_NATIVE_HOST_H
