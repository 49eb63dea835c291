// Text formatting shared by our hosts (the test host and the buffer host):
// what a printf-style host operation turns its format and arguments into.
#ifndef EARSTAGE_HOSTS_COMMON_HOSTTEXT_H
#define EARSTAGE_HOSTS_COMMON_HOSTTEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace earstage {

// The text that vprintf would write for `format` and `args`, whole.
inline std::string format_text(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace earstage

#endif  // EARSTAGE_HOSTS_COMMON_HOSTTEXT_H
