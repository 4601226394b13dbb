// Numbers written as text.
#include "core/numbers.h"

#include <cctype>
#include <cstdlib>

#include "core/errors.h"

namespace {

// Turns the start of a text into a double: the prefix picks the base, the digits are added up from
// the left, and the sign is applied last. Reading stops at the first character that does not fit,
// which is left to the caller.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

double parse_number(const char* text, int* out_length, vxErrorCode* out_error) {
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  double value = 0;
  vxErrorCode err = 0;
  if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
    p += *p == '$' ? 1 : 2;
    // Takes a minus behind the dollar sign too, so "$-1F" gives -31; with a minus on both sides no
    // digits are found and the call fails.
    if (text[0] != '-' && p[-1] == '$' && *p == '-') {
      negative = true;
      ++p;
    }
    const char* digits = p;
    while (hex_digit(*p) >= 0) value = value * 16 + hex_digit(*p++);
    if (p == digits) err = ERR_GENERAL_SYNTAX_ERROR;
  } else if (*p == '%') {
    const char* digits = ++p;
    while (*p == '0' || *p == '1') value = value * 2 + (*p++ - '0');
    if (p == digits) err = ERR_GENERAL_SYNTAX_ERROR;
  } else if (std::isdigit(static_cast<unsigned char>(*p))) {
    char* end = nullptr;
    value = std::strtod(p, &end);
    p = end;
  } else {
    err = ERR_VALUE_EXPECTED;
  }
  if (out_length) *out_length = err ? 0 : int(p - text);
  if (out_error) *out_error = err;
  if (err) return 0;
  return negative ? -value : value;
}
