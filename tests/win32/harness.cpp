// matlab.exe: the test host as the host on 32-bit Windows. Replays a log of
// gateway calls (tests/support/caselog.h) against the module DLLs beside it,
// each call with the stack aligned and misaligned by 4, 8 and 12 bytes, and
// writes the DLLs' answers as a log of the same cases. The calls of modules
// that the build does not make as DLLs (the stream modules) keep their recorded
// answers.
//
//   matlab.exe CASES RESULTS [CASES RESULTS ...]
//   matlab.exe --check-host
//
// Exits with 1 when a DLL cannot be loaded, breaks the calling conditions, or
// answers differently under another stack alignment. --check-host runs the
// checks against modules that break each condition on purpose.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/caselog.h"
#include "tests/support/dllhost.h"

namespace dllhost = earstage::dllhost;
namespace testhost = earstage::testhost;

namespace {

constexpr int kStackOffsets[] = {0, 4, 8, 12};

// The modules built as DLLs (the build's list).
const std::vector<std::string> kModules = {
#define EARSTAGE_GATEWAY(name) #name,
#include "win32_modules.inc"
#undef EARSTAGE_GATEWAY
};

std::string encoded(const testhost::Result& r) {
  std::string bytes;
  earstage::caselog::encode(r, bytes);
  return bytes;
}

// Calls every case's module, puts the answer at the aligned stack into the
// case, and returns the number of faults found. A case of a module that is
// not built for this host keeps its recorded answer.
int replay(const char* log, std::vector<earstage::caselog::Case>& cases) {
  int faults = 0;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    earstage::caselog::Case& c = cases[n];
    if (std::find(kModules.begin(), kModules.end(), c.module) == kModules.end())
      continue;
    std::string error;
    testhost::Entry entry = dllhost::load(c.module, error);
    if (entry == nullptr) {
      std::printf("%s, case %zu (%s): %s\n", log, n, c.module.c_str(),
                  error.c_str());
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
      testhost::Result r =
          dllhost::call(entry, offset, c.nlhs, c.inputs, problem);
      if (!problem.empty()) {
        std::printf("%s, case %zu (%s), stack at %d mod 16: %s\n", log, n,
                    c.module.c_str(), offset, problem.c_str());
        ++faults;
      }
      if (offset == 0) {
        first = encoded(r);
        c.result = std::move(r);
      } else if (encoded(r) != first) {
        std::printf(
            "%s, case %zu (%s): another result with the stack at %d mod 16\n",
            log, n, c.module.c_str(), offset);
        ++faults;
      }
    }
  }
  return faults;
}

// matlab.exe's check of its own checks: every module in faulty\ breaks one
// calling condition (tests/win32/faulty_module.cpp), and each must be
// noticed at every stack alignment. Returns the number of checks missed.
int check_host() {
  struct Expectation {
    int fault;
    const char* problem;  // a part of the problem that must be named
  };
  const Expectation expected[] = {
      {1, "ebx 0x00000001 on return"},
      {1, "ebp 0x00000003 on return"},
      {2, "esp 0x"},
      {3, "MXCSR 0x00007f80 on return"},
      {4, "x87 control word 0x007f on return"},
      {5, "wrote output slot 1 of 1"},
  };
  int missed = 0;
  auto load = [&](int fault) {
    std::string error;
    testhost::Entry entry =
        dllhost::load("faulty\\faulty_" + std::to_string(fault), error);
    if (entry == nullptr) {
      std::printf("check-host: %s\n", error.c_str());
      ++missed;
    }
    return entry;
  };
  const std::vector<testhost::Array> no_inputs;
  for (const Expectation& e : expected) {
    testhost::Entry entry = load(e.fault);
    if (entry == nullptr) continue;
    for (int offset : kStackOffsets) {
      std::string problem;
      dllhost::call(entry, offset, 1, no_inputs, problem);
      if (problem.find(e.problem) == std::string::npos) {
        std::printf(
            "check-host: fault %d at %d mod 16 not named \"%s\": \"%s\"\n",
            e.fault, offset, e.problem, problem.c_str());
        ++missed;
      }
    }
  }
  // The stack as the module finds it: the return address below the call's
  // esp, so 12 bytes off for the aligned call.
  if (testhost::Entry entry = load(6)) {
    for (int offset : kStackOffsets) {
      std::string problem;
      testhost::Result r = dllhost::call(entry, offset, 1, no_inputs, problem);
      const double found = r.failed ? -1.0 : r.out(1).at(0);
      if (!problem.empty() || found != (offset + 12) % 16) {
        std::printf(
            "check-host: stack at %d mod 16 was entered at %g mod 16 (%s)\n",
            offset, found, problem.c_str());
        ++missed;
      }
    }
  }
  // A host error from inside ends the call cleanly, at every alignment.
  if (testhost::Entry entry = load(7)) {
    for (int offset : kStackOffsets) {
      std::string problem;
      testhost::Result r = dllhost::call(entry, offset, 1, no_inputs, problem);
      if (!problem.empty() || !r.failed || r.error_id != "faulty:error" ||
          r.error_message != "error 7 from inside") {
        std::printf(
            "check-host: error at %d mod 16 came back as %s \"%s\" (%s)\n",
            offset, r.error_id.c_str(), r.error_message.c_str(),
            problem.c_str());
        ++missed;
      }
    }
  }
  std::printf("check-host: %d checks missed\n", missed);
  return missed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 2 && std::string(argv[1]) == "--check-host";
  if (!checking && (argc < 3 || argc % 2 != 1)) {
    std::fprintf(stderr,
                 "usage: matlab.exe CASES RESULTS [CASES RESULTS ...]\n"
                 "       matlab.exe --check-host\n");
    return 2;
  }
  // The host's x87 control word: the one that the Windows C runtime gives a
  // process (53-bit precision, every exception masked), not the 64-bit
  // precision that this toolchain's start-up code leaves. The x87 code in
  // the C library's exp, pow and cos rounds under it.
  const unsigned short host_control = 0x027F;
  asm volatile("fldcw %0" : : "m"(host_control));
  if (checking) return check_host() == 0 ? 0 : 1;
  try {
    int faults = 0;
    for (int arg = 1; arg < argc; arg += 2) {
      std::vector<earstage::caselog::Case> cases =
          earstage::caselog::read(argv[arg]);
      faults += replay(argv[arg], cases);
      earstage::caselog::write(argv[arg + 1], cases);
      const auto built =
          std::count_if(cases.begin(), cases.end(), [](const auto& c) {
            return std::find(kModules.begin(), kModules.end(), c.module) !=
                   kModules.end();
          });
      std::printf(
          "matlab.exe: %s: %lld calls of the DLLs, each at 4 stack "
          "alignments\n",
          argv[arg], static_cast<long long>(built));
    }
    std::printf("matlab.exe: %d faults\n", faults);
    return faults == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "matlab.exe: %s\n", e.what());
    return 2;
  }
}
