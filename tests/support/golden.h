// The golden cases (tests/golden.txt): long fixed inputs of every module and
// the SHA-256 of each of their outputs. The table describes its format; this
// reads it, makes a case's inputs and hashes outputs the same way.
#ifndef EARSTAGE_TESTS_SUPPORT_GOLDEN_H
#define EARSTAGE_TESTS_SUPPORT_GOLDEN_H

#include <string>
#include <vector>

#include "tests/support/testhost.h"

namespace earstage::golden {

struct Case {
  std::string module;
  bool exact = false;                // pin "exact" (else "libm")
  std::vector<std::string> recipes;  // one per input
  std::vector<std::string> hashes;   // one per output, in slot order
  int line = 0;                      // of the table, from 1
};

// Every case of the table at `path`, in its order; throws std::runtime_error
// when the file cannot be read or a line is not a case.
std::vector<Case> read(const std::string& path);

// `count` numbers lo + (hi - lo) u of the Park-Miller generator from `seed`.
std::vector<double> park_miller(double seed, std::size_t count, double lo,
                                double hi);

// The array that `recipe` makes; throws std::runtime_error for a recipe that
// is not one.
testhost::Array input(const std::string& recipe);

// The hash of the doubles of `values`, each little-endian.
std::string sha256(const std::vector<double>& values);

// The hash of an output: its real plane and, when complex, its imaginary
// plane; a struct's, its fields' doubles in order (a text holds none).
std::string sha256(const testhost::Array& output);

}  // namespace earstage::golden

#endif  // EARSTAGE_TESTS_SUPPORT_GOLDEN_H
