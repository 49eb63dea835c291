// Module DLLs that each break one of the host's calling conditions, for
// checking that matlab.exe notices (matlab.exe --check-host). FAULT selects
// the entry point:
//   1 returns with ebx and ebp changed;
//   2 returns with esp moved (pops an argument, as a callee-cleans call would);
//   3 returns with MXCSR rounding toward zero;
//   4 returns with the x87 control word at 24-bit precision;
//   5 writes a second output slot when the host gave room for one;
//   6 answers esp mod 16 as it found it on entry;
//   7 ends in a host error.
#include "gateway/mexapi.h"

#if FAULT == 1
asm(".globl _mexFunction\n_mexFunction:\n"
    "  movl $1, %ebx\n  movl $3, %ebp\n  ret\n");
#elif FAULT == 2
asm(".globl _mexFunction\n_mexFunction:\n  ret $4\n");
#elif FAULT == 3
asm(".globl _mexFunction\n_mexFunction:\n"
    "  subl $4, %esp\n  stmxcsr (%esp)\n  orl $0x6000, (%esp)\n"
    "  ldmxcsr (%esp)\n  addl $4, %esp\n  ret\n");
#elif FAULT == 4
asm(".globl _mexFunction\n_mexFunction:\n"
    "  subl $4, %esp\n  fnstcw (%esp)\n  andw $0xfcff, (%esp)\n"
    "  fldcw (%esp)\n  addl $4, %esp\n  ret\n");
#elif FAULT == 5
void mexFunction(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  plhs[1] = plhs[0];
}
#elif FAULT == 6
extern "C" {
int entry_misalignment;
void answer(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxGetPr(plhs[0])[0] = entry_misalignment;
}
}
asm(".globl _mexFunction\n_mexFunction:\n"
    "  movl %esp, %eax\n  andl $15, %eax\n  movl %eax, _entry_misalignment\n"
    "  jmp _answer\n");
#elif FAULT == 7
void mexFunction(int, mxArray*[], int, const mxArray*[]) {
  mexErrMsgIdAndTxt("faulty:error", "error %d from inside", 7);
}
#endif
