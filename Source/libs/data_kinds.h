// The data kinds and sizes that scripts name when they store, read, format or
// rotate numbers (Poke, Peek, FillMem, BinStr, Ror, Rol, Cast). The system
// library registers them as the constants of the same names; the values are
// part of the script interface.
#pragma once

enum vxDataKind : int {
  DATA_INTEGER = 1,  // 4 bytes
  DATA_LONG = 1,
  DATA_FLOAT = 1,
  DATA_STRING = 3,
  DATA_SHORT = 6,  // 2 bytes
  DATA_WORD = 6,
  DATA_BYTE = 7,  // 1 byte
};
