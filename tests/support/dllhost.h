// The test host as the host on 32-bit Windows: module DLLs loaded by name and
// their mexFunction called under that host's conditions.
//
// The host calls mexFunction (cdecl) with a stack aligned to 4 bytes only and
// expects it back with the stack pointer, the callee-saved registers (ebx,
// esi, edi, ebp), the x87 control word and MXCSR's control bits as they were,
// and with no slot written beyond those it gave room for. A host error ends
// the module's call by a jump back into the host (a C++ exception cannot pass
// through a DLL with its own runtime) and is then raised again on the host's
// side, so the result is the one testhost::call reports.
#ifndef EARSTAGE_TESTS_SUPPORT_DLLHOST_H
#define EARSTAGE_TESTS_SUPPORT_DLLHOST_H

#include <string>
#include <vector>

#include "tests/support/testhost.h"

namespace earstage::dllhost {

// NAME.dll's mexFunction, the DLL found as the host finds it (the
// executable's own directory first); null with `error` set when there is
// none.
testhost::Entry load(const std::string& module, std::string& error);

// Calls `entry` through testhost::call with the stack pointer at
// `stack_offset` (0, 4, 8 or 12) mod 16 when the call instruction runs.
// `problem` is empty when the module kept the conditions above, and names
// what it broke otherwise.
testhost::Result call(testhost::Entry entry, int stack_offset, int nlhs,
                      const std::vector<testhost::Array>& inputs,
                      std::string& problem);

}  // namespace earstage::dllhost

#endif  // EARSTAGE_TESTS_SUPPORT_DLLHOST_H
