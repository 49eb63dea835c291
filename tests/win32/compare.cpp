// Compares the module DLLs' answers (the log that matlab.exe writes) with the
// Linux build's answers to the same calls (the log that the gateway tests
// record), for one module:
//
//   win32_compare CASES RESULTS MODULE [TOLERANCE]
//
// Errors, messages and printed text must match byte for byte, and every
// output must have the same class and shape. Without TOLERANCE every double
// must have the same bits; with it, two values may differ by at most
// TOLERANCE times the larger magnitude (for modules whose results go through
// the C library's transcendental functions, which differ between platforms
// in the last bits).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tests/caselog.h"

namespace {

using earstage::caselog::Case;

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct Worst {
  double relative = 0.0;
  std::string where;
};

class Comparison {
 public:
  explicit Comparison(double tolerance) : tolerance_(tolerance) {}

  // The differences between two answers to case `n`, one line each.
  std::vector<std::string> differences(std::size_t n, const testhost::Result& linux_result,
                                       const testhost::Result& dll_result) {
    std::vector<std::string> found;
    auto text = [&](const char* what, const std::string& a, const std::string& b) {
      if (a != b) found.push_back(std::string(what) + ": " + quoted(a) + " here, " + quoted(b) + " from the DLL");
    };
    if (linux_result.failed != dll_result.failed) {
      found.push_back(linux_result.failed ? "the call fails here, not from the DLL"
                                          : "the call fails from the DLL, not here");
    }
    text("error id", linux_result.error_id, dll_result.error_id);
    text("error message", linux_result.error_message, dll_result.error_message);
    text("printed text", linux_result.printed, dll_result.printed);
    if (linux_result.outputs.size() != dll_result.outputs.size()) {
      found.push_back("slot count differs");
      return found;
    }
    for (std::size_t k = 0; k < linux_result.outputs.size(); ++k) {
      const auto& a = linux_result.outputs[k];
      const auto& b = dll_result.outputs[k];
      const std::string name = "output " + std::to_string(k + 1);
      if (a.has_value() != b.has_value()) {
        found.push_back(name + (a.has_value() ? " is missing from the DLL" : " is set only by the DLL"));
        continue;
      }
      if (!a.has_value()) continue;
      if (a->class_id != b->class_id || a->rows != b->rows || a->cols != b->cols ||
          a->complex != b->complex) {
        found.push_back(name + ": class or shape differs (" + std::to_string(a->rows) + "x" +
                        std::to_string(a->cols) + " here, " + std::to_string(b->rows) + "x" +
                        std::to_string(b->cols) + " from the DLL)");
        continue;
      }
      plane(n, name + " real", a->re, b->re, found);
      plane(n, name + " imaginary", a->im, b->im, found);
    }
    return found;
  }

  const Worst& worst() const { return worst_; }

 private:
  void plane(std::size_t n, const std::string& name, const std::vector<double>& a,
             const std::vector<double>& b, std::vector<std::string>& found) {
    if (a.size() != b.size()) {
      found.push_back(name + " plane: element count differs");
      return;
    }
    std::size_t mismatches = 0;
    std::string first;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (bits(a[i]) == bits(b[i])) continue;
      bool close = false;
      if (tolerance_ > 0) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        double scale = std::max(std::fabs(a[i]), std::fabs(b[i]));
        double relative = std::fabs(a[i] - b[i]) / scale;
        if (std::isfinite(relative) && relative > worst_.relative) {
          worst_.relative = relative;
          worst_.where = "case " + std::to_string(n) + ", " + name + " element " + std::to_string(i);
        }
        close = relative <= tolerance_;
      }
      if (close) continue;
      if (mismatches++ == 0) {
        char values[96];
        std::snprintf(values, sizeof values, "%.17g here, %.17g from the DLL", a[i], b[i]);
        first = name + " element " + std::to_string(i) + ": " + values;
      }
    }
    if (mismatches > 0) {
      found.push_back(first + " (" + std::to_string(mismatches) + " of " +
                      std::to_string(a.size()) + " elements differ)");
    }
  }

  double tolerance_;
  Worst worst_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: win32_compare CASES RESULTS MODULE [TOLERANCE]\n");
    return 2;
  }
  try {
    const std::vector<Case> cases = earstage::caselog::read(argv[1]);
    const std::vector<Case> results = earstage::caselog::read(argv[2]);
    const std::string module = argv[3];
    const double tolerance = argc == 5 ? std::strtod(argv[4], nullptr) : 0.0;
    if (cases.size() != results.size()) {
      std::printf("%zu cases, but %zu results\n", cases.size(), results.size());
      return 1;
    }
    Comparison comparison(tolerance);
    std::size_t count = 0;
    std::size_t differing = 0;
    for (std::size_t n = 0; n < cases.size(); ++n) {
      if (cases[n].module != module) continue;
      ++count;
      if (results[n].module != module || results[n].nlhs != cases[n].nlhs) {
        std::printf("case %zu: the results are of another call\n", n);
        return 1;
      }
      auto found = comparison.differences(n, cases[n].result, results[n].result);
      if (found.empty()) continue;
      ++differing;
      std::printf("case %zu (%d inputs, nlhs %d):\n", n,
                  static_cast<int>(cases[n].inputs.size()), cases[n].nlhs);
      for (const auto& line : found) std::printf("  %s\n", line.c_str());
    }
    if (count == 0) {
      std::printf("%s: no recorded call; the gateway tests call every module\n",
                  module.c_str());
      return 1;
    }
    std::printf("%s: %zu calls, %zu differ", module.c_str(), count, differing);
    if (tolerance > 0) {
      std::printf(" (tolerance %g relative; largest difference %g%s%s)", tolerance,
                  comparison.worst().relative,
                  comparison.worst().where.empty() ? "" : " at ",
                  comparison.worst().where.c_str());
    } else {
      std::printf(" (bit for bit)");
    }
    std::printf("\n");
    return differing == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "win32_compare: %s\n", e.what());
    return 2;
  }
}
