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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/testhost.h"
#include "tests/support/gateways.h"

namespace {

using testhost::Array;
using testhost::ClassId;

// Reads the fuzzer's bytes from the front; past the end everything is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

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
    static const double kSpecial[] = {
        0.0, -0.0, 1.0, -1.0, 0.5,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e300, -1e300, 5e-324, std::numeric_limits<double>::max(),
        2147483648.0, -2147483649.0, 44100.0, 1000.0};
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
      ClassId::Single, ClassId::Int8,  ClassId::UInt8,  ClassId::Int16,
      ClassId::UInt16, ClassId::Int32, ClassId::UInt32, ClassId::Int64,
      ClassId::UInt64, ClassId::Logical, ClassId::Char, ClassId::Cell,
      ClassId::Struct};
  const std::uint8_t kind = in.byte();
  const int rows = in.dimension();
  int cols = in.dimension();
  if (static_cast<std::size_t>(rows) * cols > kMaxElements) cols = kMaxElements / rows;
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

std::string fixed_module;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* name = std::getenv("EARSTAGE_FUZZ_MODULE")) {
    fixed_module = name;
    earstage::testing::gateway(fixed_module);  // aborts for an unknown name
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const auto& modules = earstage::testing::modules();
  const std::string module =
      fixed_module.empty() ? modules[in.byte() % modules.size()] : fixed_module;
  const int nlhs = in.byte() % 4;
  const int nrhs = in.byte() % 6;
  std::vector<Array> inputs;
  for (int k = 0; k < nrhs; ++k) inputs.push_back(input(in));

  const testhost::Result r =
      testhost::call(earstage::testing::gateway(module), nlhs, inputs);
  if (r.failed) {
    // Its own refusals, or the project's that several modules share (a bad
    // thread count).
    if (r.error_id.rfind(module + ":", 0) != 0 && r.error_id.rfind("earstage:", 0) != 0) {
      std::fprintf(stderr, "%s ended in an error that is not its own: [%s] %s\n",
                   module.c_str(), r.error_id.c_str(), r.error_message.c_str());
      std::abort();
    }
  } else if (!r.outputs[0].has_value()) {
    std::fprintf(stderr, "%s returned without output 1\n", module.c_str());
    std::abort();
  }
  return 0;
}
