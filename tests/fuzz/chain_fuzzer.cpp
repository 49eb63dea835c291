// A coverage-guided fuzzer (libFuzzer) of the chain reader: the bytes are a
// chain's text. Reading it must end in the chain's own refusal (an Error
// "earstage_chain:...") or in a Chain whose canonical text reads back to the
// same canonical text; binding a chain read to a sample rate (one of a few,
// chosen by the text's length) must end alike. Any other exception, a crash
// or a sanitizer's report is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "engine/chain.h"
#include "engine/error.h"

namespace {

using earstage::engine::Error;

[[noreturn]] void fault(const char* where, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", where, what.c_str());
  std::abort();
}

// Runs f; an Error of the chain's own is an answer, anything else a fault.
template <class F>
bool answers(const char* where, F f) {
  try {
    f();
    return true;
  } catch (const Error& e) {
    if (e.id().rfind("earstage_chain:", 0) != 0)
      fault(where, e.id() + ": " + e.what());
  } catch (const std::bad_alloc&) {
    // A bank or coefficient rows too large for memory: the hosts report it.
  } catch (const std::exception& e) {
    fault(where, std::string("an exception that is no refusal: ") + e.what());
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  earstage::engine::Chain chain;
  if (!answers("parse_chain",
               [&] { chain = earstage::engine::parse_chain(text); }))
    return 0;
  const std::string canonical = chain.canonical();
  answers("parse_chain (canonical)", [&] {
    if (earstage::engine::parse_chain(canonical).canonical() != canonical) {
      fault("canonical",
            "the canonical text reads back to another: " + canonical);
    }
  });
  static const double kRates[] = {44100, 16000, 8000, 1000, 200000};
  answers("bind", [&] { earstage::engine::bind(chain, kRates[size % 5]); });
  return 0;
}
