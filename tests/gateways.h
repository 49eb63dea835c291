// Every module's gateway, linked into one test binary through the test host.
#ifndef EARSTAGE_TESTS_GATEWAYS_H
#define EARSTAGE_TESTS_GATEWAYS_H

#include <string>
#include <vector>

#include "hostapi/testhost.h"

namespace earstage::testing {

// The entry point of the module named `module`; aborts the test run for an
// unknown name.
testhost::Entry gateway(const std::string& module);

// Every module that the build knows, in the build's order.
const std::vector<std::string>& modules();

// Calls the module through the test host. With EARSTAGE_RECORD set, every
// call and its result also go to that log (tests/caselog.h).
testhost::Result call(const std::string& module, int nlhs,
                      const std::vector<testhost::Array>& inputs);

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_GATEWAYS_H
