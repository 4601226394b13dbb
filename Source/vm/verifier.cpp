// The bytecode verifier: every loaded function is checked before it can run,
// so that the interpreter may trust register numbers, constant indices and
// jump targets. The same walk, given a register, finds the instruction that
// last wrote it (for the names in error messages).
#include "vm/internal.h"

namespace {

// Walks a function's instructions in order and tests their operands against its register,
// constant, upvalue and code sizes. The first failed test ends the walk with *ok at 0.
// vm_check_code walks the whole code with this value as the register; a search passes a real
// register and stops before lastpc, remembering the latest write on the way.
constexpr int kNoRegister = 255;

struct Checker {
  const vxPrototype* p;
  bool ok = true;
  bool reg(int x) { return ok = ok && x >= 0 && x < p->maxstacksize; }
  // Operands below MAXSTACK are registers and the rest are constants: MAXSTACK + 3 means constant
  // 3 and needs sizek of at least 4.
  bool rk(int x) { return ok = ok && (x < MAXSTACK ? x < p->maxstacksize : x - MAXSTACK < p->sizek); }
  bool check(bool c) { return ok = ok && c; }
};

// A call with C = 0 leaves an open number of results, so the next instruction must be one that
// takes its values up to the top.
bool is_open_call_consumer(uint32_t next) {
  int op = GET_OP(next);
  return ((op == OP_CALL || op == OP_TAILCALL || op == OP_RETURN) && GET_B(next) == 0) || op == OP_STORELISTTOP;
}

}  // namespace

uint32_t vm_symbolic_exec(const vxPrototype* p, int lastpc, int reg, int* ok) {
  *ok = 0;
  Checker c{p};
  int n = p->sizecode;
  // A function without instructions has no last instruction to be a RETURN.
  if (n <= 0 || !p->code) return 0;
  if (!c.check(p->maxstacksize <= MAXSTACK)) return 0;
  if (!c.check(p->sizelineinfo == 0 || p->sizelineinfo == n)) return 0;
  // With a RETURN at the end, execution cannot run off the code.
  if (!c.check(GET_OP(p->code[n - 1]) == OP_RETURN)) return 0;
  if (lastpc > n) lastpc = n;
  // The final RETURN stands for "no write found" until a write to reg is seen.
  int last = n - 1;
  for (int pc = 0; pc < lastpc; pc++) {
    uint32_t i = p->code[pc];
    int op = GET_OP(i);
    // Opcodes 43-63 are instructions that do nothing; they have no mode byte.
    if (op >= NUM_OPCODES) continue;
    int a = GET_A(i);
    int b = 0;
    int cc = GET_C(i);
    uint8_t mode = g_opcode_modes[op];
    if (op != OP_JUMP && !c.reg(a)) return 0;
    switch (mode & MODE_FORMAT) {
      case MODE_ABC:
        b = GET_B(i);
        if (mode & MODE_BREG) {
          if (!c.reg(b)) return 0;
        } else if (mode & MODE_BRK) {
          if (!c.rk(b)) return 0;
        }
        if ((mode & MODE_CRK) && !c.rk(cc)) return 0;
        break;
      case MODE_ABx:
        b = GET_Bx(i);
        if ((mode & MODE_KBX) && !c.check(b < p->sizek)) return 0;
        break;
      case MODE_AsBx: b = GET_sBx(i); break;
      default: b = GET_JUMP(i); break;
    }
    if ((mode & MODE_SETA) && a == reg) last = pc;
    if (mode & MODE_TEST) {
      // A test either runs the jump after it or skips it, so pc + 2 must exist too: with n = 10, a
      // test at 7 passes and one at 8 fails.
      if (!c.check(pc + 2 < n && GET_OP(p->code[pc + 1]) == OP_JUMP)) return 0;
    }
    switch (op) {
      case OP_LOADSMALL:
        if (cc && !c.check(pc + 2 < n)) return 0;
        break;
      case OP_CLEAR:
        if (a <= reg && reg <= b) last = pc;
        break;
      case OP_GETUPVALUE:
      case OP_SETUPVALUE:
        if (!c.check(GET_B(i) < p->nups)) return 0;
        break;
      case OP_GETGLOBALVAR:
      case OP_SETGLOBALVAR:
        if (!c.check(p->k[b].tt == VT_STRING)) return 0;
        break;
      case OP_CONCAT:
        if (!c.check(cc < MAXSTACK && b < cc)) return 0;
        break;
      case OP_JUMP: {
        int dest = pc + 1 + b;
        if (!c.check(dest >= 0 && dest < n)) return 0;
        // A search follows forward jumps so that writes in the skipped branch do not count. At pc
        // 4 with b = 3, pc becomes 7 and the loop's increment lands on 8. Skipped code goes
        // unchecked, so a search does not replace vm_check_code.
        if (reg != kNoRegister && pc < dest && dest <= lastpc) pc += b;
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
        // B counts the function and its arguments, C the results plus one. With A = 4, B = 3 and C
        // = 3, registers 4 to 6 are read and 4 to 5 written.
        if (b != 0 && !c.reg(a + b - 1)) return 0;
        if (cc == 0) {
          if (!c.check(pc + 1 < n && is_open_call_consumer(p->code[pc + 1]))) return 0;
        } else if (cc >= 2 && !c.reg(a + cc - 2)) {
          return 0;
        }
        // A call may overwrite everything from A up, so it counts as the writer of those
        // registers.
        if (reg >= a) last = pc;
        break;
      case OP_RETURN:
        // Every return that is not a subroutine return reads R[A..A+B-2].
        if (cc != 1 && b >= 2 && !c.reg(a + b - 2)) return 0;
        break;
      case OP_FORSTEP: {
        int dest = pc + 1 + b;
        if (!c.reg(a + 2) || !c.check(dest >= 0 && dest < n)) return 0;
        break;
      }
      case OP_FORPREP: {
        int dest = pc + 1 + b;
        if (!c.reg(a + 1) || !c.check(dest >= 0 && dest < n)) return 0;
        break;
      }
      case OP_FORCALL:
        // The results land in R[A+2] .. R[A+C+2].
        if (!c.reg(a + cc + 2)) return 0;
        break;
      case OP_STORELIST:
        // The low five bits hold the item count less one: b = 37 gives 5, so items reach A + 6.
        if (!c.reg(a + (b & 31) + 1)) return 0;
        break;
      case OP_MAKECLOSURE: {
        if (!c.check(b < p->sizep && p->p[b] != nullptr)) return 0;
        int nup = p->p[b]->nups;
        if (!c.check(pc + nup < n)) return 0;
        // The instructions after a closure name the source of each upvalue. pc is not moved past
        // them, so the walk also checks them as ordinary instructions.
        for (int j = 1; j <= nup; j++) {
          int dop = GET_OP(p->code[pc + j]);
          if (!c.check(dop == OP_GETUPVALUE || dop == OP_COPY)) return 0;
        }
        break;
      }
      case OP_METHOD:
        if (!c.reg(a + 1)) return 0;
        if (reg == a + 1) last = pc;
        break;
      default: break;
    }
  }
  *ok = 1;
  return p->code[last];
}

int vm_check_code(const vxPrototype* p) {
  int ok = 0;
  vm_symbolic_exec(p, p->sizecode, kNoRegister, &ok);
  return ok;
}
