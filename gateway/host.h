// The host interface for a gateway: a real host's own header when the build
// targets one, our declaration otherwise. Gateways include this and nothing
// else of the host, so the same source builds for every host.
#ifndef EARSTAGE_GATEWAY_HOST_H
#define EARSTAGE_GATEWAY_HOST_H

#if defined(EARSTAGE_HOST_MEX_H)
#include <mex.h>
#else
#include "gateway/mexapi.h"
#endif

#endif  // EARSTAGE_GATEWAY_HOST_H
