// Numbers written as the script language writes them, read by the options,
// the .ini file and the string library's Val.
#pragma once

#include "core/types.h"

// Reads a number from the start of text: an optional '-', then '$' and
// hexadecimal digits, '%' and binary digits, "0x" and hexadecimal digits, or
// a decimal number. Answers the value and, in out_length, the characters
// used; when no number starts there, 0 and length 0 with 1024 (no value) or
// 1018 (a prefix without digits) in out_error.
double parse_number(const char* text, int* out_length, vxErrorCode* out_error);
