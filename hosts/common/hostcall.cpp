/*
 * Keeps track of the gateway call that runs on each thread and serves mxCalloc, mexPrintf and
 * mexErrMsgIdAndTxt through it. A Call puts itself in current_call when it is constructed and
 * restores the outer one when destroyed, so calls can nest. Errors go to the installed exit first,
 * and if there is none or it returns, they are thrown as an Abort.
 */
#include "hosts/common/hostcall.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gateway/mexapi.h"

namespace earstage::hostcall {
namespace {

thread_local Call* current_call = nullptr;
ErrorExit error_exit = nullptr;

}  // namespace

Call::Call(const char* host) : host_(host), outer_(current_call) {
  current_call = this;
}

// Calls on one thread have to end in the reverse order of their start, or current_call would be
// left at the wrong one.
Call::~Call() { current_call = outer_; }

Call& Call::current() {
  if (current_call == nullptr) {
    std::fputs("earstage: a host operation outside a call\n", stderr);
    std::abort();
  }
  return *current_call;
}

Block Call::zeroed(std::size_t count, const char* what) const {
  // calloc checks the product for overflow.
  Block block(static_cast<double*>(
      std::calloc(count == 0 ? 1 : count, sizeof(double))));
  if (!block) fail_own("outOfMemory", what);
  return block;
}

void* Call::calloc(std::size_t n, std::size_t size) {
  if (size != 0 && n > SIZE_MAX / size)
    fail_own("outOfMemory", "mxCalloc overflows");
  // Rounded up to whole doubles: 3 elements of 4 bytes are 12 bytes, and (12 + 7) / 8 gives 2
  // doubles.
  std::size_t doubles = (n * size + sizeof(double) - 1) / sizeof(double);
  blocks_.push_back(zeroed(doubles, "cannot allocate a scratch block"));
  return blocks_.back().get();
}

void Call::fail(const std::string& id, const std::string& message) const {
  if (error_exit != nullptr) error_exit(id.c_str(), message.c_str());
  throw Abort{id, message};
}

void Call::fail_own(const char* what, const std::string& message) const {
  fail(std::string(host_) + ":" + what, message);
}

void set_error_exit(ErrorExit exit) { error_exit = exit; }

int copy_text(const std::string* text, char* buffer, std::size_t length) {
  if (length == 0) return 1;
  if (text == nullptr) {
    buffer[0] = '\0';
    return 1;
  }
  // One byte is kept for the null: abcd in a buffer of 4 becomes abc, and the result is 1.
  const std::size_t n = text->size() < length - 1 ? text->size() : length - 1;
  std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
  return text->size() < length ? 0 : 1;
}

std::string format_text(const char* format, va_list args) {
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace earstage::hostcall

using earstage::hostcall::Call;

extern "C" {

void* mxCalloc(std::size_t n, std::size_t size) {
  return Call::current().calloc(n, size);
}

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = earstage::hostcall::format_text(format, args);
  va_end(args);
  Call::current().print(text);
  return static_cast<int>(text.size());
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = earstage::hostcall::format_text(format, args);
  // Has to come before fail, which does not return here.
  va_end(args);
  Call::current().fail(id, message);
}

}  // extern "C"
