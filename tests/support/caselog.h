// A log of gateway calls: the module, the outputs requested, the inputs and
// what the call gave back. The gateway tests write one (set EARSTAGE_RECORD to
// its path) and the Windows host replays it against the module DLLs, so both
// builds answer the same calls and their answers can be compared.
//
// The encoding is a fixed little-endian byte layout, the same on every
// platform that the project builds for. An array is its class, rows, columns,
// complexity, sparsity, further dimensions and both planes; a char array then
// its text, a struct its fields (count, then name and array each).
#ifndef EARSTAGE_TESTS_SUPPORT_CASELOG_H
#define EARSTAGE_TESTS_SUPPORT_CASELOG_H

#include <string>
#include <vector>

#include "tests/support/testhost.h"

namespace earstage::caselog {

struct Case {
  std::string module;
  int nlhs = 0;
  std::vector<testhost::Array> inputs;
  testhost::Result result;
};

// Appends the encoding of `c` to `out`.
void encode(const Case& c, std::string& out);
// Appends the encoding of a result alone (used to compare two results).
void encode(const testhost::Result& r, std::string& out);

// Every case in a log, in the order written; throws std::runtime_error when
// the file cannot be read or ends inside a case.
std::vector<Case> read(const std::string& path);
// Writes `cases` as a new log; throws std::runtime_error on failure.
void write(const std::string& path, const std::vector<Case>& cases);

// Appends one call to the log named by EARSTAGE_RECORD, when that is set: the
// first call of a process starts the file afresh.
void record(const std::string& module, int nlhs,
            const std::vector<testhost::Array>& inputs,
            const testhost::Result& result);

}  // namespace earstage::caselog

#endif  // EARSTAGE_TESTS_SUPPORT_CASELOG_H
