// A coverage-guided fuzzer (libFuzzer) of every gateway through the test host.
//
// The bytes choose the module (unless EARSTAGE_FUZZ_MODULE names one), the
// number of outputs requested and of inputs given, and for every input its
// class, complexity, sparsity, shape and values: ordinary numbers, raw bit
// patterns and the values that break arithmetic (NaN, infinities, 1e300,
// denormals, values just outside the int range). Built under AddressSanitizer
// and UndefinedBehaviorSanitizer, any read or write outside an array and any
// undefined behaviour ends the run. Beyond that the call itself must end in
// one of two ways: refused with an error of the module's own ("<module>:..."),
// or returned with output 1 in its slot. An error of the host (a failed host
// operation, an input written to) is a fault too.
//
// A stream module is also handed hostile states: the state that a call on
// the fuzzer's other inputs returns, its fields then dropped, replaced by
// arrays of any class and shape, given other values (raw bit patterns among
// them), other texts, one more column or row, or an extra field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/gateways.h"
#include "tests/support/testhost.h"

namespace testhost = earstage::testhost;

namespace {

using testhost::Array;
using testhost::ClassId;

// Reads the fuzzer's bytes from the front; past the end everything is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  double raw_double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  // One sample: mostly small multiples of 1/16, some awkward values, some raw
  // bit patterns.
  double value() {
    static const double kSpecial[] = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      0.5,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      1e300,
                                      -1e300,
                                      5e-324,
                                      std::numeric_limits<double>::max(),
                                      2147483648.0,
                                      -2147483649.0,
                                      44100.0,
                                      1000.0};
    const std::uint8_t b = byte();
    if (b < 16) return kSpecial[b];
    if (b < 32) return raw_double();
    return (static_cast<int>(b) - 128) / 16.0;
  }

  // A dimension: mostly 0 to 8, now and then a long one.
  int dimension() {
    const std::uint8_t b = byte();
    return b < 200 ? b % 9 : (b - 199) * 8;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr std::size_t kMaxElements = 4096;

Array input(Bytes& in) {
  static const ClassId kOther[] = {
      ClassId::Single, ClassId::Int8,    ClassId::UInt8,  ClassId::Int16,
      ClassId::UInt16, ClassId::Int32,   ClassId::UInt32, ClassId::Int64,
      ClassId::UInt64, ClassId::Logical, ClassId::Char,   ClassId::Cell,
      ClassId::Struct};
  const std::uint8_t kind = in.byte();
  const int rows = in.dimension();
  int cols = in.dimension();
  if (static_cast<std::size_t>(rows) * cols > kMaxElements)
    cols = kMaxElements / rows;
  // Mostly double; a high kind byte picks another class or a sparse array.
  if (kind >= 224) return testhost::of_class(kOther[kind % 13], rows, cols);
  if (kind >= 208) return testhost::sparse(rows, cols);
  Array a = testhost::zeros(rows, cols);
  // Now and then a third dimension of 0 to 3 (1 is none).
  if (kind >= 192) {
    a.higher = {in.byte() % 4};
    a.re.resize(a.count());
  }
  for (double& v : a.re) v = in.value();
  if (kind & 1) {
    a.complex = true;
    a.im.resize(a.count());
    for (double& v : a.im) v = in.value();
  }
  return a;
}

// The state input of a stream module; 0 for a module without one.
int state_input(const std::string& module) {
  const auto& inputs = earstage::testing::table_module(module).inputs;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k].type == "state") return static_cast<int>(k) + 1;
  }
  return 0;
}

// `state`, changed as the bytes say.
Array hostile_state(Bytes& in, Array state) {
  for (int changes = in.byte() % 4 + 1; changes > 0; --changes) {
    if (state.fields.empty()) break;
    testhost::Field& f = state.fields[in.byte() % state.fields.size()];
    switch (in.byte() % 7) {
      case 0:
        state.fields.erase(state.fields.begin() + (&f - state.fields.data()));
        break;
      case 1:
        f.value = input(in);
        break;
      case 2:
        if (!f.value.re.empty())
          f.value.re[in.byte() % f.value.re.size()] = in.value();
        break;
      case 3: {
        // One more column or row of the same values.
        Array& a = f.value;
        if (a.class_id != ClassId::Double || !a.higher.empty()) break;
        const bool column = in.byte() & 1;
        Array grown = testhost::zeros(a.rows + (column ? 0 : 1),
                                      a.cols + (column ? 1 : 0));
        for (double& v : grown.re) v = in.value();
        a = grown;
        break;
      }
      case 4: {
        const auto& modules = earstage::testing::modules();
        f.value =
            testhost::text(in.byte() & 1 ? modules[in.byte() % modules.size()]
                                         : std::string(in.byte() % 4, 'a'));
        break;
      }
      case 5:
        state.fields.push_back(
            {"extra" + std::to_string(in.byte() % 4), input(in)});
        break;
      case 6:
        std::swap(f.value.rows, f.value.cols);
        break;
    }
  }
  return state;
}

std::string fixed_module;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* name = std::getenv("EARSTAGE_FUZZ_MODULE")) {
    fixed_module = name;
    earstage::testing::gateway(fixed_module);  // aborts for an unknown name
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Bytes in(data, size);
  const auto& modules = earstage::testing::modules();
  const std::string module =
      fixed_module.empty() ? modules[in.byte() % modules.size()] : fixed_module;
  const int nlhs = in.byte() % 4;
  const int nrhs = in.byte() % 6;
  std::vector<Array> inputs;
  for (int k = 0; k < nrhs; ++k) inputs.push_back(input(in));
  // Now and then a state made from the call on the inputs before it.
  const int state = state_input(module);
  if (state != 0 && nrhs >= state - 1 && in.byte() >= 128) {
    inputs.resize(state - 1);
    const int outputs = static_cast<int>(
        earstage::testing::table_module(module).outputs.size());
    const testhost::Result made =
        testhost::call(earstage::testing::gateway(module), outputs, inputs);
    if (!made.failed) {
      // A large state (a long dead time's window) goes as it is: its copies
      // would only take memory.
      Array st = made.out(outputs);
      std::size_t doubles = 0;
      for (const testhost::Field& f : st.fields) doubles += f.value.re.size();
      inputs.push_back(
          doubles <= kMaxElements * 16 ? hostile_state(in, std::move(st)) : st);
    }
  }

  const testhost::Result r =
      testhost::call(earstage::testing::gateway(module), nlhs, inputs);
  if (r.failed) {
    // Its own refusals, or the project's that several modules share (a bad
    // thread count).
    if (r.error_id.rfind(module + ":", 0) != 0 &&
        r.error_id.rfind("earstage:", 0) != 0) {
      std::fprintf(stderr,
                   "%s ended in an error that is not its own: [%s] %s\n",
                   module.c_str(), r.error_id.c_str(), r.error_message.c_str());
      std::abort();
    }
  } else if (!r.outputs[0].has_value()) {
    std::fprintf(stderr, "%s returned without output 1\n", module.c_str());
    std::abort();
  }
  return 0;
}
