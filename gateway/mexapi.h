// The host's external-function interface, declared as the modules use it.
//
// This is our own declaration of the entry point and the host operations that
// the gateways call. The test host (testhost.cpp) implements it for C++ tests
// and fuzzers; a build against a real host's own header (GNU Octave's mex.h)
// does not include this file at all (see host.h).
//
// Counts are `int`, as the host interface gives them; the gateway helpers
// narrow whatever a host returns through one range check (gateway.h).
#ifndef EARSTAGE_GATEWAY_MEXAPI_H
#define EARSTAGE_GATEWAY_MEXAPI_H

#include <cstddef>

extern "C" {

// An array owned by the host; modules only ever hold pointers to it.
typedef struct earstage_mxArray mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

// The class of a numeric array; the modules create double arrays only.
typedef enum { mxDOUBLE_CLASS = 6 } mxClassID;

// The module's single export. Output k goes into plhs[k - 1]; input k is
// prhs[k - 1]. The host gives room for max(nlhs, 1) outputs.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Real plane: doubles, column-major, element (i, j) at i + j * rows.
double* mxGetPr(const mxArray* array);
// Imaginary plane of a complex array, same shape and order; NULL when real.
double* mxGetPi(const mxArray* array);
int mxGetM(const mxArray* array);
// Every dimension after the first, as one count.
int mxGetN(const mxArray* array);
// The number of dimensions (at least 2) and the dimensions themselves, rows
// first; an array of more than two dimensions is one that mxGetM and mxGetN
// describe as rows x (the product of all the others).
int mxGetNumberOfDimensions(const mxArray* array);
const int* mxGetDimensions(const mxArray* array);
// The first real element, as a double.
double mxGetScalar(const mxArray* array);
// A new rows x cols double array, every element 0 (both planes when complex).
mxArray* mxCreateDoubleMatrix(int rows, int cols, mxComplexity complexity);
// A new rows x cols array whose elements are left as they are, for a module
// that writes every one; the hosts of our own make real double arrays only.
// Not among a legacy host's operations (EARSTAGE_HOST_LEGACY).
mxArray* mxCreateUninitNumericMatrix(std::size_t rows, std::size_t cols,
                                     mxClassID class_id,
                                     mxComplexity complexity);
// A zero-filled block of n * size bytes, released by the host when the call
// returns.
void* mxCalloc(std::size_t n, std::size_t size);
// Text on the host's console.
int mexPrintf(const char* format, ...);

// Used by the gateway helpers' input checks.
// Ends the call with an error; never returns to the module.
void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
bool mxIsDouble(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsComplex(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
const char* mxGetClassName(const mxArray* array);
// Used by the scalar check: a scalar input must be a number of some class.
bool mxIsNumeric(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsChar(const mxArray* array);

// The hosts of our own only, not a legacy host's (EARSTAGE_HOST_LEGACY) nor a
// real host's: whether the user has asked the host to interrupt the running
// call (Ctrl-C), asked between blocks of work on the thread that called the
// gateway; and the end of a call so interrupted, which returns nothing and
// never returns to the module.
bool mexIsInterruptPending(void);
void mexEndInterrupted(void);

// Structs and texts, used by the stream modules' state (gateway/stream.h);
// the hosts that build no stream module (the Windows DLLs) leave them out.
bool mxIsStruct(const mxArray* array);
// A new rows x cols struct array with the given fields, each empty (null).
mxArray* mxCreateStructMatrix(int rows, int cols, int nfields,
                              const char** fieldnames);
// Field `fieldname` of element `index` of a struct array; null when the
// struct has no such field (or the field holds nothing).
mxArray* mxGetField(const mxArray* array, int index, const char* fieldname);
// Sets a field of element `index` that the struct has to `value`, a created
// array, which the struct owns from then on.
void mxSetField(mxArray* array, int index, const char* fieldname,
                mxArray* value);
// A new 1 x n char array of the text `text`.
mxArray* mxCreateString(const char* text);
// Copies a char array's text, column by column, into `buffer` (room for
// `length` bytes, the terminating null included); returns 0, or 1 when the
// array holds no text or the text does not fit (then it is cut short).
int mxGetString(const mxArray* array, char* buffer, std::size_t length);

}  // extern "C"

#endif  // EARSTAGE_GATEWAY_MEXAPI_H
