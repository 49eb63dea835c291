// Every module's gateway, linked into one test binary through the test host.
#ifndef EARSTAGE_TESTS_GATEWAYS_H
#define EARSTAGE_TESTS_GATEWAYS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/testhost.h"

namespace earstage::testing {

// The entry point of the module named `module`; aborts the test run for an
// unknown name.
testhost::Entry gateway(const std::string& module);

// Every module that the build knows, in the build's order.
const std::vector<std::string>& modules();

inline testhost::Result call(const std::string& module, int nlhs,
                             const std::vector<testhost::Array>& inputs) {
  return testhost::call(gateway(module), nlhs, inputs);
}

// A call that a module must refuse: the inputs, the error identifier and a
// part of its message; `name` names the case in a parameterised test.
struct Refusal {
  const char* name;
  std::vector<testhost::Array> inputs;
  const char* id;
  const char* message_part;
};

inline std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info) {
  return info.param.name;
}

// Whether calling `module` with the case's inputs ends in its error.
inline ::testing::AssertionResult Refuses(const std::string& module, int nlhs,
                                          const Refusal& c) {
  testhost::Result r = call(module, nlhs, c.inputs);
  if (!r.failed) return ::testing::AssertionFailure() << "the call returned";
  if (r.error_id != c.id || r.error_message.find(c.message_part) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "expected " << c.id << " with \"" << c.message_part << "\", got "
           << r.error_id << ": " << r.error_message;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_GATEWAYS_H
