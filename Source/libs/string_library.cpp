// The string script library: cutting, searching, replacing, padding,
// splitting, converting and formatting strings and numbers. Positions count
// from 0; counts and positions are truncated to 32-bit integers, saturating.
// The library keeps no state of its own beyond scratch buffers reused
// between calls.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/number_text.h"
#include "libs/data_kinds.h"
#include "libs/string_ops.h"
#include "vm/vmaux.h"

namespace {

int count_arg(vxVMState* L, int index) { return vmaux_double_to_int(vmaux_check_number(L, index)); }

int opt_count(vxVMState* L, int index, int def) { return vm_type(L, index) == VM_TNONE ? def : count_arg(L, index); }

const char* string_arg(vxVMState* L, int index, size_t* length) { return vmaux_check_string(L, index, length); }

int push_lstring(vxVMState* L, const char* s, size_t n) {
  vm_push_lstring(L, s, n);
  return 1;
}

// Pushes the text up to its first zero byte: the results that the library
// has always built as C strings.
int push_cstring(vxVMState* L, const char* s) {
  vm_push_string(L, s);
  return 1;
}

int push_number(vxVMState* L, double n) {
  vm_push_number(L, n);
  return 1;
}

// Results are built in host memory before they become script strings: in
// buffers kept between calls, so that large results cost no allocation (and
// no fresh pages) each time. A buffer grown beyond kKeepScratch is let go
// after the call. A failed allocation is the script's "Out of memory!",
// never an exception through the script machine.
constexpr size_t kKeepScratch = 16u << 20;
std::string g_scratch;
std::unique_ptr<char[]> g_raw_scratch;
size_t g_raw_scratch_size = 0;

template <typename Build>
int push_built(vxVMState* L, Build build) {
  g_scratch.clear();
  try {
    build(&g_scratch);
  } catch (const std::bad_alloc&) {
    std::string().swap(g_scratch);
    return ERR_OUT_OF_MEMORY;
  }
  vm_push_lstring(L, g_scratch.data(), g_scratch.size());
  if (g_scratch.capacity() > kKeepScratch) std::string().swap(g_scratch);
  return 1;
}

// The n bytes of s through a conversion (string_to_lower, string_to_upper).
int push_converted(vxVMState* L, const char* s, size_t n, void (*convert)(char*, const char*, size_t)) {
  if (n > g_raw_scratch_size) {
    g_raw_scratch.reset(new (std::nothrow) char[n]);
    g_raw_scratch_size = g_raw_scratch ? n : 0;
    if (!g_raw_scratch) return ERR_OUT_OF_MEMORY;
  }
  convert(g_raw_scratch.get(), s, n);
  vm_push_lstring(L, g_raw_scratch.get(), n);
  if (g_raw_scratch_size > kKeepScratch) {
    g_raw_scratch.reset();
    g_raw_scratch_size = 0;
  }
  return 1;
}

// The arguments of FindStr, CountStr and ReplaceStr after the two strings
// (and the replacement): the case flag and the start.
struct SearchArgs {
  bool exact;
  int start;
};
SearchArgs search_args(vxVMState* L, int first) { return {opt_count(L, first, 1) != 0, opt_count(L, first + 1, 0)}; }

int LowerStr(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n;
  const char* s = string_arg(L, 1, &n);
  return push_converted(L, s, n, string_to_lower);
}

int UpperStr(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n;
  const char* s = string_arg(L, 1, &n);
  return push_converted(L, s, n, string_to_upper);
}

int Val(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* s = string_arg(L, 1, nullptr);
  int used = 0;
  vxErrorCode ignored = 0;
  double v = parse_number(s, &used, &ignored);
  vm_push_number(L, v);
  vm_push_number(L, used);
  return 2;
}

// The "%.14g" text of a number (the C library's conversion in the "C"
// locale, through the shortest-path formatter).
size_t format_g14(double value, char* text, size_t size) {
  return size_t(std::to_chars(text, text + size, value, std::chars_format::general, 14).ptr - text);
}

int StrStr(vxVMState* L) {
  check_arg_count(L, 1, 2);
  double value = vmaux_check_number(L, 1);
  int decimals = opt_count(L, 2, 2);
  char text[64];
  size_t length = format_g14(value, text, sizeof text);
  // In exponent notation only the mantissa is cut; the exponent stays, so
  // that the text keeps the number's magnitude.
  const char* exponent = static_cast<const char*>(std::memchr(text, 'e', length));
  size_t mantissa = exponent ? size_t(exponent - text) : length;
  const char* point = static_cast<const char*>(std::memchr(text, '.', mantissa));
  if (!point) return push_lstring(L, text, length);
  size_t keep = size_t(point - text) + (decimals == 0 ? 0 : 1) + (decimals > 0 ? size_t(decimals) : 0);
  if (keep >= mantissa) return push_lstring(L, text, length);
  if (exponent) {
    std::memmove(text + keep, exponent, length - mantissa);
    return push_lstring(L, text, keep + (length - mantissa));
  }
  return push_lstring(L, text, keep);
}

int UnrightStr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  size_t len;
  const char* s = string_arg(L, 1, &len);
  int n = count_arg(L, 2);
  if (n < 0) return ERR_WRONG_USAGE;
  if (size_t(n) >= len) return push_lstring(L, "", 0);
  return push_cstring(L, s + n);
}

int UnleftStr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  size_t len;
  const char* s = string_arg(L, 1, &len);
  int n = count_arg(L, 2);
  if (n < 0) return ERR_WRONG_USAGE;
  if (size_t(n) >= len) return push_lstring(L, "", 0);
  return push_lstring(L, s, len - size_t(n));
}

int Chr(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int code = count_arg(L, 1);
  if (code < 0 || code > 255) return ERR_WRONG_USAGE;
  char c = char(code);
  return push_lstring(L, &c, code ? 1 : 0);
}

int MidStr(vxVMState* L) {
  check_arg_count(L, 3, 3);
  size_t len;
  const char* s = string_arg(L, 1, &len);
  int pos = count_arg(L, 2);
  int n = count_arg(L, 3);
  // A negative position is refused, as by every other position argument of
  // the library; it would otherwise name bytes before the string.
  if (pos < 0) return ERR_WRONG_USAGE;
  if (n <= 0 || size_t(pos) >= len) return push_lstring(L, "", 0);
  size_t rest = len - size_t(pos);
  return push_lstring(L, s + pos, size_t(n) < rest ? size_t(n) : rest);
}

int RightStr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  size_t len;
  const char* s = string_arg(L, 1, &len);
  int n = count_arg(L, 2);
  if (n <= 0) return push_lstring(L, "", 0);
  size_t k = size_t(n) < len ? size_t(n) : len;
  return push_lstring(L, s + (len - k), k);
}

int LeftStr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  size_t len;
  const char* s = string_arg(L, 1, &len);
  int n = count_arg(L, 2);
  if (n <= 0) return push_lstring(L, "", 0);
  return push_lstring(L, s, size_t(n) < len ? size_t(n) : len);
}

int FindStr(vxVMState* L) {
  check_arg_count(L, 2, 4);
  size_t n, m;
  const char* s = string_arg(L, 1, &n);
  const char* sub = string_arg(L, 2, &m);
  SearchArgs a = search_args(L, 3);
  if (a.start < 0) return ERR_WRONG_USAGE;
  size_t p = string_find(s, n, sub, m, a.exact, size_t(a.start));
  return push_number(L, p == VX_NOT_FOUND ? -1.0 : double(p));
}

int AddStr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  string_arg(L, 1, nullptr);
  string_arg(L, 2, nullptr);
  vm_concat(L, 2);
  return 1;
}

int HexStr(vxVMState* L) {
  check_arg_count(L, 1, 1);
  uint32_t v = uint32_t(vmaux_check_int(L, 1));
  char text[9];
  char* p = text + sizeof text;
  do {
    *--p = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v);
  *--p = '$';
  return push_lstring(L, p, size_t(text + sizeof text - p));
}

int Asc(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n;
  const char* s = string_arg(L, 1, &n);
  return push_number(L, n ? static_cast<unsigned char>(s[0]) : 0);
}

int StrLen(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n;
  string_arg(L, 1, &n);
  return push_number(L, double(n));
}

int ReplaceStr(vxVMState* L) {
  check_arg_count(L, 3, 5);
  size_t n, m, k;
  const char* s = string_arg(L, 1, &n);
  const char* old = string_arg(L, 2, &m);
  const char* replacement = string_arg(L, 3, &k);
  SearchArgs a = search_args(L, 4);
  if (a.start < 0) return ERR_WRONG_USAGE;
  if (n == 0 || m == 0 || size_t(a.start) >= n) {
    vm_push_value(L, 1);
    return 1;
  }
  return push_built(
      L, [&](std::string* out) { string_replace(s, n, old, m, replacement, k, a.exact, size_t(a.start), out); });
}

int BinStr(vxVMState* L) {
  check_arg_count(L, 1, 2);
  uint32_t v = uint32_t(vmaux_check_int(L, 1));
  int type = opt_count(L, 2, DATA_INTEGER);
  int bits = type == DATA_INTEGER ? 32 : type == DATA_SHORT ? 16 : type == DATA_BYTE ? 8 : 0;
  char text[32];
  for (int i = 0; i < bits; ++i) text[i] = char('0' + ((v >> (bits - 1 - i)) & 1u));
  return push_lstring(L, text, size_t(bits));
}

int SplitStr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  size_t n, m;
  const char* s = string_arg(L, 1, &n);
  const char* separator = string_arg(L, 2, &m);
  if (m != 1) return ERR_WRONG_USAGE;
  vm_new_table(L);
  int table = vm_get_top(L);
  int count = 0;
  size_t start = 0;
  for (;;) {
    const void* hit = start < n ? std::memchr(s + start, static_cast<unsigned char>(*separator), n - start) : nullptr;
    if (!hit) break;
    size_t end = size_t(static_cast<const char*>(hit) - s);
    vm_push_lstring(L, s + start, end - start);
    vm_raw_set_index(L, table, count++);
    start = end + 1;
  }
  // The last part has always been built as a C string.
  vm_push_string(L, s + start);
  vm_raw_set_index(L, table, count++);
  vm_push_number(L, count);
  return 2;
}

int PadNum(vxVMState* L) {
  check_arg_count(L, 2, 2);
  int n = count_arg(L, 1);
  int width = count_arg(L, 2);
  if (n < 0 || width <= 0) return ERR_WRONG_USAGE;
  char digits[16];
  size_t d = size_t(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  if (d >= size_t(width)) return push_lstring(L, digits, d);
  if (width <= 64) {
    char text[64];
    size_t zeros = size_t(width) - d;
    std::memset(text, '0', zeros);
    std::memcpy(text + zeros, digits, d);
    return push_lstring(L, text, size_t(width));
  }
  return push_built(L, [&](std::string* out) {
    out->assign(size_t(width) - d, '0');
    out->append(digits, d);
  });
}

int StrToArray(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n;
  const auto* s = reinterpret_cast<const unsigned char*>(string_arg(L, 1, &n));
  if (n >= size_t(INT32_MAX)) return ERR_OUT_OF_MEMORY;  // table indices are 32-bit
  vm_new_table(L);
  int table = vm_get_top(L);
  for (size_t i = 0; i <= n; ++i) {
    vm_push_number(L, i < n ? s[i] : 0);
    vm_raw_set_index(L, table, int(i));
  }
  return 1;
}

int TrimStr(vxVMState* L) {
  check_arg_count(L, 3, 3);
  size_t n, m;
  const char* s = string_arg(L, 1, &n);
  const char* c = string_arg(L, 2, &m);
  int side = count_arg(L, 3);
  if (m != 1) return ERR_WRONG_USAGE;
  size_t begin = 0, end = n;
  if (side != 0) {
    while (end > 0 && s[end - 1] == *c) --end;
  } else {
    while (begin < n && s[begin] == *c) ++begin;
  }
  return push_lstring(L, s + begin, end - begin);
}

int ToString(vxVMState* L) {
  check_arg_count(L, 1, 1);
  if (vmaux_call_metamethod(L, 1, "__tostring")) return 1;
  char text[64];
  switch (vm_type(L, 1)) {
    case VM_TNIL: return push_cstring(L, "Nil");
    case VM_TBOOLEAN: return push_cstring(L, vm_to_boolean(L, 1) ? "true" : "false");
    case VM_TNUMBER:
    case VM_TSTRING:
      // A copy, so that a number is turned into its text on top, not in place.
      vm_push_value(L, 1);
      vm_to_string(L, -1);
      return 1;
    case VM_TTABLE: std::snprintf(text, sizeof text, "Table: %p", vm_to_pointer(L, 1)); break;
    case VM_TFUNCTION: std::snprintf(text, sizeof text, "Function: %p", vm_to_pointer(L, 1)); break;
    case VM_TTHREAD: std::snprintf(text, sizeof text, "Thread: %p", vm_to_pointer(L, 1)); break;
    default: std::snprintf(text, sizeof text, "UserData: %p", vm_to_pointer(L, 1)); break;
  }
  return push_cstring(L, text);
}

// The C library's strtoul as it is on a 32-bit system, whatever this one's
// long is: leading white space, a sign and, in base 16, a "0x" are taken; a
// value beyond 32 bits gives 4294967295; a minus sign negates modulo 2^32.
// The result is 0 when no digit was read or anything but white space follows.
double parse_unsigned32(const char* s, int base) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  };
  while (space(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit(s[2]) < 16) s += 2;
  uint64_t value = 0;
  bool overflow = false;
  const char* digits = s;
  for (; digit(*s) < base; ++s) {
    value = value * uint64_t(base) + uint64_t(digit(*s));
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (s == digits) return 0;
  while (space(*s)) ++s;
  if (*s) return 0;
  if (overflow) return 4294967295.0;
  return double(negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value));
}

int ToNumber(vxVMState* L) {
  check_arg_count(L, 1, 2);
  int base = opt_count(L, 2, 10);
  if (base == 10) return push_number(L, vm_is_number(L, 1) ? vm_to_number(L, 1) : 0);
  if (base < 2 || base > 36) return ERR_WRONG_USAGE;
  return push_number(L, parse_unsigned32(string_arg(L, 1, nullptr), base));
}

int UnmidStr(vxVMState* L) {
  check_arg_count(L, 3, 3);
  size_t len;
  const char* s = string_arg(L, 1, &len);
  int pos = count_arg(L, 2);
  int n = count_arg(L, 3);
  if (pos < 0 || n < 0) return ERR_WRONG_USAGE;
  if (n == 0) return push_cstring(L, s);
  // Nothing lies at or beyond the end to be removed.
  if (size_t(pos) >= len) {
    vm_push_value(L, 1);
    return 1;
  }
  size_t end = size_t(pos) + size_t(n);  // both below 2^31: no wrap
  if (end >= len) return push_lstring(L, s, size_t(pos));
  return push_built(L, [&](std::string* out) {
    out->reserve(len - size_t(n));
    out->append(s, size_t(pos));
    out->append(s + end, len - end);
  });
}

int CountStr(vxVMState* L) {
  check_arg_count(L, 2, 4);
  size_t n, m;
  const char* s = string_arg(L, 1, &n);
  const char* sub = string_arg(L, 2, &m);
  SearchArgs a = search_args(L, 3);
  if (a.start < 0) return ERR_WRONG_USAGE;
  return push_number(L, double(string_count(s, n, sub, m, a.exact, size_t(a.start))));
}

int InsertStr(vxVMState* L) {
  check_arg_count(L, 3, 4);
  size_t len, m;
  const char* s = string_arg(L, 1, &len);
  const char* insert = string_arg(L, 2, &m);
  int pos = count_arg(L, 3);
  bool overwrite = opt_count(L, 4, 0) != 0;
  if (pos < 0) return ERR_WRONG_USAGE;
  if (len == 0) return push_cstring(L, insert);
  if (m == 0) return push_cstring(L, s);
  size_t at = size_t(pos) < len ? size_t(pos) : len;
  size_t rest = overwrite ? at + m : at;
  return push_built(L, [&](std::string* out) {
    out->reserve(len + m);
    out->append(s, at);
    out->append(insert, m);
    if (rest < len) out->append(s + rest, len - rest);
  });
}

const vxFunctionEntry kStringFunctions[] = {
    {"LowerStr", LowerStr},
    {"UpperStr", UpperStr},
    {"Val", Val},
    {"StrStr", StrStr},
    {"UnrightStr", UnrightStr},
    {"UnleftStr", UnleftStr},
    {"Chr", Chr},
    {"MidStr", MidStr},
    {"RightStr", RightStr},
    {"LeftStr", LeftStr},
    {"FindStr", FindStr},
    {"AddStr", AddStr},
    {"HexStr", HexStr},
    {"Asc", Asc},
    {"StrLen", StrLen},
    {"ReplaceStr", ReplaceStr},
    {"BinStr", BinStr},
    {"SplitStr", SplitStr},
    {"PadNum", PadNum},
    {"StrToArray", StrToArray},
    {"TrimStr", TrimStr},
    {"ToString", ToString},
    {"ToNumber", ToNumber},
    {"UnmidStr", UnmidStr},
    {"CountStr", CountStr},
    {"InsertStr", InsertStr},
    {nullptr, nullptr},
};

}  // namespace

vxErrorCode open_string_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kStringFunctions, 0);
  return register_library_names(kStringFunctions, "string");
}
