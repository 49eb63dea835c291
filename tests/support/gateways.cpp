/*
 * Links module names to entry points and to their parsed table rows, and runs calls through the
 * test host. Two generated lists feed it: the gateway list is expanded once to declare the entries
 * and again to fill the name-to-entry list, while the module table is parsed row by row. A call
 * looks up the entry, runs it and then hands the inputs and result to the case log.
 */
#include "tests/support/gateways.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "gateway/entry.h"
#include "tests/support/caselog.h"

// The build compiles every gateway for the test host with its entry point
// named after its module (gateway/entry.h), lists the modules in
// gateway_list.inc as EARSTAGE_GATEWAY(module) lines and writes the table
// into module_table.inc as EARSTAGE_MODULE_ROW(name, kind, inputs, outputs).
#define EARSTAGE_GATEWAY(name) EARSTAGE_DECLARE_GATEWAY(name)
#include "gateway_list.inc"
#undef EARSTAGE_GATEWAY

namespace earstage::testing {
namespace {

const std::vector<std::pair<std::string, testhost::Entry>>& entries() {
  // Built on first use, so it can also be called while other static objects are being initialised.
  static const std::vector<std::pair<std::string, testhost::Entry>> list = {
#define EARSTAGE_GATEWAY(name) {#name, &EARSTAGE_GATEWAY_ENTRY(name)},
#include "gateway_list.inc"
#undef EARSTAGE_GATEWAY
  };
  return list;
}

// Empty text gives no items, and a comma at the end adds none.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

TableModule parse(const char* name, const char* kind, const char* inputs,
                  const char* outputs) {
  TableModule m{name, kind, {}, split(outputs)};
  for (std::string item : split(std::string(inputs) == "-" ? "" : inputs)) {
    TableInput in;
    // For example, "[fs:rate]" is optional with name "fs" and type "rate", while "x:matrix" is
    // required. The brackets come off before the colon is looked for, or they would end up in the
    // name and type.
    in.optional = item.size() > 1 && item.front() == '[' && item.back() == ']';
    if (in.optional) item = item.substr(1, item.size() - 2);
    const std::size_t colon = item.find(':');
    in.name = item.substr(0, colon);
    in.type = item.substr(colon + 1);
    m.inputs.push_back(in);
  }
  return m;
}

// Being noreturn lets the lookups end in this call without a return value.
[[noreturn]] void unknown(const std::string& module) {
  std::fprintf(stderr, "no module named %s\n", module.c_str());
  std::abort();
}

}  // namespace

// Stops at the first optional input, so a required one after it is not counted: a, [b], c gives 1.
int TableModule::required() const {
  int n = 0;
  while (n < static_cast<int>(inputs.size()) && !inputs[n].optional) ++n;
  return n;
}

const std::vector<TableModule>& table() {
  static const std::vector<TableModule> rows = {
#define EARSTAGE_MODULE_ROW(name, kind, inputs, outputs) \
  parse(name, kind, inputs, outputs),
#include "module_table.inc"
#undef EARSTAGE_MODULE_ROW
  };
  return rows;
}

const TableModule& table_module(const std::string& module) {
  for (const TableModule& m : table()) {
    if (m.name == module) return m;
  }
  unknown(module);
}

testhost::Entry gateway(const std::string& module) {
  for (const auto& [name, entry] : entries()) {
    if (name == module) return entry;
  }
  unknown(module);
}

testhost::Result call(const std::string& module, int nlhs,
                      const std::vector<testhost::Array>& inputs) {
  testhost::Result result = testhost::call(gateway(module), nlhs, inputs);
  // Recorded after the call, because the log entry includes the result.
  caselog::record(module, nlhs, inputs, result);
  return result;
}

const std::vector<std::string>& modules() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& entry : entries()) out.push_back(entry.first);
    return out;
  }();
  return names;
}

}  // namespace earstage::testing
