#include "tests/support/dllhost.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>

namespace testhost = earstage::testhost;

namespace {

// What the entry trampoline sets before the call and finds after it. The
// offsets are the trampoline's: keep them in step.
struct EnterState {
  std::uint32_t host_esp;      // 0: the trampoline's own stack, restored after
  std::uint32_t call_esp;      // 4: esp as the call instruction ran
  std::uint32_t after_esp;     // 8
  std::uint32_t canary[4];     // 12: ebx, esi, edi, ebp given to the module
  std::uint32_t after[4];      // 28: the same registers on return
  std::uint32_t mxcsr_before;  // 44
  std::uint32_t mxcsr_after;   // 48
  std::uint16_t control_before;  // 52: x87 control word
  std::uint16_t control_after;   // 54
};
static_assert(offsetof(EnterState, control_after) == 54, "trampoline offsets");

}  // namespace

extern "C" {
EnterState earstage_enter_state;
// Calls entry(nlhs, plhs, nrhs, prhs) with esp at `offset` mod 16 and the
// canaries in the callee-saved registers, recording earstage_enter_state;
// puts back the x87 control word and MXCSR of the call, so that one faulty
// call does not hide behind the next.
void earstage_enter(testhost::Entry entry, int offset, int nlhs, mxArray** plhs,
                    int nrhs, const mxArray** prhs);
}

asm(R"(
  .text
  .globl _earstage_enter
_earstage_enter:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl  %esp, _earstage_enter_state
  fnstcw  _earstage_enter_state+52
  stmxcsr _earstage_enter_state+44
  movl  20(%esp), %eax
  movl  %esp, %ecx
  subl  $64, %ecx
  andl  $-16, %ecx
  subl  $32, %ecx
  addl  24(%esp), %ecx
  movl  28(%esp), %edx
  movl  %edx, 0(%ecx)
  movl  32(%esp), %edx
  movl  %edx, 4(%ecx)
  movl  36(%esp), %edx
  movl  %edx, 8(%ecx)
  movl  40(%esp), %edx
  movl  %edx, 12(%ecx)
  movl  %ecx, %esp
  movl  %esp, _earstage_enter_state+4
  movl  _earstage_enter_state+12, %ebx
  movl  _earstage_enter_state+16, %esi
  movl  _earstage_enter_state+20, %edi
  movl  _earstage_enter_state+24, %ebp
  call  *%eax
  movl  %esp, _earstage_enter_state+8
  movl  %ebx, _earstage_enter_state+28
  movl  %esi, _earstage_enter_state+32
  movl  %edi, _earstage_enter_state+36
  movl  %ebp, _earstage_enter_state+40
  fnstcw  _earstage_enter_state+54
  stmxcsr _earstage_enter_state+48
  fldcw   _earstage_enter_state+52
  ldmxcsr _earstage_enter_state+44
  movl  _earstage_enter_state, %esp
  popl  %edi
  popl  %esi
  popl  %ebx
  popl  %ebp
  ret
)");

namespace earstage::dllhost {
namespace {

// Slots past the host's room, each holding this until the call returns.
mxArray* const kSlotGuard = reinterpret_cast<mxArray*>(0x51075107u);
constexpr int kGuardSlots = 4;
constexpr std::uint32_t kCanaries[4] = {0x0EB0EB01u, 0x0E510E51u, 0x0ED10ED1u,
                                        0x0EB90EB9u};
const char* const kRegisterNames[4] = {"ebx", "esi", "edi", "ebp"};

// The call in progress.
testhost::Entry target = nullptr;
int target_offset = 0;
std::string* target_problem = nullptr;
bool in_module = false;
bool pending = false;
void* jump_back[5];
std::string pending_id;
std::string pending_message;

void leave_module(const char* id, const char* message) {
  if (!in_module) return;  // raised on the host's side: unwind as usual
  pending = true;
  pending_id = id;
  pending_message = message;
  __builtin_longjmp(jump_back, 1);
}

void note(const std::string& what) {
  if (!target_problem->empty()) *target_problem += "; ";
  *target_problem += what;
}

void check_slots(mxArray** slots, int room) {
  for (int k = room; k < room + kGuardSlots; ++k) {
    if (slots[k] != kSlotGuard) {
      note("wrote output slot " + std::to_string(k) + " of " +
           std::to_string(room));
    }
  }
}

void check_state() {
  const EnterState& s = earstage_enter_state;
  char text[128];
  if (s.after_esp != s.call_esp) {
    std::snprintf(text, sizeof text,
                  "esp 0x%08lx on return, 0x%08lx at the call",
                  static_cast<unsigned long>(s.after_esp),
                  static_cast<unsigned long>(s.call_esp));
    note(text);
  }
  for (int r = 0; r < 4; ++r) {
    if (s.after[r] != s.canary[r]) {
      std::snprintf(text, sizeof text,
                    "%s 0x%08lx on return, 0x%08lx at the call",
                    kRegisterNames[r], static_cast<unsigned long>(s.after[r]),
                    static_cast<unsigned long>(s.canary[r]));
      note(text);
    }
  }
  if (s.control_after != s.control_before) {
    std::snprintf(text, sizeof text,
                  "x87 control word 0x%04x on return, 0x%04x at the call",
                  s.control_after, s.control_before);
    note(text);
  }
  // The low six bits are sticky exception flags that arithmetic sets; the
  // rest (masks, rounding, flush to zero) are the caller's to keep.
  constexpr std::uint32_t kMxcsrControl = ~std::uint32_t{0x3F};
  if ((s.mxcsr_after & kMxcsrControl) != (s.mxcsr_before & kMxcsrControl)) {
    std::snprintf(text, sizeof text,
                  "MXCSR 0x%08lx on return, 0x%08lx at the call",
                  static_cast<unsigned long>(s.mxcsr_after),
                  static_cast<unsigned long>(s.mxcsr_before));
    note(text);
  }
}

// The entry that testhost::call runs: the module's own, entered through the
// trampoline with a slot array that has guards past its room.
void guarded(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const int room = nlhs > 1 ? nlhs : 1;
  std::vector<mxArray*> slots(room + kGuardSlots, kSlotGuard);
  for (int k = 0; k < room; ++k) slots[k] = plhs[k];
  for (int r = 0; r < 4; ++r) earstage_enter_state.canary[r] = kCanaries[r];

  if (__builtin_setjmp(jump_back) == 0) {
    in_module = true;
    earstage_enter(target, target_offset, nlhs, slots.data(), nrhs, prhs);
    in_module = false;
    check_state();
  } else {
    in_module = false;
  }
  check_slots(slots.data(), room);
  for (int k = 0; k < room; ++k) plhs[k] = slots[k];
  if (pending) {
    pending = false;
    std::string id = std::move(pending_id);
    std::string message = std::move(pending_message);
    mexErrMsgIdAndTxt(id.c_str(), "%s", message.c_str());
  }
}

}  // namespace

testhost::Entry load(const std::string& module, std::string& error) {
  static std::map<std::string, testhost::Entry> loaded;
  auto found = loaded.find(module);
  if (found != loaded.end()) return found->second;
  const std::string file = module + ".dll";
  HMODULE dll = LoadLibraryA(file.c_str());
  if (dll == nullptr) {
    error = "cannot load " + file + " (error " +
            std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto entry = reinterpret_cast<testhost::Entry>(
      reinterpret_cast<void*>(GetProcAddress(dll, "mexFunction")));
  if (entry == nullptr) {
    error = file + " has no export mexFunction";
    return nullptr;
  }
  loaded[module] = entry;
  return entry;
}

testhost::Result call(testhost::Entry entry, int stack_offset, int nlhs,
                      const std::vector<testhost::Array>& inputs,
                      std::string& problem) {
  problem.clear();
  target = entry;
  target_offset = stack_offset;
  target_problem = &problem;
  testhost::set_error_exit(&leave_module);
  testhost::Result result = testhost::call(&guarded, nlhs, inputs);
  testhost::set_error_exit(nullptr);
  target_problem = nullptr;
  return result;
}

}  // namespace earstage::dllhost
