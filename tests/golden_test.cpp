// The golden cases (tests/golden.txt) through the test host, and through
// every kernel form that this machine runs for the modules that have forms:
// each output's SHA-256 must be the table's. The calls through the test host
// go to the case log too, so the Windows DLLs answer them as well.
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/adaptloop.h"
#include "kernels/deadtime.h"
#include "kernels/form.h"
#include "kernels/ihcpool.h"
#include "kernels/logtrack.h"
#include "kernels/phasorfilt.h"
#include "tests/support/gateways.h"
#include "tests/support/golden.h"

namespace earstage {
namespace golden {

// How GoogleTest names a case in a message.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.module << " (line " << c.line << ")";
}

}  // namespace golden

namespace {

using testing::Array;

const std::vector<golden::Case>& cases() {
  static const std::vector<golden::Case> table =
      golden::read(EARSTAGE_GOLDEN_TABLE);
  return table;
}

std::string name_of(const ::testing::TestParamInfo<golden::Case>& info) {
  return info.param.module + "_line" + std::to_string(info.param.line);
}

// What a case's outputs hash to, and what the table says, for the message.
std::string hashes_text(const std::vector<std::string>& hashes) {
  std::string text;
  for (const std::string& h : hashes) text += " " + h;
  return text;
}

class Golden : public ::testing::TestWithParam<golden::Case> {};

TEST_P(Golden, TestHostGivesTheTablesHashes) {
  const golden::Case& c = GetParam();
  std::vector<Array> inputs;
  for (const std::string& recipe : c.recipes)
    inputs.push_back(golden::input(recipe));
  const int nlhs = static_cast<int>(c.hashes.size());
  const testhost::Result r = testing::call(c.module, nlhs, inputs);
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_message;
  EXPECT_EQ(r.printed, "");
  std::vector<std::string> got;
  for (int k = 1; k <= nlhs; ++k) got.push_back(golden::sha256(r.out(k)));
  EXPECT_EQ(got, c.hashes) << "line " << c.line << " computed"
                           << hashes_text(got);
}

// An output of a kernel run: its real plane, then its imaginary plane.
using Planes = std::vector<double>;
using FormRun =
    std::function<std::vector<Planes>(Form, const std::vector<Array>&)>;

std::size_t size(const Array& a) { return a.count(); }

// Each module with kernel forms, called as its gateway calls its kernel on
// inputs that pass every check.
const std::map<std::string, FormRun>& form_runs() {
  static const std::map<std::string, FormRun> runs = {
      {"phasorfilt",
       [](Form form, const std::vector<Array>& in) {
         const Array &num = in[0], &den = in[1], &x = in[2];
         const int max_len = std::max(num.cols, den.cols);
         Planes y(size(x) * static_cast<std::size_t>(num.rows));
         Planes state(2 * static_cast<std::size_t>(max_len + 1), 0.0);
         phasorfilt_process(form, x.re.data(), static_cast<int>(size(x)),
                            num.re.data(), num.im.data(), num.cols,
                            den.re.data(), den.im.data(), den.cols, num.rows,
                            y.data(), state.data(), state.data() + max_len + 1);
         return std::vector<Planes>{y, state};
       }},
      {"ihcpool",
       [](Form form, const std::vector<Array>& in) {
         Planes c(size(in[0]));
         ihcpool_process(form, in[0].re.data(), in[1].re[0], in[0].rows,
                         in[0].cols, c.data());
         return std::vector<Planes>{c};
       }},
      {"ihcpool_param",
       [](Form form, const std::vector<Array>& in) {
         const double* p = in.size() == 3 ? in[2].re.data() : kIhcpoolDefaults;
         Planes c(size(in[0]));
         ihcpool_param_process(form, in[0].re.data(), in[1].re[0], in[0].rows,
                               in[0].cols, ihcpool_params(p), c.data());
         return std::vector<Planes>{c};
       }},
      {"adaptloop_multi",
       [](Form form, const std::vector<Array>& in) {
         Planes y(size(in[0]));
         adaptloop_multi_process(form, in[0].re.data(), in[0].rows, in[0].cols,
                                 in[1].re[0], y.data());
         return std::vector<Planes>{y};
       }},
      {"deadtime",
       [](Form form, const std::vector<Array>& in) {
         Planes y(size(in[0]));
         deadtime_process(form, in[0].re.data(), in[1].re[0], in[0].rows,
                          in[0].cols, y.data());
         return std::vector<Planes>{y};
       }},
      {"logtrack",
       [](Form form, const std::vector<Array>& in) {
         Planes q(size(in[0])), v(size(in[0]));
         logtrack_process(form, in[0].re.data(), in[1].re[0], in[0].rows,
                          in[0].cols, q.data(), v.data());
         return std::vector<Planes>{q, v};
       }},
  };
  return runs;
}

const char* form_name(Form form) {
  switch (form) {
    case Form::reference:
      return "reference";
    case Form::baseline:
      return "baseline";
    case Form::avx2:
      return "avx2";
  }
  return "?";
}

TEST_P(Golden, EveryKernelFormGivesTheTablesHashes) {
  const golden::Case& c = GetParam();
  const auto run = form_runs().find(c.module);
  if (run == form_runs().end())
    return;  // a module of one form: the test host's call
  std::vector<Array> inputs;
  for (const std::string& recipe : c.recipes)
    inputs.push_back(golden::input(recipe));
  for (Form form : {Form::reference, Form::baseline, Form::avx2}) {
    if (!form_available(form)) continue;
    std::vector<std::string> got;
    for (const Planes& out : run->second(form, inputs))
      got.push_back(golden::sha256(out));
    EXPECT_EQ(got, c.hashes)
        << "line " << c.line << ", form " << form_name(form) << " computed"
        << hashes_text(got);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Golden, ::testing::ValuesIn(cases()), name_of);

TEST(GoldenTable, EveryModuleHasACaseAndTheGeneratorIsTheStandardOne) {
  for (const testing::TableModule& m : testing::table()) {
    // A module that sets how the others run has no result of its own to pin.
    if (m.kind == "control") continue;
    EXPECT_TRUE(
        std::any_of(cases().begin(), cases().end(),
                    [&](const golden::Case& c) { return c.module == m.name; }))
        << m.name << " has no golden case";
  }
  // The minimal standard generator from 1; 1.0 as its eight bytes.
  EXPECT_EQ(golden::park_miller(1, 3, 0.0, 2147483647.0),
            (std::vector<double>{16807.0, 282475249.0, 1622650073.0}));
  EXPECT_EQ(golden::sha256(std::vector<double>{1.0}),
            "6c3c396ed6b5c36dcae172271f462051b1266b851e92df3deea8ac65478fd712");
  EXPECT_THROW(golden::input("q:1:2"), std::runtime_error);
}

}  // namespace
}  // namespace earstage
