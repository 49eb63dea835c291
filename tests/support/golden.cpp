/*
 * Reads a table of test cases, builds the input arrays that its recipes describe and hashes
 * outputs for comparison with the table. A case keeps its recipes as text; they are parsed only
 * when an input is asked for, so a bad recipe fails then and not while the table is read. Random
 * inputs come from a seeded generator computed in doubles, so a recipe gives the same draws each
 * time.
 */
#include "tests/support/golden.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/sha256.h"

namespace earstage::golden {
namespace {

// An empty item between separators is kept, but one after a final separator is not: "1,,2" gives
// three items and "1,2," two. Empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, separator);)
    items.push_back(item);
  return items;
}

// A number of the table: strtod reads a decimal correctly rounded, and the
// table's are short binary fractions, exact in any case.
double number(const std::string& text, const std::string& recipe) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The empty text needs its own test: strtod stops at once on its terminator, which would look
  // like a number read to the end.
  if (text.empty() || *end != '\0') {
    throw std::runtime_error("golden: '" + text + "' in '" + recipe +
                             "' is not a number");
  }
  return value;
}

}  // namespace

std::vector<Case> read(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("golden: cannot read " + path);
  std::vector<Case> cases;
  int number_of_line = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before the skip below, so blank and comment lines count too and the number matches
    // the file.
    ++number_of_line;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t arrow = line.find("->");
    // Without an arrow this takes the whole line; the check further down then rejects it.
    std::stringstream head(line.substr(0, arrow));
    Case c;
    std::string pin;
    head >> c.module >> pin;
    for (std::string recipe; head >> recipe;) c.recipes.push_back(recipe);
    if (arrow != std::string::npos) {
      std::stringstream tail(line.substr(arrow + 2));
      for (std::string hash; tail >> hash;) c.hashes.push_back(hash);
    }
    if (arrow == std::string::npos || (pin != "exact" && pin != "libm") ||
        c.hashes.empty()) {
      throw std::runtime_error("golden: line " +
                               std::to_string(number_of_line) + " of " + path +
                               " is not a case");
    }
    c.exact = pin == "exact";
    c.line = number_of_line;
    cases.push_back(c);
  }
  return cases;
}

std::vector<double> park_miller(double seed, std::size_t count, double lo,
                                double hi) {
  // 16807 s < 2^45: every product and remainder is an exact double.
  std::vector<double> values(count);
  double s = seed;
  for (double& v : values) {
    // The state is advanced before it is used, so the seed itself is not drawn: seed 1 gives
    // 16807, then 282475249. A whole seed from 1 to 2147483646 never reaches 0, while seed 0 stays
    // there and makes every value lo.
    s = std::fmod(16807.0 * s, 2147483647.0);
    v = lo + (hi - lo) * (s / 2147483647.0);
  }
  return values;
}

testhost::Array input(const std::string& recipe) {
  const std::vector<std::string> fields = split(recipe, ':');
  if (fields.size() == 2 && fields[0] == "v") {
    std::vector<double> values;
    for (const std::string& v : split(fields[1], ','))
      values.push_back(number(v, recipe));
    return testhost::row(values);
  }
  if (fields.size() != 6 ||
      (fields[0] != "r" && fields[0] != "c" && fields[0] != "m")) {
    throw std::runtime_error("golden: '" + recipe + "' is not a recipe");
  }
  const int rows = static_cast<int>(number(fields[2], recipe));
  const int cols = static_cast<int>(number(fields[3], recipe));
  const std::size_t n =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // The fields are kind, seed, rows, columns, low and high. A complex kind draws twice as many
  // numbers, the whole real plane first: "c:1:2:3:0:1" draws 12, six for each plane.
  std::vector<double> values =
      park_miller(number(fields[1], recipe), fields[0] == "r" ? n : 2 * n,
                  number(fields[4], recipe), number(fields[5], recipe));
  if (fields[0] == "r") return testhost::matrix(rows, cols, values);
  std::vector<double> re(values.begin(),
                         values.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> im(values.begin() + static_cast<std::ptrdiff_t>(n),
                         values.end());
  if (fields[0] == "m") {
    // Sets the first `rows` elements to 1 + 0i, which is the first column in column-major order.
    // The draws for them are still made, so the other elements equal those of a "c" recipe with
    // the same numbers.
    for (int i = 0; i < rows; ++i) {
      re[static_cast<std::size_t>(i)] = 1.0;
      im[static_cast<std::size_t>(i)] = 0.0;
    }
  }
  return testhost::complex_matrix(rows, cols, re, im);
}

std::string sha256(const std::vector<double>& values) {
  engine::Sha256 hash;
  hash.update_doubles(values.data(), values.size());
  return hash.hex();
}

namespace {

// Feeds one running hash, so a struct's fields, nested ones included, end in a single digest that
// depends on their order. Dimensions and field names are not fed: a 2 by 3 and a 3 by 2 array with
// the same doubles hash alike.
void update(engine::Sha256& hash, const testhost::Array& output) {
  hash.update_doubles(output.re.data(), output.re.size());
  if (output.complex) hash.update_doubles(output.im.data(), output.im.size());
  for (const testhost::Field& f : output.fields) update(hash, f.value);
}

}  // namespace

std::string sha256(const testhost::Array& output) {
  engine::Sha256 hash;
  update(hash, output);
  return hash.hex();
}

}  // namespace earstage::golden
