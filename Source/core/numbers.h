// Numbers written as text the way options, the .ini file and the text
// format tags write them: decimal (with fraction and exponent), "$" or "0x"
// hexadecimal, "%" binary, each optionally negative.
#pragma once

#include "core/types.h"

// Reads the number at the start of text: its value, the characters it took
// (0 on an error) and 0, or 1024 "Value expected!" when no number starts
// there, 1018 when a "$", "0x" or "%" has no digits.
double parse_number(const char* text, int* out_length, vxErrorCode* out_error);
