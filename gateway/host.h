// The host interface for a gateway: a real host's own header when the build
// targets one, our declaration otherwise. Gateways include this and nothing
// else of the host, so the same source builds for every host.
#ifndef EARSTAGE_GATEWAY_HOST_H
#define EARSTAGE_GATEWAY_HOST_H

#include "gateway/entry.h"

// A host that calls the gateway by the module's name (gateway/entry.h).
#if defined(EARSTAGE_MODULE)
#define mexFunction EARSTAGE_GATEWAY_ENTRY(EARSTAGE_MODULE)
#endif

#if defined(EARSTAGE_HOST_MEX_H)
#include <mex.h>
#else
#include "gateway/mexapi.h"
#endif

#endif  // EARSTAGE_GATEWAY_HOST_H
