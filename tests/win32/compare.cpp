// Compares the module DLLs' answers (the logs that matlab.exe writes) with the
// Linux build's answers to the same calls (the logs recorded from the gateway
// tests and the Octave tests), for one module:
//
//   win32_compare MODULE TOLERANCE CASES RESULTS [CASES RESULTS ...]
//
// Errors, messages and printed text must match byte for byte, and every
// output must have the same class and shape. With TOLERANCE 0 every double
// must have the same bits; otherwise two values may differ by at most
// TOLERANCE times the larger of their magnitudes, or with TOLERANCE written
// as "T,peak" by at most T times the largest magnitude in that output (for
// modules whose results go through the C library's transcendental functions,
// which differ between platforms in the last bits). A complex output whose
// imaginary plane is all zero equals the real one, as GNU Octave returns it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/caselog.h"

namespace testhost = earstage::testhost;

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

bool all_zero(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return v == 0.0; });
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
  Comparison(double tolerance, bool of_peak)
      : tolerance_(tolerance), of_peak_(of_peak) {}

  // The differences between two answers to case `n`, one line each.
  std::vector<std::string> differences(const std::string& call,
                                       const testhost::Result& linux_result,
                                       const testhost::Result& dll_result) {
    std::vector<std::string> found;
    auto text = [&](const char* what, const std::string& a,
                    const std::string& b) {
      if (a != b)
        found.push_back(std::string(what) + ": " + quoted(a) + " here, " +
                        quoted(b) + " from the DLL");
    };
    if (linux_result.failed != dll_result.failed) {
      found.push_back(linux_result.failed
                          ? "the call fails here, not from the DLL"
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
        found.push_back(name + (a.has_value() ? " is missing from the DLL"
                                              : " is set only by the DLL"));
        continue;
      }
      if (!a.has_value()) continue;
      if (a->class_id != b->class_id || a->rows != b->rows ||
          a->cols != b->cols ||
          (a->complex != b->complex && !(all_zero(a->im) && all_zero(b->im)))) {
        found.push_back(name + ": class or shape differs (" +
                        std::to_string(a->rows) + "x" +
                        std::to_string(a->cols) + " here, " +
                        std::to_string(b->rows) + "x" +
                        std::to_string(b->cols) + " from the DLL)");
        continue;
      }
      plane(call, name + " real", a->re, b->re, found);
      if (a->complex == b->complex)
        plane(call, name + " imaginary", a->im, b->im, found);
    }
    return found;
  }

  const Worst& worst() const { return worst_; }

 private:
  void plane(const std::string& call, const std::string& name,
             const std::vector<double>& a, const std::vector<double>& b,
             std::vector<std::string>& found) {
    if (a.size() != b.size()) {
      found.push_back(name + " plane: element count differs");
      return;
    }
    std::size_t mismatches = 0;
    std::string first;
    double peak = 0.0;
    for (double v : a) {
      if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (bits(a[i]) == bits(b[i])) continue;
      bool close = false;
      if (tolerance_ > 0) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        double scale =
            of_peak_ ? peak : std::max(std::fabs(a[i]), std::fabs(b[i]));
        double relative = std::fabs(a[i] - b[i]) / scale;
        if (std::isfinite(relative) && relative > worst_.relative) {
          worst_.relative = relative;
          worst_.where = call + ", " + name + " element " + std::to_string(i);
        }
        close = relative <= tolerance_;
      }
      if (close) continue;
      if (mismatches++ == 0) {
        char values[96];
        std::snprintf(values, sizeof values, "%.17g here, %.17g from the DLL",
                      a[i], b[i]);
        first = name + " element " + std::to_string(i) + ": " + values;
      }
    }
    if (mismatches > 0) {
      found.push_back(first + " (" + std::to_string(mismatches) + " of " +
                      std::to_string(a.size()) + " elements differ)");
    }
  }

  double tolerance_;
  bool of_peak_;
  Worst worst_;
};

// Compares one pair of logs; counts the module's calls and those that differ.
void compare_logs(const std::string& module, const char* cases_path,
                  const char* results_path, Comparison& comparison,
                  std::size_t& count, std::size_t& differing) {
  const std::vector<Case> cases = earstage::caselog::read(cases_path);
  const std::vector<Case> results = earstage::caselog::read(results_path);
  if (cases.size() != results.size()) {
    throw std::runtime_error(std::string(results_path) + " answers " +
                             std::to_string(results.size()) + " calls of " +
                             std::to_string(cases.size()));
  }
  for (std::size_t n = 0; n < cases.size(); ++n) {
    if (cases[n].module != module) continue;
    ++count;
    if (results[n].module != module || results[n].nlhs != cases[n].nlhs) {
      throw std::runtime_error(std::string(results_path) + ": case " +
                               std::to_string(n) + " is another call");
    }
    const std::string call =
        std::string(cases_path) + " case " + std::to_string(n);
    auto found =
        comparison.differences(call, cases[n].result, results[n].result);
    if (found.empty()) continue;
    ++differing;
    std::printf("%s (%d inputs, nlhs %d):\n", call.c_str(),
                static_cast<int>(cases[n].inputs.size()), cases[n].nlhs);
    for (const auto& line : found) std::printf("  %s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc % 2 != 1) {
    std::fprintf(stderr,
                 "usage: win32_compare MODULE TOLERANCE CASES RESULTS [CASES "
                 "RESULTS ...]\n");
    return 2;
  }
  try {
    const std::string module = argv[1];
    char* rest = nullptr;
    const double tolerance = std::strtod(argv[2], &rest);
    const bool of_peak = std::strcmp(rest, ",peak") == 0;
    if (*rest != '\0' && !of_peak) {
      std::fprintf(stderr,
                   "win32_compare: tolerance %s is neither T nor T,peak\n",
                   argv[2]);
      return 2;
    }
    Comparison comparison(tolerance, of_peak);
    std::size_t count = 0;
    std::size_t differing = 0;
    for (int arg = 3; arg < argc; arg += 2) {
      compare_logs(module, argv[arg], argv[arg + 1], comparison, count,
                   differing);
    }
    if (count == 0) {
      std::printf("%s: no recorded call; the gateway tests call every module\n",
                  module.c_str());
      return 1;
    }
    std::printf("%s: %zu calls, %zu differ", module.c_str(), count, differing);
    if (tolerance > 0) {
      std::printf(" (tolerance %g relative to %s; largest difference %g%s%s)",
                  tolerance,
                  of_peak ? "the output's largest magnitude" : "each value",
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
