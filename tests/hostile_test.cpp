// Hostile calls of every module through the test host: missing inputs, arrays
// of the wrong class, sparse, complex and empty arrays, scalars and matrices
// in each other's place, too few and too many outputs, sample rates and
// samples that are not ordinary numbers. Each row states what the call must
// end in: an error with its identifier, or the module's documented result
// (its output shapes and console text, or the outputs of an equivalent call,
// bit for bit). Run under the sanitized build, every row also proves that the
// call stays inside the host's arrays.
//
// This is the one table of refusals: every host's tests replay the calls it
// makes (the gateway tests record them, tests/support/caselog.h) and must
// answer each exactly as the test host does. Most rows are generated from the
// module's line of the module table (its inputs and outputs) and a short
// description of a call that computes; the rows that only one module has
// follow its description. A module of the table without a description fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/gateways.h"

namespace earstage {
namespace {

using ::earstage::testing::Array;
using ::earstage::testing::BitsEqual;
using ::earstage::testing::ClassId;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kNoSlot = -1;  // an output slot that must stay empty

struct Shape {
  int rows;
  int cols;
};

// What a successful call returns for a given signal shape.
struct Result {
  std::vector<Shape> shapes;  // outputs 1, 2, ...
  std::string printed;
};

// What a hostile call must end in.
struct Outcome {
  std::string error_id;      // the call ends in this error; empty: it succeeds
  std::string message_part;  // ... whose message contains this
  std::vector<Shape> slots;  // a successful call: every slot the host gave
  std::string printed;       //   room for, kNoSlot for one left empty
  std::vector<Array> same_as;  // when given: outputs bit-equal to this call's
  bool undescribed = false;    // the module has no (fitting) description here
};

struct HostileCall {
  std::string name;
  std::string module;
  int nlhs;
  std::vector<Array> inputs;
  Outcome expect;
};

// A module as the generated rows see it: what its line of the module table
// says, and its description.
struct Module {
  std::string name;
  std::vector<Array> valid;      // a call that computes
  int outputs;                   // outputs the module sets
  std::vector<int> arrays;       // inputs read through their data
  std::vector<int> real_arrays;  // ... of which only the real plane is read
  std::vector<int> scalars;      // inputs read as a scalar
  int signal;                    // the signal input
  int rate;                      // the sample-rate input; 0 for none
  std::vector<Array> extra;      // inputs after `valid` that are never read
  // The result of `valid` with the signal replaced by a rows x cols array.
  std::function<Result(int rows, int cols)> result;
  // The error that a rate which is not finite ends in; empty: it is run.
  std::string nonfinite_rate;
  // The lowest rate that is run; a lower one, or one that is not finite,
  // ends in <module>:sampleRateTooLow. NaN: every rate is run.
  double lowest_rate = std::numeric_limits<double>::quiet_NaN();
  // A finite rate whose magnitude is this or more ends in
  // <module>:sampleRateTooHigh. NaN: none does.
  double highest_rate = std::numeric_limits<double>::quiet_NaN();
  // The state input of a stream module (which has no shape check); 0 for
  // none.
  int state = 0;
  // The tags of its state: what it was made for beyond the channel count.
  std::vector<std::string> tags;

  // What the call with sample rate `fs` ends in, when it would otherwise end
  // in `ok`.
  Outcome at_rate(double fs, Outcome ok) const;
};

const std::vector<std::pair<ClassId, const char*>> kWrongClasses = {
    {ClassId::Single, "single"}, {ClassId::Int8, "int8"},
    {ClassId::UInt8, "uint8"},   {ClassId::Int16, "int16"},
    {ClassId::UInt16, "uint16"}, {ClassId::Int32, "int32"},
    {ClassId::UInt32, "uint32"}, {ClassId::Int64, "int64"},
    {ClassId::UInt64, "uint64"}, {ClassId::Logical, "logical"},
    {ClassId::Char, "char"},     {ClassId::Cell, "cell"},
    {ClassId::Struct, "struct"},
};

Outcome error(const std::string& module, const std::string& id,
              std::string message_part) {
  return {module + ":" + id, std::move(message_part), {}, "", {}};
}

// Success with the slots that `nlhs` requested outputs give room for.
Outcome success(const Result& r, int nlhs) {
  Outcome o;
  const int room = nlhs > 1 ? nlhs : 1;
  for (int k = 0; k < room; ++k) {
    o.slots.push_back(k < static_cast<int>(r.shapes.size())
                          ? r.shapes[k]
                          : Shape{kNoSlot, kNoSlot});
  }
  o.printed = r.printed;
  return o;
}

Outcome same_as(std::vector<Array> inputs) {
  Outcome o;
  o.same_as = std::move(inputs);
  return o;
}

Outcome Module::at_rate(double fs, Outcome ok) const {
  if (!std::isnan(lowest_rate) && (!std::isfinite(fs) || fs < lowest_rate)) {
    return {name + ":sampleRateTooLow", "the sample rate ", {}, "", {}};
  }
  if (!std::isfinite(fs) && !nonfinite_rate.empty()) {
    return {name + ":" + nonfinite_rate,
            "input 2 (the sample rate) must be finite",
            {},
            "",
            {}};
  }
  if (std::isfinite(fs) && std::fabs(fs) >= highest_rate) {
    return {name + ":sampleRateTooHigh", "the sample rate ", {}, "", {}};
  }
  return ok;
}

Array filled(int rows, int cols, double value) {
  return testhost::matrix(
      rows, cols,
      std::vector<double>(static_cast<std::size_t>(rows) * cols, value));
}

Array with_imaginary_part(Array a) {
  a.complex = true;
  a.im.assign(a.count(), 0.0);
  for (std::size_t i = 0; i < a.im.size(); ++i)
    a.im[i] = 0.5 + static_cast<double>(i);
  return a;
}

std::vector<Array> replaced(std::vector<Array> inputs, int k, Array a) {
  inputs[k - 1] = std::move(a);
  return inputs;
}

// `a` with a third dimension: two copies of itself, one after the other.
Array stacked(Array a) {
  a.higher = {2};
  a.re.insert(a.re.end(), a.re.begin(), a.re.end());
  a.im.insert(a.im.end(), a.im.begin(), a.im.end());
  return a;
}

std::string shape_text(const Array& a) {
  std::string text = std::to_string(a.rows) + "x" + std::to_string(a.cols);
  for (int d : a.higher) text += "x" + std::to_string(d);
  return text;
}

// Input k of `inputs` with more than two dimensions is refused; trailing
// dimensions of 1 are no further dimensions.
std::vector<HostileCall> dimension_rows(const std::string& mod, int nlhs,
                                        const std::vector<Array>& inputs,
                                        int k) {
  const std::string in = mod + "_input" + std::to_string(k) + "_";
  const Array three = stacked(inputs[k - 1]);
  Array four = inputs[k - 1];
  four.higher = {1, 1};
  Array empty = inputs[k - 1];
  empty.higher = {0};
  empty.re.clear();
  empty.im.clear();
  std::vector<HostileCall> rows;
  for (const Array& a : {three, empty}) {
    rows.push_back(
        {in + "dims" + shape_text(a), mod, nlhs, replaced(inputs, k, a),
         Outcome{mod + ":inputNotMatrix",
                 "input " + std::to_string(k) + " is " + shape_text(a) +
                     "; it must be a matrix (rows x columns)",
                 {},
                 "",
                 {}}});
  }
  rows.push_back({in + "trailingSingletons", mod, nlhs,
                  replaced(inputs, k, four), same_as(inputs)});
  return rows;
}

// Input k of `inputs` in every other class, and sparse: each is refused.
std::vector<HostileCall> wrong_class_rows(const std::string& mod, int nlhs,
                                          const std::vector<Array>& inputs,
                                          int k) {
  std::vector<HostileCall> rows;
  const Array& given = inputs[k - 1];
  const std::string in = mod + "_input" + std::to_string(k) + "_";
  for (const auto& [id, cls] : kWrongClasses) {
    rows.push_back(
        {in + cls, mod, nlhs,
         replaced(inputs, k, testhost::of_class(id, given.rows, given.cols)),
         error(mod, "inputNotDouble",
               "input " + std::to_string(k) + " must be a double array, not " +
                   cls)});
  }
  rows.push_back(
      {in + "sparse", mod, nlhs,
       replaced(inputs, k, testhost::sparse(given.rows, given.cols)),
       error(mod, "inputSparse",
             "input " + std::to_string(k) + " must be a full array")});
  return rows;
}

std::vector<HostileCall> generated(const Module& m) {
  std::vector<HostileCall> rows;
  const std::string& mod = m.name;
  const int needed = static_cast<int>(m.valid.size());
  // A module without a signal input (one that sets how the others run) has
  // its result without one, and no rows of signal shapes or samples.
  const Array* sig = m.signal > 0 ? &m.valid[m.signal - 1] : nullptr;
  const Result normal = sig ? m.result(sig->rows, sig->cols) : m.result(0, 0);
  auto add = [&](std::string name, int nlhs, std::vector<Array> inputs,
                 Outcome expect) {
    rows.push_back(
        {mod + "_" + name, mod, nlhs, std::move(inputs), std::move(expect)});
  };

  for (int n = 0; n < needed; ++n) {
    add("inputs" + std::to_string(n), m.outputs,
        std::vector<Array>(m.valid.begin(), m.valid.begin() + n),
        error(mod, "notEnoughInputs",
              "needs " + std::to_string(needed) +
                  (needed == 1 ? " input" : " inputs") + "; got " +
                  std::to_string(n)));
  }
  for (int k : m.arrays) {
    for (HostileCall& c : wrong_class_rows(mod, m.outputs, m.valid, k))
      rows.push_back(std::move(c));
    for (HostileCall& c : dimension_rows(mod, m.outputs, m.valid, k))
      rows.push_back(std::move(c));
  }
  for (int k : m.real_arrays) {
    add("input" + std::to_string(k) + "_complex", m.outputs,
        replaced(m.valid, k, with_imaginary_part(m.valid[k - 1])),
        same_as(m.valid));
  }
  for (int k : m.scalars) {
    const std::string in = "input" + std::to_string(k) + "_";
    const double value = m.valid[k - 1].re[0];
    for (auto [id, cls] : {std::pair{ClassId::Cell, "cell"},
                           std::pair{ClassId::Struct, "struct"}}) {
      add(in + cls, m.outputs,
          replaced(m.valid, k, testhost::of_class(id, 1, 1)),
          error(
              mod, "inputNotNumeric",
              "input " + std::to_string(k) + " must be a number, not " + cls));
    }
    for (Shape empty :
         {Shape{0, 0}, Shape{1, 0}, Shape{0, 1}, Shape{0, 3}, Shape{3, 0}}) {
      add(in + "empty" + std::to_string(empty.rows) + "x" +
              std::to_string(empty.cols),
          m.outputs,
          replaced(m.valid, k, testhost::zeros(empty.rows, empty.cols)),
          error(mod, "inputEmpty", "input " + std::to_string(k) + " is empty"));
    }
    // Every other numeric class, logical, char and a sparse double convert to
    // a number: the test host's arrays of those kinds hold zeros only.
    const std::vector<Array> zero = replaced(m.valid, k, testhost::scalar(0));
    const Outcome as_zero =
        k == m.rate ? m.at_rate(0, same_as(zero)) : same_as(zero);
    for (const auto& [id, cls] : kWrongClasses) {
      if (id == ClassId::Cell || id == ClassId::Struct) continue;
      add(in + cls, m.outputs,
          replaced(m.valid, k, testhost::of_class(id, 1, 1)), as_zero);
    }
    add(in + "sparse", m.outputs, replaced(m.valid, k, testhost::sparse(1, 1)),
        as_zero);
    // A coefficient, state or centre frequency that is not an ordinary number
    // is computed with (sample rates have rows of their own below).
    if (k != m.rate) {
      for (auto [name, v] :
           {std::pair{"0", 0.0}, std::pair{"minus1", -1.0},
            std::pair{"NaN", kNaN}, std::pair{"Inf", kInf},
            std::pair{"minusInf", -kInf}, std::pair{"1e300", 1e300},
            std::pair{"minus1e300", -1e300}}) {
        add(in + name, m.outputs, replaced(m.valid, k, testhost::scalar(v)),
            success(normal, m.outputs));
      }
    }
    // A matrix gives its first element; a complex scalar its real part.
    add(in + "matrix", m.outputs,
        replaced(m.valid, k, testhost::matrix(2, 2, {value, 7, -3, kNaN})),
        same_as(m.valid));
    add(in + "complex", m.outputs,
        replaced(m.valid, k, with_imaginary_part(testhost::scalar(value))),
        same_as(m.valid));
  }
  if (sig != nullptr) {
    for (Shape s : {Shape{0, 0}, Shape{0, 1}, Shape{1, 0}, Shape{0, 5},
                    Shape{5, 0}, Shape{1, 1}}) {
      add("signal" + std::to_string(s.rows) + "x" + std::to_string(s.cols),
          m.outputs, replaced(m.valid, m.signal, filled(s.rows, s.cols, 0.25)),
          success(m.result(s.rows, s.cols), m.outputs));
    }
    for (auto [name, value] : {std::pair{"NaN", kNaN}, std::pair{"Inf", kInf},
                               std::pair{"minusInf", -kInf}}) {
      Array x = *sig;
      for (std::size_t i = 0; i < x.re.size(); i += 2) x.re[i] = value;
      add(std::string("samples") + name, m.outputs,
          replaced(m.valid, m.signal, x), success(normal, m.outputs));
    }
  }
  if (m.rate != 0) {
    for (auto [name, fs] :
         {std::pair{"0", 0.0}, std::pair{"minus1", -1.0},
          std::pair{"minus44100", -44100.0}, std::pair{"NaN", kNaN},
          std::pair{"Inf", kInf}, std::pair{"minusInf", -kInf},
          std::pair{"1e300", 1e300}, std::pair{"minus1e300", -1e300},
          std::pair{"denormal", 5e-324}}) {
      add(std::string("rate") + name, m.outputs,
          replaced(m.valid, m.rate, testhost::scalar(fs)),
          m.at_rate(fs, success(normal, m.outputs)));
    }
  }
  if (!std::isnan(m.lowest_rate)) {
    // Run at the lowest rate, refused just below it, with the rate and the
    // limit in the message; a signal with more channels than samples gets
    // its message and zeros first.
    add("rateLowest", m.outputs,
        replaced(m.valid, m.rate, testhost::scalar(m.lowest_rate)),
        success(normal, m.outputs));
    const double below = std::nextafter(m.lowest_rate, 0.0);
    add("rateJustBelow", m.outputs,
        replaced(m.valid, m.rate, testhost::scalar(below)),
        m.at_rate(below, {}));
    add("rate8000", m.outputs,
        replaced(m.valid, m.rate, testhost::scalar(8000)),
        error(mod, "sampleRateTooLow",
              "the sample rate 8000 Hz is below 9080 Hz, the lowest at which "
              "the transmitter "
              "step stays in range; resample the signal to at least 9080 Hz"));
    add("rateNaN_message", m.outputs,
        replaced(m.valid, m.rate, testhost::scalar(kNaN)),
        error(mod, "sampleRateTooLow",
              "the sample rate nan Hz is not a finite number; give the "
              "signal's sample rate in "
              "hertz, at least 9080 Hz"));
    // A stream module has no shape check.
    add("moreChannelsRate8000", m.outputs,
        {filled(1, 3, 0.25), testhost::scalar(8000)},
        m.state != 0
            ? error(mod, "sampleRateTooLow", "the sample rate 8000 Hz is below")
            : success(m.result(1, 3), m.outputs));
  }
  for (int nlhs : {0, 1, m.outputs + 1}) {
    add("nlhs" + std::to_string(nlhs), nlhs, m.valid, success(normal, nlhs));
  }
  std::vector<Array> longer = m.valid;
  longer.insert(longer.end(), m.extra.begin(), m.extra.end());
  // (A call without inputs has nothing to be the same as: its shapes then.)
  add("unreadInputs", m.outputs, longer,
      m.valid.empty() ? success(normal, m.outputs) : same_as(m.valid));
  return rows;
}

// ---------------------------------------------------------------------------
// The modules: for each, a call that computes and what it returns; the
// table gives the rest.

// Signal-vector length: columns, or rows for one column; nothing without rows.
int vector_length(int rows, int cols) {
  if (rows == 0) return 0;
  return cols == 1 ? rows : cols;
}

// An input that must never be read.
const Array kUnread = testhost::of_class(ClassId::Cell, 1, 1);

// The matrix modules' result: the signal's shape, and the message when it
// has more channels than samples.
std::function<Result(int, int)> matrix_result(
    int outputs, std::string message = "More channels than samples?") {
  return [outputs, message](int rows, int cols) {
    return Result{std::vector<Shape>(outputs, Shape{rows, cols}),
                  cols > rows ? message : ""};
  };
}

using Rows = std::vector<HostileCall>;

// What the table does not say about a module.
struct Description {
  std::vector<Array>
      valid;  // one value for every required input: a call that computes
  std::function<Result(int rows, int cols)> result;  // see Module::result
  std::vector<Array> extra = {kUnread};              // see Module::extra
  std::string nonfinite_rate = {};  // see Module::nonfinite_rate
  std::function<void(const Module&, Rows&)> special =
      {};  // the rows only this module has
  double lowest_rate =
      std::numeric_limits<double>::quiet_NaN();  // see Module::lowest_rate
  std::vector<std::string> tags = {};            // see Module::tags
  double highest_rate =
      std::numeric_limits<double>::quiet_NaN();  // see Module::highest_rate
};

void phasorfilt_rows(const Module& m, Rows& rows) {
  auto add = [&](std::string name, std::vector<Array> inputs, Outcome expect) {
    rows.push_back({"phasorfilt_" + name, "phasorfilt", 2, std::move(inputs),
                    std::move(expect)});
  };
  const std::string mod = "phasorfilt";
  const Array& x = m.valid[2];
  for (int k : {1, 2}) {
    add("input" + std::to_string(k) + "_8columns",
        replaced(m.valid, k, testhost::zeros(2, 8)),
        error(mod, "tooManyCoefficients",
              "input " + std::to_string(k) +
                  " has 8 columns; at most 7 coefficients are supported"));
    add("input" + std::to_string(k) + "_0columns",
        replaced(m.valid, k, testhost::zeros(2, 0)),
        error(mod, "noCoefficients",
              "input " + std::to_string(k) + " has no columns"));
    // Seven coefficients is the most there is room for.
    add("input" + std::to_string(k) + "_7columns",
        replaced(m.valid, k, filled(2, 7, 0.125)),
        success({{{6, 2}, {1, 8}}, ""}, 2));
  }
  // No channel at all: nothing to filter, and no coefficient is read.
  add("noChannels", {testhost::zeros(0, 0), testhost::zeros(0, 0), x},
      success({{{6, 0}, {1, 1}}, ""}, 2));
  add("noChannels3Columns", {testhost::zeros(0, 3), testhost::zeros(0, 2), x},
      success({{{6, 0}, {1, 4}}, ""}, 2));
  add("noChannels8Columns", {testhost::zeros(0, 8), testhost::zeros(0, 1), x},
      error(mod, "tooManyCoefficients", "input 1 has 8 columns"));
  // Scalar coefficients are one channel of one coefficient each.
  add("scalarCoefficients", {testhost::scalar(0.5), testhost::scalar(2), x},
      success({{{6, 1}, {1, 2}}, ""}, 2));
  // Coefficients that are not ordinary numbers, a leading denominator
  // coefficient of 0 among them, are computed with.
  for (auto [name, v] : {std::pair{"NaN", kNaN}, std::pair{"Inf", kInf},
                         std::pair{"0", 0.0}, std::pair{"1e300", 1e300}}) {
    for (int k : {1, 2}) {
      Array c = m.valid[k - 1];
      c.re[0] = v;
      add("input" + std::to_string(k) + "_leading" + name,
          replaced(m.valid, k, c), success({{{6, 2}, {1, 4}}, ""}, 2));
    }
  }
  add("rows2vs1", replaced(m.valid, 2, testhost::zeros(1, 2)),
      error(mod, "rowMismatch", "input 2 has 1 rows"));
  add("rows2vs3", replaced(m.valid, 2, filled(3, 2, 1.0)),
      error(mod, "rowMismatch", "input 2 has 3 rows"));
  add("rows0vs2", {testhost::zeros(0, 1), testhost::zeros(2, 1), x},
      error(mod, "rowMismatch", "input 2 has 2 rows"));
  // Input 4 needs L = 3 elements.
  for (Shape sh :
       {Shape{0, 0}, Shape{1, 0}, Shape{1, 1}, Shape{1, 2}, Shape{2, 1}}) {
    std::vector<Array> four = m.valid;
    four.push_back(testhost::zeros(sh.rows, sh.cols));
    add("input4_" + std::to_string(sh.rows) + "x" + std::to_string(sh.cols),
        four,
        error(mod, "shortState",
              "input 4 has " + std::to_string(sh.rows * sh.cols) +
                  " elements; it needs at least 3"));
  }
  std::vector<Array> four = m.valid;
  four.push_back(filled(3, 1, 2.0));  // real, exactly L
  add("input4_real", four, same_as(m.valid));
  for (HostileCall& c : wrong_class_rows(mod, 2, four, 4))
    rows.push_back(std::move(c));
  for (HostileCall& c : dimension_rows(mod, 2, four, 4))
    rows.push_back(std::move(c));
}

const std::vector<double> kIhcpoolDefaults = {5,    300,  2000, 5.05,
                                              2500, 6580, 66.31};

void ihcpool_param_rows(const Module& m, Rows& rows) {
  const std::string mod = "ihcpool_param";
  const Array& x = m.valid[0];
  const Array& fs = m.valid[1];
  auto add = [&](std::string name, std::vector<Array> inputs, Outcome expect) {
    rows.push_back(
        {mod + "_" + name, mod, 1, std::move(inputs), std::move(expect)});
  };
  for (int n = 0; n < 7; ++n) {
    std::vector<double> p(kIhcpoolDefaults.begin(),
                          kIhcpoolDefaults.begin() + n);
    for (auto [shape, a] : {std::pair{"row", testhost::row(p)},
                            std::pair{"column", testhost::column(p)}}) {
      add("parameters" + std::to_string(n) + shape, {x, fs, a},
          error(mod, "shortParameters",
                "input 3 has " + std::to_string(n) + " elements; it needs 7"));
    }
  }
  for (Shape sh : {Shape{0, 0}, Shape{0, 7}, Shape{7, 0}}) {
    add("parameters" + std::to_string(sh.rows) + "x" + std::to_string(sh.cols),
        {x, fs, testhost::zeros(sh.rows, sh.cols)},
        error(mod, "shortParameters", "input 3 has 0 elements"));
  }
  const std::vector<Array> given = {x, fs, testhost::row(kIhcpoolDefaults)};
  for (HostileCall& c : wrong_class_rows(mod, 1, given, 3))
    rows.push_back(std::move(c));
  for (HostileCall& c : dimension_rows(mod, 1, given, 3))
    rows.push_back(std::move(c));
  // The limit comes from the parameters in use: the largest of loss +
  // reuptake, max_perm, replenish and reprocess.
  std::vector<double> fast = kIhcpoolDefaults;
  fast[3] = 16000.5;  // replenish
  add("limitFromParameters", {x, testhost::scalar(16000), testhost::row(fast)},
      error(mod, "sampleRateTooLow",
            "the sample rate 16000 Hz is below 16000.5 Hz"));
  add("limitFromParametersMet",
      {x, testhost::scalar(16000.5), testhost::row(fast)},
      success({{{4, 2}}, ""}, 1));
  std::vector<double> slow = kIhcpoolDefaults;
  slow[4] = 1000;  // loss: the limit is reuptake + loss = 7580
  add("limitLoweredByParameters",
      {x, testhost::scalar(7580), testhost::row(slow)},
      success({{{4, 2}}, ""}, 1));
  add("limitLoweredByParametersBelow",
      {x, testhost::scalar(7579), testhost::row(slow)},
      error(mod, "sampleRateTooLow", "below 7580 Hz"));
  // A rate parameter that is not a finite number sets no limit; a rate that
  // is not finite is refused still.
  std::vector<double> nan_rate = kIhcpoolDefaults;
  nan_rate[5] = kNaN;  // reuptake
  add("limitNaNParameter", {x, testhost::scalar(100), testhost::row(nan_rate)},
      success({{{4, 2}}, ""}, 1));
  add("limitNaNParameterInfRate",
      {x, testhost::scalar(kInf), testhost::row(nan_rate)},
      error(mod, "sampleRateTooLow",
            "the sample rate inf Hz is not a finite number"));
  // Only the real part of the first seven elements is read.
  add("parametersComplex",
      {x, fs, with_imaginary_part(testhost::row(kIhcpoolDefaults))},
      same_as({x, fs}));
  std::vector<double> longer = kIhcpoolDefaults;
  longer.insert(longer.end(), {kNaN, -1, 1e300});
  add("parameters2x5", {x, fs, testhost::matrix(2, 5, longer)},
      same_as({x, fs}));
  for (double v : {kNaN, kInf, 0.0}) {
    std::vector<double> p(7, v);
    add(std::string("parametersAll") + (v == 0          ? "0"
                                        : std::isnan(v) ? "NaN"
                                                        : "Inf"),
        {x, fs, testhost::row(p)}, success({{{4, 2}}, ""}, 1));
  }
}

// The thread count: refused unless one whole number of a numeric class from 0
// to 1024. The rows that set a count leave the default behind them, so that a
// replay of the log ends where it started.
void earstage_threads_rows(const Module&, Rows& rows) {
  const std::string mod = "earstage_threads";
  auto add = [&](std::string name, std::vector<Array> inputs, Outcome expect) {
    rows.push_back(
        {mod + "_" + name, mod, 1, std::move(inputs), std::move(expect)});
  };
  auto refused = [](std::string part) {
    return Outcome{"earstage:badThreadCount", std::move(part), {}, "", {}};
  };
  for (auto [name, v, part] :
       {std::tuple{"minus1", -1.0, "the thread count -1 is negative"},
        std::tuple{"minusInf", -kInf, "the thread count -inf is negative"},
        std::tuple{"NaN", kNaN, "the thread count nan is not a number"},
        std::tuple{"half", 2.5, "the thread count 2.5 is not a whole number"},
        std::tuple{"1025", 1025.0, "the thread count 1025 is more than 1024"},
        std::tuple{"Inf", kInf, "the thread count inf is more than 1024"}}) {
    add(name, {testhost::scalar(v)}, refused(part));
  }
  for (auto [id, cls] : {std::pair{ClassId::Char, "char"},
                         std::pair{ClassId::Logical, "logical"},
                         std::pair{ClassId::Cell, "cell"},
                         std::pair{ClassId::Struct, "struct"}}) {
    add(cls, {testhost::of_class(id, 1, 1)},
        refused(std::string("the thread count must be a number, not ") + cls));
  }
  add("empty", {testhost::zeros(0, 0)}, refused("must be one number, not 0"));
  add("two", {testhost::row({2, 3})}, refused("must be one number, not 2"));
  add("complex", {with_imaginary_part(testhost::scalar(2))},
      refused("the thread count must be a real number"));
  // The int8 0 (the default) comes first, where the count is the default
  // already: a replay that leaves it out still answers every row alike.
  const Outcome set = success({{{1, 1}}, ""}, 1);
  add("setInt8", {testhost::of_class(ClassId::Int8, 1, 1)}, set);
  add("set3", {testhost::scalar(3)}, set);
  add("set1024", {testhost::scalar(1024)}, set);
  add("set1", {testhost::scalar(1)}, set);
  add("set0", {testhost::scalar(0)}, set);
}

// The stream modules' result: the signal's shape for every signal output, no
// message whatever the shape, and the state, one struct, last.
std::function<Result(int, int)> stream_result(
    int signal_outputs, std::function<Shape(int, int)> shape = {}) {
  return [signal_outputs, shape](int rows, int cols) {
    const Shape s = shape ? shape(rows, cols) : Shape{rows, cols};
    Result r{std::vector<Shape>(signal_outputs, s), ""};
    r.shapes.push_back({1, 1});
    return r;
  };
}

// A stream module's state input, handed every kind of hostile state: each
// field missing, of another class, sparse, of another shape or made for
// something else, a state of more channels than the block, values that are
// not a state at all. The state that they are made from is the one that the
// module returns for its description's call.
void state_rows(const Module& m, Rows& rows) {
  const std::string& mod = m.name;
  const int k = m.state;
  std::vector<Array> before = m.valid;
  while (static_cast<int>(before.size()) < k - 1)
    before.push_back(testhost::zeros(0, 0));
  const testhost::Result made =
      testhost::call(earstage::testing::gateway(mod), m.outputs, before);
  if (made.failed) {
    rows.push_back({mod + "_state_describedWithACall", mod, 0, {}, Outcome{}});
    rows.back().expect.undescribed = true;
    return;
  }
  const Array state = made.out(m.outputs);
  const Array& sig = m.valid[m.signal - 1];
  const Outcome computes = success(m.result(sig.rows, sig.cols), m.outputs);
  auto with = [&](Array st) {
    std::vector<Array> inputs = before;
    inputs.push_back(std::move(st));
    return inputs;
  };
  auto add = [&](std::string name, Array st, Outcome expect) {
    rows.push_back({mod + "_state_" + name, mod, m.outputs, with(std::move(st)),
                    std::move(expect)});
  };
  const std::string in = "input " + std::to_string(k);
  auto refused = [&](std::string part) {
    return error(mod, "stateMismatch", std::move(part));
  };
  auto without = [](Array st, const std::string& name) {
    for (auto f = st.fields.begin(); f != st.fields.end(); ++f) {
      if (f->name == name) {
        st.fields.erase(f);
        break;
      }
    }
    return st;
  };
  auto changed = [](Array st, const std::string& name, Array value) {
    st.field(name) = std::move(value);
    return st;
  };

  add("itself", state, computes);
  add("empty", testhost::zeros(0, 0), same_as(before));
  // Fields beyond a state's own are not read, nor are imaginary parts.
  Array noted = state;
  noted.fields.push_back({"note", testhost::text("a note")});
  add("extraField", noted, same_as(with(state)));
  for (auto [name, value, cls] :
       {std::tuple{"double", testhost::scalar(1), "double"},
        std::tuple{"cell", testhost::of_class(ClassId::Cell, 1, 1), "cell"},
        std::tuple{"text", testhost::text(mod), "char"},
        std::tuple{"sparse", testhost::sparse(0, 0), "double"}}) {
    add(name, value,
        refused(in + " must be [] or a state that " + mod + " returned, not " +
                cls));
  }
  add("structArray", testhost::of_class(ClassId::Struct, 1, 2),
      refused(in + " is a 1x2 struct array; a state is one struct"));
  add("structEmpty", testhost::of_class(ClassId::Struct, 0, 0),
      refused(in + " is a 0x0 struct array"));
  add("structOfNoField", testhost::structure({}),
      refused(in + " has no field stage"));
  add("stageOther", changed(state, "stage", testhost::text("other_stream")),
      refused(in + " is a state of 'other_stream', not of " + mod));
  add("stageEmpty", changed(state, "stage", testhost::text("")),
      refused(in + " is a state of '', not of " + mod));
  add("stageNumber", changed(state, "stage", testhost::scalar(1)),
      refused("field stage of " + in + " must be a text, not double"));

  const int channels = static_cast<int>(state.field("channels").re.at(0));
  for (const testhost::Field& f : state.fields) {
    const std::string& name = f.name;
    add("no_" + name, without(state, name),
        refused(in + " has no field " + name));
    if (name == "stage") continue;
    const std::string field = "field " + name + " of " + in;
    add(name + "_single",
        changed(
            state, name,
            testhost::of_class(ClassId::Single, f.value.rows, f.value.cols)),
        refused(field + " must be a double array, not single"));
    add(name + "_sparse",
        changed(state, name, testhost::sparse(f.value.rows, f.value.cols)),
        refused(field + " must be a full array, not sparse"));
    add(name + "_complex", changed(state, name, with_imaginary_part(f.value)),
        same_as(with(state)));
    const Array three = stacked(f.value);
    const bool per_channel =
        name != "channels" &&
        std::find(m.tags.begin(), m.tags.end(), name) == m.tags.end();
    if (!per_channel) {
      // A tag of values: any shape that holds as many.
      add(name + "_twice", changed(state, name, three),
          refused(field + " is " + shape_text(three) + "; it must hold "));
      Array other = f.value;
      other.re.back() += 1;
      std::string what =
          name == "channels"
              ? in + " was made for " + std::to_string(channels + 1) +
                    " channels; this call has " + std::to_string(channels)
          : f.value.re.size() == 1
              ? in + " was made for " + name + " = "
              : in + " was made for other " + name + ": element " +
                    std::to_string(f.value.re.size());
      add(name + "_other", changed(state, name, other), refused(what));
      Array column = f.value;
      std::swap(column.rows, column.cols);
      add(name + "_transposed", changed(state, name, column),
          same_as(with(state)));
      continue;
    }
    const std::string want = "; it must be " + std::to_string(f.value.rows) +
                             "x" + std::to_string(channels);
    add(name + "_threeDimensions", changed(state, name, three),
        refused(field + " is " + shape_text(three) + want));
    for (auto [what, r, c] :
         {std::tuple{"moreColumns", f.value.rows, channels + 1},
          std::tuple{"fewerColumns", f.value.rows, channels - 1},
          std::tuple{"moreRows", f.value.rows + 1, channels}}) {
      add(name + "_" + what, changed(state, name, filled(r, c, 0.5)),
          refused(field + " is " + std::to_string(r) + "x" + std::to_string(c) +
                  want));
    }
  }
  // A state made for one channel more than the block: every field in its
  // shape, the count said.
  Array wider = state;
  for (testhost::Field& f : wider.fields) {
    if (f.name == "channels") f.value.re[0] = channels + 1;
    if (f.name == "stage" || f.name == "channels" ||
        std::find(m.tags.begin(), m.tags.end(), f.name) != m.tags.end()) {
      continue;
    }
    f.value = filled(f.value.rows, channels + 1, 0.5);
  }
  add("moreChannels", wider,
      refused(in + " was made for " + std::to_string(channels + 1) +
              " channels; this call has " + std::to_string(channels)));
}

// The coefficient checks that phasorfilt_stream shares with phasorfilt, and
// a bank without channels.
void phasorfilt_stream_rows(const Module& m, Rows& rows) {
  const std::string mod = "phasorfilt_stream";
  auto add = [&](std::string name, std::vector<Array> inputs, Outcome expect) {
    rows.push_back(
        {mod + "_" + name, mod, 2, std::move(inputs), std::move(expect)});
  };
  const Array& x = m.valid[2];
  add("input1_8columns", replaced(m.valid, 1, testhost::zeros(2, 8)),
      error(mod, "tooManyCoefficients", "input 1 has 8 columns; at most 7"));
  add("input2_0columns", replaced(m.valid, 2, testhost::zeros(2, 0)),
      error(mod, "noCoefficients", "input 2 has no columns"));
  add("rows2vs3", replaced(m.valid, 2, filled(3, 2, 1.0)),
      error(mod, "rowMismatch", "input 2 has 3 rows"));
  add("noChannels", {testhost::zeros(0, 0), testhost::zeros(0, 0), x},
      success({{{6, 0}, {1, 1}}, ""}, 2));
  // A state made for coefficient rows of another length.
  const testhost::Result made =
      testhost::call(earstage::testing::gateway(mod), 2, m.valid);
  std::vector<Array> longer = replaced(m.valid, 1, filled(2, 4, 0.25));
  longer.push_back(made.out(2));
  add("state_otherTaps", longer,
      error(mod, "stateMismatch",
            "input 4 was made for taps = 3; this call has taps = 4"));
}

// The parameter vector of ihcpool_param_stream: [] for the standard ones.
void ihcpool_param_stream_rows(const Module& m, Rows& rows) {
  const std::string mod = "ihcpool_param_stream";
  auto add = [&](std::string name, std::vector<Array> inputs, Outcome expect) {
    rows.push_back(
        {mod + "_" + name, mod, 2, std::move(inputs), std::move(expect)});
  };
  const Array& x = m.valid[0];
  const Array& fs = m.valid[1];
  add("parametersEmpty", {x, fs, testhost::zeros(0, 0)}, same_as({x, fs}));
  add("parametersDefault", {x, fs, testhost::row(kIhcpoolDefaults)},
      same_as({x, fs}));
  add("parameters3", {x, fs, testhost::row({5, 300, 2000})},
      error(mod, "shortParameters", "input 3 has 3 elements; it needs 7"));
  add("parametersCell", {x, fs, testhost::of_class(ClassId::Cell, 0, 0)},
      error(mod, "inputNotDouble", "input 3 must be a double array, not cell"));
  std::vector<double> fast = kIhcpoolDefaults;
  fast[3] = 16000.5;  // replenish
  add("limitFromParameters", {x, testhost::scalar(16000), testhost::row(fast)},
      error(mod, "sampleRateTooLow",
            "the sample rate 16000 Hz is below 16000.5 Hz"));
  // A state made for other parameters.
  const testhost::Result made =
      testhost::call(earstage::testing::gateway(mod), 2, {x, fs});
  std::vector<double> slow = kIhcpoolDefaults;
  slow[4] = 1000;  // loss
  add("state_otherParameters", {x, fs, testhost::row(slow), made.out(2)},
      error(mod, "stateMismatch",
            "input 4 was made for other params: element 5 is 2500 there, 1000 "
            "in this call"));
}

// The longest dead time that a state keeps.
void deadtime_stream_rows(const Module& m, Rows& rows) {
  const std::string mod = "deadtime_stream";
  const Array& x = m.valid[0];
  rows.push_back({mod + "_rateLongestWindow",
                  mod,
                  2,
                  {x, testhost::scalar(65536999)},
                  success({{{6, 2}, {1, 1}}, ""}, 2)});
  rows.push_back(
      {mod + "_rateTooHigh",
       mod,
       2,
       {x, testhost::scalar(65537000)},
       error(mod, "sampleRateTooHigh",
             "the sample rate 6.5537e+07 Hz gives a dead time of 65537 "
             "samples; a "
             "state keeps one of at most 65536 samples a channel (a rate below "
             "65537000 Hz)")});
}

const std::map<std::string, Description>& descriptions() {
  static const std::map<std::string, Description> all = {
      {"phasorfilt",
       // Two channels, nb = 3, na = 2, so L = 3 and output 2 is 1 x 4.
       {{testhost::complex_matrix(2, 3, {1, 0.5, 0, 0.25, 0, -0.5},
                                  {0, 0.25, 0, 1, 0, 0}),
         testhost::complex_matrix(2, 2, {1, 1, -0.5, 0}, {0, 0, 0.5, 0}),
         testhost::column({1, -2, 3, 0.5, 0, 4})},
        [](int rows, int cols) {
          return Result{{{vector_length(rows, cols), 2}, {1, 4}}, ""};
        },
        {testhost::zeros(1, 7), kUnread},
        "",
        &phasorfilt_rows}},
      {"levelchirp",
       {{testhost::row({0, 1, 0, -0.5, 0.25, 0}), testhost::scalar(1000),
         testhost::scalar(20000)},
        [](int rows, int cols) {
          const int n = vector_length(rows, cols);
          return Result{{{n, 1}, {n, 1}}, ""};
        }}},
      {"ihcpool",
       {{filled(4, 2, 1000.0), testhost::scalar(20000)},
        matrix_result(1),
        {kUnread},
        "",
        {},
        9080}},
      // A fourth input leaves input 3 unread, whatever it is.
      {"ihcpool_param",
       {{filled(4, 2, 1000.0), testhost::scalar(20000)},
        matrix_result(1),
        {kUnread, kUnread},
        "",
        &ihcpool_param_rows,
        9080}},
      {"adaptloop",
       {{testhost::column({1, 2, 3, 4, 5}), testhost::scalar(0.9),
         testhost::scalar(2)},
        [](int rows, int cols) {
          return Result{{{1, vector_length(rows, cols)}, {1, 1}}, ""};
        }}},
      {"adaptloop_multi",
       {{testhost::matrix(3, 2, {1, 2, 3, 4, 5, 6}), testhost::scalar(0.5)},
        matrix_result(1,
                      "More channels than samples?Adaptloop: More channels "
                      "than samples?")}},
      {"deadtime",
       {{filled(6, 2, 0.5), testhost::scalar(2000)},
        matrix_result(1),
        {kUnread},
        "badSampleRate"}},
      {"logtrack",
       {{filled(4, 2, 1000.0), testhost::scalar(1000)}, matrix_result(2)}},
      // The stream modules: the state, the next input, is not read when it
      // is [].
      {"phasorfilt_stream",
       {{testhost::complex_matrix(2, 3, {1, 0.5, 0, 0.25, 0, -0.5},
                                  {0, 0.25, 0, 1, 0, 0}),
         testhost::complex_matrix(2, 2, {1, 1, -0.5, 0}, {0, 0, 0.5, 0}),
         testhost::column({1, -2, 3, 0.5, 0, 4})},
        stream_result(1,
                      [](int rows, int cols) {
                        return Shape{vector_length(rows, cols), 2};
                      }),
        {testhost::zeros(0, 0), kUnread},
        "",
        &phasorfilt_stream_rows,
        kNaN,
        {"taps"}}},
      {"levelchirp_stream",
       {{testhost::row({0, 1, 0, -0.5, 0.25, 0}), testhost::scalar(1000),
         testhost::scalar(20000)},
        stream_result(2,
                      [](int rows, int cols) {
                        return Shape{vector_length(rows, cols), 1};
                      }),
        {testhost::zeros(0, 0), kUnread},
        "",
        {},
        kNaN,
        {"fc", "fs"}}},
      {"ihcpool_stream",
       {{filled(4, 2, 1000.0), testhost::scalar(20000)},
        stream_result(1),
        {testhost::zeros(0, 0), kUnread},
        "",
        {},
        9080,
        {"fs"}}},
      {"ihcpool_param_stream",
       {{filled(4, 2, 1000.0), testhost::scalar(20000)},
        stream_result(1),
        {testhost::zeros(0, 0), testhost::zeros(0, 0), kUnread},
        "",
        &ihcpool_param_stream_rows,
        9080,
        {"fs", "params"}}},
      {"adaptloop_multi_stream",
       {{testhost::matrix(3, 2, {1, 2, 3, 4, 5, 6}), testhost::scalar(0.5)},
        stream_result(1),
        {testhost::zeros(0, 0), kUnread},
        "",
        {},
        kNaN,
        {"coef"}}},
      {"deadtime_stream",
       {{filled(6, 2, 0.5), testhost::scalar(2000)},
        stream_result(1),
        {testhost::zeros(0, 0), kUnread},
        "badSampleRate",
        &deadtime_stream_rows,
        kNaN,
        {"fs"},
        65537000}},
      {"logtrack_stream",
       {{filled(4, 2, 1000.0), testhost::scalar(1000)},
        stream_result(2),
        {testhost::zeros(0, 0), kUnread},
        "",
        {},
        kNaN,
        {"fs"}}},
      {"softsat",
       {{testhost::matrix(3, 2, {-20, -1, 0, 0.5, 1, 30})},
        [](int rows, int cols) {
          // A row comes back as a column.
          return Result{{rows == 1 ? Shape{cols, 1} : Shape{rows, cols}}, ""};
        }}},
      // Reads the count without an input; with two, neither is read.
      {"earstage_threads",
       {{},
        [](int, int) { return Result{{{1, 1}}, ""}; },
        {kUnread, kUnread},
        "",
        &earstage_threads_rows}},
  };
  return all;
}

// The module's line of the table with its description.
Module module(const earstage::testing::TableModule& t, const Description& d) {
  Module m{t.name,
           d.valid,
           static_cast<int>(t.outputs.size()),
           {},
           {},
           {},
           0,
           0,
           d.extra,
           d.result,
           d.nonfinite_rate,
           d.lowest_rate,
           d.highest_rate,
           0,
           d.tags};
  for (int k = 1; k <= static_cast<int>(t.inputs.size()); ++k) {
    if (t.inputs[k - 1].type == "state") m.state = k;
  }
  for (int k = 1; k <= t.required(); ++k) {
    const std::string& type = t.inputs[k - 1].type;
    if (type == "matrix" || type == "vector" || type == "complex")
      m.arrays.push_back(k);
    if (type == "matrix" || type == "vector") {
      m.real_arrays.push_back(k);
      if (m.signal == 0) m.signal = k;
    }
    if (type == "scalar" || type == "rate") m.scalars.push_back(k);
    if (type == "rate" && m.rate == 0) m.rate = k;
  }
  return m;
}

Rows all_calls() {
  Rows rows;
  for (const auto& t : earstage::testing::table()) {
    auto found = descriptions().find(t.name);
    if (found == descriptions().end()) {
      // Fails in the test: every module of the table needs a description.
      rows.push_back({t.name + "_described", t.name, 0, {}, Outcome{}});
      rows.back().expect.undescribed = true;
      continue;
    }
    const Description& d = found->second;
    const Module m = module(t, d);
    if (static_cast<int>(d.valid.size()) != t.required()) {
      rows.push_back(
          {t.name + "_describedWithItsInputs", t.name, 0, {}, Outcome{}});
      rows.back().expect.undescribed = true;
      continue;
    }
    for (HostileCall& c : generated(m)) rows.push_back(std::move(c));
    if (m.state != 0) state_rows(m, rows);
    if (d.special) d.special(m, rows);
  }
  return rows;
}

// ---------------------------------------------------------------------------

::testing::AssertionResult same_output(const Array& x, const Array& y) {
  if (x.class_id != y.class_id || x.rows != y.rows || x.cols != y.cols ||
      x.complex != y.complex) {
    return ::testing::AssertionFailure() << "differs in class or shape";
  }
  auto re = BitsEqual(x.re, y.re);
  if (!re) return re << " (real part)";
  auto im = BitsEqual(x.im, y.im);
  if (!im) return im << " (imaginary part)";
  if (x.text != y.text)
    return ::testing::AssertionFailure() << "its text differs";
  if (x.fields.size() != y.fields.size()) {
    return ::testing::AssertionFailure() << "its field counts differ";
  }
  for (std::size_t f = 0; f < x.fields.size(); ++f) {
    if (x.fields[f].name != y.fields[f].name) {
      return ::testing::AssertionFailure()
             << "field " << f + 1 << " is named differently";
    }
    auto same = same_output(x.fields[f].value, y.fields[f].value);
    if (!same) return same << " (field " << x.fields[f].name << ")";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_outputs(const testhost::Result& a,
                                        const testhost::Result& b) {
  if (a.outputs.size() != b.outputs.size()) {
    return ::testing::AssertionFailure() << "slot counts differ";
  }
  for (std::size_t k = 0; k < a.outputs.size(); ++k) {
    if (a.outputs[k].has_value() != b.outputs[k].has_value()) {
      return ::testing::AssertionFailure()
             << "slot " << k + 1 << " set in one call only";
    }
    if (!a.outputs[k]) continue;
    auto same = same_output(*a.outputs[k], *b.outputs[k]);
    if (!same) return same << " (output " << k + 1 << ")";
  }
  return ::testing::AssertionSuccess();
}

// Names a row in CTest's listing instead of dumping its bytes.
void PrintTo(const HostileCall& c, std::ostream* os) { *os << c.name; }

class Hostile : public ::testing::TestWithParam<HostileCall> {};

TEST_P(Hostile, EndsAsDocumented) {
  const HostileCall& c = GetParam();
  ASSERT_FALSE(c.expect.undescribed)
      << c.module
      << " has no description in this table, or one whose call does not give "
      << "every input that the module table requires";
  const testhost::Result r =
      earstage::testing::call(c.module, c.nlhs, c.inputs);
  const Outcome& e = c.expect;
  if (!e.error_id.empty()) {
    ASSERT_TRUE(r.failed) << "the call returned";
    EXPECT_EQ(r.error_id, e.error_id) << r.error_message;
    EXPECT_NE(r.error_message.find(e.message_part), std::string::npos)
        << r.error_message;
    return;
  }
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_message;
  if (!e.same_as.empty()) {
    const testhost::Result ref =
        earstage::testing::call(c.module, c.nlhs, e.same_as);
    ASSERT_FALSE(ref.failed) << ref.error_message;
    EXPECT_TRUE(same_outputs(r, ref));
    EXPECT_EQ(r.printed, ref.printed);
    return;
  }
  ASSERT_EQ(r.outputs.size(), e.slots.size());
  for (std::size_t k = 0; k < e.slots.size(); ++k) {
    if (e.slots[k].rows == kNoSlot) {
      EXPECT_FALSE(r.outputs[k].has_value())
          << "slot " << k + 1 << " was written";
      continue;
    }
    ASSERT_TRUE(r.outputs[k].has_value()) << "slot " << k + 1 << " is empty";
    EXPECT_EQ(r.outputs[k]->rows, e.slots[k].rows) << "output " << k + 1;
    EXPECT_EQ(r.outputs[k]->cols, e.slots[k].cols) << "output " << k + 1;
  }
  EXPECT_EQ(r.printed, e.printed);
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(all_calls()),
                         [](const ::testing::TestParamInfo<HostileCall>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace earstage
