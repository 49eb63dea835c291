// Every module's gateway, linked into one test binary through the test host,
// and the module table (modules.txt) as the build read it. A gateway test
// includes this header alone: it brings the test host, the fixtures of
// testing.h and GoogleTest.
#ifndef EARSTAGE_TESTS_SUPPORT_GATEWAYS_H
#define EARSTAGE_TESTS_SUPPORT_GATEWAYS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testhost.h"
#include "tests/support/testing.h"

namespace earstage::testing {

using testhost::Array;
using testhost::ClassId;

// One input of a module as the table declares it: its name, how the gateway
// reads it (matrix, vector, complex, scalar, rate), and whether it is read
// only when given.
struct TableInput {
  std::string name;
  std::string type;
  bool optional = false;
};

// A module's line of the table.
struct TableModule {
  std::string name;
  std::string kind;
  std::vector<TableInput> inputs;
  std::vector<std::string> outputs;

  // The inputs that every call needs: those before the first optional one.
  int required() const;
};

// Every module of the table, in its order; `table_module` aborts the test run
// for an unknown name.
const std::vector<TableModule>& table();
const TableModule& table_module(const std::string& module);

// The entry point of the module named `module`; aborts the test run for an
// unknown name.
testhost::Entry gateway(const std::string& module);

// Every module that the build knows, in the build's order.
const std::vector<std::string>& modules();

// Calls the module through the test host. With EARSTAGE_RECORD set, every
// call and its result also go to that log (tests/support/caselog.h), which
// the other hosts' tests replay.
testhost::Result call(const std::string& module, int nlhs,
                      const std::vector<testhost::Array>& inputs);

}  // namespace earstage::testing

#endif  // EARSTAGE_TESTS_SUPPORT_GATEWAYS_H
