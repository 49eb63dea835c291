// matlab.exe: the test host as the host on 32-bit Windows. Replays a log of
// gateway calls (tests/caselog.h) against the module DLLs beside it, each call
// with the stack aligned and misaligned by 4, 8 and 12 bytes, and writes the
// DLLs' answers as a log of the same cases.
//
//   matlab.exe CASES RESULTS [CASES RESULTS ...]
//
// Exits with 1 when a DLL cannot be loaded, breaks the calling conditions, or
// answers differently under another stack alignment.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "hostapi/dllhost.h"
#include "tests/caselog.h"

namespace {

constexpr int kStackOffsets[] = {0, 4, 8, 12};

std::string encoded(const testhost::Result& r) {
  std::string bytes;
  earstage::caselog::encode(r, bytes);
  return bytes;
}

// Calls every case's module, puts the answer at the aligned stack into the
// case, and returns the number of faults found.
int replay(const char* log, std::vector<earstage::caselog::Case>& cases) {
  int faults = 0;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    earstage::caselog::Case& c = cases[n];
    std::string error;
    testhost::Entry entry = dllhost::load(c.module, error);
    if (entry == nullptr) {
      std::printf("%s, case %zu (%s): %s\n", log, n, c.module.c_str(), error.c_str());
      c.result = testhost::Result{};
      c.result.failed = true;
      c.result.error_id = "harness:noModule";
      c.result.error_message = error;
      ++faults;
      continue;
    }
    std::string first;
    for (int offset : kStackOffsets) {
      std::string problem;
      testhost::Result r = dllhost::call(entry, offset, c.nlhs, c.inputs, problem);
      if (!problem.empty()) {
        std::printf("%s, case %zu (%s), stack at %d mod 16: %s\n", log, n,
                    c.module.c_str(), offset, problem.c_str());
        ++faults;
      }
      if (offset == 0) {
        first = encoded(r);
        c.result = std::move(r);
      } else if (encoded(r) != first) {
        std::printf("%s, case %zu (%s): another result with the stack at %d mod 16\n",
                    log, n, c.module.c_str(), offset);
        ++faults;
      }
    }
  }
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: matlab.exe CASES RESULTS [CASES RESULTS ...]\n");
    return 2;
  }
  // The host's x87 control word: the one that the Windows C runtime gives a
  // process (53-bit precision, every exception masked), not the 64-bit
  // precision that this toolchain's start-up code leaves. The x87 code in
  // the C library's exp, pow and cos rounds under it.
  const unsigned short host_control = 0x027F;
  asm volatile("fldcw %0" : : "m"(host_control));
  try {
    int faults = 0;
    for (int arg = 1; arg < argc; arg += 2) {
      std::vector<earstage::caselog::Case> cases = earstage::caselog::read(argv[arg]);
      faults += replay(argv[arg], cases);
      earstage::caselog::write(argv[arg + 1], cases);
      std::printf("matlab.exe: %s: %zu calls, each at 4 stack alignments\n",
                  argv[arg], cases.size());
    }
    std::printf("matlab.exe: %d faults\n", faults);
    return faults == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "matlab.exe: %s\n", e.what());
    return 2;
  }
}
