#include "tests/support/gateways.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "gateway/entry.h"
#include "tests/support/caselog.h"

// The build compiles every gateway for the test host with its entry point
// named after its module (gateway/entry.h), and lists the modules in
// gateway_list.inc as EARSTAGE_GATEWAY(module) lines.
#define EARSTAGE_GATEWAY(name) EARSTAGE_DECLARE_GATEWAY(name)
#include "gateway_list.inc"
#undef EARSTAGE_GATEWAY

namespace earstage::testing {
namespace {

const std::vector<std::pair<std::string, testhost::Entry>>& table() {
  static const std::vector<std::pair<std::string, testhost::Entry>> entries = {
#define EARSTAGE_GATEWAY(name) {#name, &EARSTAGE_GATEWAY_ENTRY(name)},
#include "gateway_list.inc"
#undef EARSTAGE_GATEWAY
  };
  return entries;
}

}  // namespace

testhost::Entry gateway(const std::string& module) {
  for (const auto& [name, entry] : table()) {
    if (name == module) return entry;
  }
  std::fprintf(stderr, "no gateway named %s\n", module.c_str());
  std::abort();
}

testhost::Result call(const std::string& module, int nlhs,
                      const std::vector<testhost::Array>& inputs) {
  testhost::Result result = testhost::call(gateway(module), nlhs, inputs);
  caselog::record(module, nlhs, inputs, result);
  return result;
}

const std::vector<std::string>& modules() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& entry : table()) out.push_back(entry.first);
    return out;
  }();
  return names;
}

}  // namespace earstage::testing
