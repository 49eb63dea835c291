// Every module's gateway, linked into one test binary through the test host.
#ifndef EARSTAGE_TESTS_SUPPORT_GATEWAYS_H
#define EARSTAGE_TESTS_SUPPORT_GATEWAYS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testhost.h"

namespace earstage::testing {

// The entry point of the module named `module`; aborts the test run for an
// unknown name.
testhost::Entry gateway(const std::string& module);

// Every module that the build knows, in the build's order.
const std::vector<std::string>& modules();

// Calls the module through the test host. With EARSTAGE_RECORD set, every
// call and its result also go to that log (tests/support/caselog.h).
testhost::Result call(const std::string& module, int nlhs,
                      const std::vector<testhost::Array>& inputs);

// A call that a module must refuse: the error identifier it must end in and a
// part of its message. `name` names the case in test names and failures.
struct Refusal {
  const char* name;
  const char* module;
  std::vector<testhost::Array> inputs;
  const char* id;
  const char* message_part;
};

inline void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

inline std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info) {
  return info.param.name;
}

// Calls the case's module with `nlhs` requested outputs and checks that the
// call ended in the case's error.
inline ::testing::AssertionResult Refuses(const Refusal& c, int nlhs = 1) {
  const testhost::Result r = call(c.module, nlhs, c.inputs);
  if (!r.failed) return ::testing::AssertionFailure() << "the call returned";
  if (r.error_id != c.id ||
      r.error_message.find(c.message_part) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "ended in " << r.error_id << ": " << r.error_message
           << "; expected " << c.id << " with \"" << c.message_part << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_SUPPORT_GATEWAYS_H
