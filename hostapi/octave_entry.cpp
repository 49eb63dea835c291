// The native Octave function of one module. The build compiles this file once
// per module with EARSTAGE_MODULE=NAME, beside the module's gateway compiled
// with its entry point renamed to earstage_gateway_NAME.
#include "hostapi/octave_native.h"

#ifndef EARSTAGE_MODULE
#error "EARSTAGE_MODULE names the module this entry calls"
#endif

#define EARSTAGE_JOIN2(a, b) a##b
#define EARSTAGE_JOIN(a, b) EARSTAGE_JOIN2(a, b)
#define EARSTAGE_TEXT2(a) #a
#define EARSTAGE_TEXT(a) EARSTAGE_TEXT2(a)
#define EARSTAGE_GATEWAY_ENTRY EARSTAGE_JOIN(earstage_gateway_, EARSTAGE_MODULE)

extern "C" void EARSTAGE_GATEWAY_ENTRY(int nlhs, earstage_mxArray* plhs[],
                                       int nrhs, const earstage_mxArray* prhs[]);

// The installer G<name> that Octave looks up is the module's one export; the
// build compiles everything hidden and Octave's own export macro may be empty.
#pragma GCC visibility push(default)
DEFUN_DLD(EARSTAGE_MODULE, args, nargout,
          EARSTAGE_TEXT(EARSTAGE_MODULE) ": a stage of the earstage auditory "
          "model, native Octave build (see the earstage README).")
{
  return earstage::octave_native::call(EARSTAGE_TEXT(EARSTAGE_MODULE),
                                       &EARSTAGE_GATEWAY_ENTRY, args, nargout);
}
#pragma GCC visibility pop
