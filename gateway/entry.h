// The name of a gateway's entry point in a host that holds several gateways
// in one binary (the test host, the Python extension) or calls a gateway from
// an entry of its own (the native Octave functions). Such a host compiles
// each gateway with EARSTAGE_MODULE=NAME, and its mexFunction becomes
// EARSTAGE_GATEWAY_ENTRY(NAME) (gateway/host.h); a host built for a real MEX
// host leaves EARSTAGE_MODULE undefined and the entry is mexFunction.
//
// Only macros and a forward declaration, so that a host whose own headers
// name their types mxArray (Octave's) can include it.
#ifndef EARSTAGE_GATEWAY_ENTRY_H
#define EARSTAGE_GATEWAY_ENTRY_H

struct earstage_mxArray;

#define EARSTAGE_GATEWAY_ENTRY_OF(name) earstage_gateway_##name
#define EARSTAGE_GATEWAY_ENTRY(name) EARSTAGE_GATEWAY_ENTRY_OF(name)

// Declares the renamed entry point of the gateway of module `name`.
#define EARSTAGE_DECLARE_GATEWAY(name)              \
  extern "C" void EARSTAGE_GATEWAY_ENTRY(name)(     \
      int nlhs, earstage_mxArray* plhs[], int nrhs, \
      const earstage_mxArray* prhs[]);

#endif  // EARSTAGE_GATEWAY_ENTRY_H
