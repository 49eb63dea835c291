// A double as the gateways' messages print it.
#ifndef EARSTAGE_GATEWAY_NUMBER_H
#define EARSTAGE_GATEWAY_NUMBER_H

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace earstage {

// `value` in the fewest significant digits that read back as the same
// double (8000 as "8000", not "8000.0000000000000").
struct NumberText {
  char text[32];
  explicit NumberText(double value) {
    for (int digits = 6; digits <= 17; ++digits) {
      std::snprintf(text, sizeof text, "%.*g", digits, value);
      if (!std::isfinite(value) || std::strtod(text, nullptr) == value) break;
    }
  }
};

}  // namespace earstage

#endif  // EARSTAGE_GATEWAY_NUMBER_H
