// The instruction set in opcode order: each opcode's name and its mode byte,
// which the verifier reads: the format (A B C, A Bx, A sBx or a 24-bit jump),
// whether B is a register (BREG) or a register or constant (BRK), C a
// register or constant (CRK), whether the instruction writes R[A] (SETA), Bx
// is a constant index (KBX), and whether it is a test that a JUMP must follow
// (TEST). The opcode enum, the mode table, the names and the interpreter's
// dispatch table are all made from this one list.
#pragma once

#include <cstdint>

// Mode bits.
constexpr uint8_t MODE_FORMAT = 0x03;
constexpr uint8_t MODE_ABC = 0, MODE_ABx = 1, MODE_AsBx = 2, MODE_JUMP = 3;
constexpr uint8_t MODE_BREG = 0x04, MODE_BRK = 0x08, MODE_CRK = 0x10, MODE_SETA = 0x20, MODE_KBX = 0x40,
                  MODE_TEST = 0x80;

#define VX_OPCODES(X) \
  X(COPY, MODE_ABC | MODE_BREG | MODE_SETA) \
  X(LOADCONST, MODE_ABx | MODE_SETA | MODE_KBX) \
  X(LOADSMALL, MODE_ABC | MODE_SETA) \
  X(CLEAR, MODE_ABC | MODE_BREG | MODE_SETA) \
  X(GETUPVALUE, MODE_ABC | MODE_SETA) \
  X(GETGLOBALVAR, MODE_ABx | MODE_SETA | MODE_KBX) \
  X(GETINDEX, MODE_ABC | MODE_BREG | MODE_CRK | MODE_SETA) \
  X(SETGLOBALVAR, MODE_ABx | MODE_KBX) \
  X(SETUPVALUE, MODE_ABC) \
  X(SETINDEX, MODE_ABC | MODE_BRK | MODE_CRK) \
  X(MAKETABLE, MODE_ABC | MODE_SETA) \
  X(ADD, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(SUB, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(MUL, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(DIV, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(DIVINT, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(MOD, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(LSH, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(RSH, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(OR, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(AND, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(XOR, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(POW, MODE_ABC | MODE_BRK | MODE_CRK | MODE_SETA) \
  X(UNM, MODE_ABC | MODE_BREG | MODE_SETA) \
  X(LOGNOT, MODE_ABC | MODE_BREG | MODE_SETA) \
  X(BITNOT, MODE_ABC | MODE_BREG | MODE_SETA) \
  X(CONCAT, MODE_ABC | MODE_BREG | MODE_CRK | MODE_SETA) \
  X(JUMP, MODE_JUMP) \
  X(EQ, MODE_ABC | MODE_BRK | MODE_CRK | MODE_TEST) \
  X(LT, MODE_ABC | MODE_BRK | MODE_CRK | MODE_TEST) \
  X(LE, MODE_ABC | MODE_BRK | MODE_CRK | MODE_TEST) \
  X(TESTCOPY, MODE_ABC | MODE_BREG | MODE_SETA | MODE_TEST) \
  X(CALL, MODE_ABC) \
  X(TAILCALL, MODE_ABC) \
  X(RETURN, MODE_ABC) \
  X(FORSTEP, MODE_AsBx) \
  X(FORCALL, MODE_ABC | MODE_TEST) \
  X(FORPREP, MODE_AsBx) \
  X(STORELIST, MODE_ABx) \
  X(STORELISTTOP, MODE_ABx) \
  X(CLOSEUPVALUES, MODE_ABC) \
  X(MAKECLOSURE, MODE_ABx | MODE_SETA) \
  X(METHOD, MODE_ABC | MODE_BREG | MODE_CRK | MODE_SETA)

enum vxOpcode : int {
#define VX_OPCODE_ENUM(name, mode) OP_##name,
  VX_OPCODES(VX_OPCODE_ENUM)
#undef VX_OPCODE_ENUM
  NUM_OPCODES
};

// Opcodes NUM_OPCODES-63 are instructions that do nothing; they have no mode.
extern const uint8_t g_opcode_modes[NUM_OPCODES];
extern const char* const g_opcode_names[NUM_OPCODES];
