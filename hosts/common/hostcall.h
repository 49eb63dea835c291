// What our own hosts share: the test host (tests/support/testhost.cpp) and
// the buffer host under Python (hosts/python/bufferhost.cpp). One gateway
// call is one `Call`: it holds the call's scratch blocks, the arrays the host
// made for it and its console text, and it ends the call with an `Abort`.
// The host operations that touch nothing but that record are defined once,
// in hostcall.cpp: mxCalloc, mexPrintf and mexErrMsgIdAndTxt.
//
// A call is per thread: several threads may run calls at once, each with
// its own record.
#ifndef EARSTAGE_HOSTS_COMMON_HOSTCALL_H
#define EARSTAGE_HOSTS_COMMON_HOSTCALL_H

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace earstage::hostcall {

// What ends a call with an error: the gateway's identifier (or the host's
// own, "<host>:what") and the formatted message. Thrown by Call::fail and
// caught by the host around the gateway's entry point.
struct Abort {
  std::string id;
  std::string message;
};

struct FreeDeleter {
  void operator()(double* block) const { std::free(block); }
};
// A zero-filled block of doubles from calloc; empty blocks still get one.
using Block = std::unique_ptr<double[], FreeDeleter>;

// One gateway call on this thread, from construction to destruction. Calls
// nest (a host operation never starts one, but a test may).
class Call {
 public:
  // `host` names the host's own errors, such as "testhost:outOfMemory".
  explicit Call(const char* host);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The call running on this thread; ends the process when there is none,
  // for a host operation called outside a call is a fault of the host.
  static Call& current();

  // `count` zero-filled doubles that live until the caller releases them;
  // ends the call with "<host>:outOfMemory" and `what` ("cannot allocate
  // ...") when they cannot be had.
  Block zeroed(std::size_t count, const char* what) const;

  // mxCalloc: a zero-filled block of n * size bytes, rounded up to whole
  // doubles and its own allocation, kept until the call ends.
  void* calloc(std::size_t n, std::size_t size);

  // Keeps `owned` until the call ends; returns it.
  template <typename T>
  T* keep(std::unique_ptr<T> owned) {
    T* raw = owned.get();
    kept_.emplace_back(owned.release(),
                       [](void* p) { delete static_cast<T*>(p); });
    return raw;
  }

  // Console text, in the order printed.
  void print(const std::string& text) { printed_ += text; }
  std::string take_printed() { return std::move(printed_); }

  // Ends the call with the error `id` (empty: an error without identifier,
  // as a real host raises from its own operations): the error goes first to
  // the exit hook, when one is set, then unwinds to the host as an Abort.
  [[noreturn]] void fail(const std::string& id,
                         const std::string& message) const;
  // The same for one of the host's own errors, "<host>:<what>".
  [[noreturn]] void fail_own(const char* what,
                             const std::string& message) const;

 private:
  const char* host_;
  Call* outer_;
  std::vector<Block> blocks_;
  std::vector<std::unique_ptr<void, void (*)(void*)>> kept_;
  std::string printed_;
};

// A host whose modules cannot pass a C++ exception through their own frames
// (a DLL with its own runtime) sets this hook: it is called with the
// identifier and the message of every error, before the Abort is thrown,
// and may leave the module's frames on its own.
using ErrorExit = void (*)(const char* id, const char* message);
void set_error_exit(ErrorExit exit);

// The text that vprintf would write for `format` and `args`, whole.
std::string format_text(const char* format, va_list args);

// mxGetString's answer for a char array holding `text` (null: an array of
// another class): the text, cut to fit, null-terminated in `buffer` of
// `length` bytes; 0, or 1 when there is no text or it did not fit.
int copy_text(const std::string* text, char* buffer, std::size_t length);

}  // namespace earstage::hostcall

#endif  // EARSTAGE_HOSTS_COMMON_HOSTCALL_H
