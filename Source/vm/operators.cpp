// The language's operator rules for operands that are not both numbers:
// conversions between numbers and text, arithmetic and bit operations with
// their metamethods, ordering, equality and concatenation.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/arith.h"
#include "vm/convert.h"
#include "vm/internal.h"

namespace {

// The white space of the "C" locale, whatever the process locale is.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A base-16 conversion with the rules of a 32-bit unsigned long: leading
// white space, a sign and a "0x" are accepted, overflow gives 4294967295 and
// a negative value wraps. Answers the end of the digits, or s itself when no
// digit was read.
const char* parse_hex32(const char* s, uint32_t* out) {
  const char* p = s;
  while (is_space(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
  if (hex_digit(*p) < 0) {
    *out = 0;
    return s;
  }
  uint64_t acc = 0;
  bool overflow = false;
  for (int d; (d = hex_digit(*p)) >= 0; p++) {
    if (!overflow) {
      acc = acc * 16 + uint64_t(d);
      if (acc > 0xFFFFFFFFu) overflow = true;
    }
  }
  if (overflow) *out = 0xFFFFFFFFu;
  else *out = negative ? uint32_t(0u - uint32_t(acc)) : uint32_t(acc);
  return p;
}

// A string or number converted in place to text; false for other types.
bool to_text_in_place(vxVMState* L, vxValue* o) {
  if (o->tt == VT_STRING) return true;
  return value_to_string(L, o) != 0;
}

int string_compare(const vxString* ls, const vxString* rs, int case_flag) {
  const char* l = ls->data();
  size_t ll = ls->length;
  const char* r = rs->data();
  size_t lr = rs->length;
  for (;;) {
    int temp = case_flag ? std::strcmp(l, r) : strcasecmp(l, r);
    if (temp != 0) return temp;
    size_t len = std::strlen(l);
    if (len == lr) return len == ll ? 0 : 1;
    if (len == ll) return -1;
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

[[noreturn]] void order_error(vxVMState* L, const vxValue* l, const vxValue* r) {
  bool mix = (l->tt == VT_NUMBER && r->tt == VT_STRING) || (l->tt == VT_STRING && r->tt == VT_NUMBER);
  vm_raise(L, mix ? ERR_COMPARE_NUMBER_STRING : ERR_WRONG_OPERATOR);
}

// Both operands' entries of the event, when they exist and are the same.
const vxValue* both_order_tm(vxVMState* L, const vxValue* l, const vxValue* r, vxEvent e) {
  const vxValue* tm1 = tm_get_by_value(L, l, e);
  if (tm1->tt == VT_NIL) return nullptr;
  const vxValue* tm2 = tm_get_by_value(L, r, e);
  if (!value_raw_equal(tm1, tm2)) return nullptr;
  return tm1;
}

bool call_order_tm(vxVMState* L, const vxValue* tm, const vxValue* a, const vxValue* b) {
  vxValue result;
  vm_call_tm_result(L, tm, a, b, &result);
  return tm_result_true(&result);
}

}  // namespace

int str_to_number(const char* s, double* result) {
  const char* end;
  double r;
  if (s[0] == '$') {
    uint32_t v;
    end = parse_hex32(s + 1, &v);
    r = v;
  } else if (s[0] == '0' && s[1] == 'x' && s[2] != 0) {
    uint32_t v;
    end = parse_hex32(s + 2, &v);
    r = v;
  } else {
    char* e;
    r = std::strtod(s, &e);
    end = e;
  }
  if (end == s) return 0;
  while (is_space(*end)) end++;
  if (*end != 0) return 0;
  *result = r;
  return 1;
}

const vxValue* value_to_number(const vxValue* obj, vxValue* scratch) {
  double n;
  switch (obj->tt) {
    case VT_NUMBER: return obj;
    case VT_NIL: set_number(scratch, 0); return scratch;
    case VT_STRING:
      if (str_to_number(string_of(obj)->data(), &n)) {
        set_number(scratch, n);
        return scratch;
      }
      return nullptr;
    default: return nullptr;
  }
}

namespace {

// Integers below 10^14 come out of "%.14g" as their plain digits; they are
// written directly, which saves the general formatter on the common path.
inline bool plain_integer(double n, uint64_t* magnitude, bool* negative) {
  if (!(n > -1e14 && n < 1e14) || n != double(int64_t(n)) || (n == 0 && std::signbit(n))) return false;
  int64_t v = int64_t(n);
  *negative = v < 0;
  *magnitude = *negative ? uint64_t(-v) : uint64_t(v);
  return true;
}

// Digits of a number below 10^14, by comparisons (no division).
inline int digit_count(uint64_t u) {
  static constexpr uint64_t kPowers[] = {
      10ull,        100ull,        1000ull,        10000ull,        100000ull,        1000000ull,       10000000ull,
      100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull};
  int d = 1;
  while (d <= 13 && u >= kPowers[d - 1]) d++;
  return d;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

namespace {

// Writes exactly four digits of v (below 10^4), two pairs.
inline char* put4(char* p, uint32_t v) {
  const uint32_t a = v / 100, b = v - a * 100;
  std::memcpy(p, kDigitPairs + 2 * a, 2);
  std::memcpy(p + 2, kDigitPairs + 2 * b, 2);
  return p + 4;
}

// Writes v (below 10^4) without leading zeros.
inline char* put_upto4(char* p, uint32_t v) {
  if (v < 10) {
    *p = char('0' + v);
    return p + 1;
  }
  if (v < 100) {
    std::memcpy(p, kDigitPairs + 2 * v, 2);
    return p + 2;
  }
  if (v < 1000) {
    const uint32_t a = v / 100;
    *p = char('0' + a);
    std::memcpy(p + 1, kDigitPairs + 2 * (v - a * 100), 2);
    return p + 3;
  }
  return put4(p, v);
}

// The digits of a 32-bit number and a zero byte; their count. The number is
// cut in groups of four digits first, so the divisions of the groups do not
// wait for one another.
inline int put_uint32(char* buffer, uint32_t v) {
  char* p = buffer;
  if (v < 10000) {
    p = put_upto4(p, v);
  } else if (v < 100000000) {
    const uint32_t high = v / 10000;
    p = put_upto4(p, high);
    p = put4(p, v - high * 10000);
  } else {
    const uint32_t top = v / 100000000;
    const uint32_t rest = v - top * 100000000;
    const uint32_t high = rest / 10000;
    p = put_upto4(p, top);
    p = put4(p, high);
    p = put4(p, rest - high * 10000);
  }
  *p = 0;
  return int(p - buffer);
}

// Writes the len digits of v ending at end, two at a time.
template <typename T>
inline void write_digits(T v, char* end) {
  while (v >= 100) {
    const unsigned pair = unsigned(v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (v >= 10) {
    *--end = kDigitPairs[v * 2 + 1];
    *--end = kDigitPairs[v * 2];
  } else {
    *--end = char('0' + v);
  }
}

}  // namespace

namespace {

// Whether n is a whole number from 0 to 2^32 - 1 (not -0), the common case
// of counters and indices, written in 32-bit arithmetic; *v is its value.
inline bool small_whole(double n, uint32_t* v) {
  if (!(n >= 0 && n < 4294967296.0)) return false;
  *v = uint32_t(n);
  return double(*v) == n && !(*v == 0 && std::signbit(n));
}

// The count of digits of v, from its highest bit and one comparison.
inline int uint32_digits(uint32_t v) {
  static constexpr uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const int guess = ((32 - __builtin_clz(v | 1)) * 1233) >> 12;  // about log10 of the highest bit
  return guess + 1 - ((v | 1) < kPowers[guess] ? 1 : 0);
}

}  // namespace

int number_to_text(double n, char* buffer) {
  uint32_t v;
  if (small_whole(n, &v)) return put_uint32(buffer, v);
  uint64_t u;
  bool negative;
  if (plain_integer(n, &u, &negative)) {
    // Written in place from its last digit, two digits at a time.
    const int len = digit_count(u) + (negative ? 1 : 0);
    buffer[len] = 0;
    write_digits(u, buffer + len);
    if (negative) buffer[0] = '-';
    return len;
  }
  return std::snprintf(buffer, 32, "%.14g", n);
}

vxString* number_to_string(vxVMState* L, double n) {
  char s[32];
  int len = number_to_text(n, s);
  return vm_intern_string(L, s, size_t(len));
}

int value_to_string(vxVMState* L, vxValue* obj) {
  if (obj->tt == VT_NIL) {
    set_object(obj, vm_intern_string(L, "", 0), VT_STRING);
    return 1;
  }
  if (obj->tt != VT_NUMBER) return 0;
  set_object(obj, number_to_string(L, obj->v.n), VT_STRING);
  return 1;
}

double arith_numbers(vxVMState* L, vxEvent op, double a, double b) {
  switch (op) {
    case TM_ADD: return a + b;
    case TM_SUB: return a - b;
    case TM_MUL: return a * b;
    case TM_DIV: return arith_div(L, a, b);
    case TM_DIVINT: return arith_divint(L, a, b);
    case TM_MOD: return arith_mod(L, a, b);
    case TM_LSH: return arith_lsh(a, b);
    case TM_RSH: return arith_rsh(a, b);
    case TM_OR: return double(vx_to_uint32(a) | vx_to_uint32(b));
    case TM_AND: return double(vx_to_uint32(a) & vx_to_uint32(b));
    case TM_XOR: return double(vx_to_uint32(a) ^ vx_to_uint32(b));
    case TM_POW: return std::pow(a, b);
    default: return 0;
  }
}

void vm_arith(vxVMState* L, vxValue* ra, const vxValue* rb, const vxValue* rc, vxEvent op) {
  vxValue tb, tc;
  const vxValue* b = value_to_number(rb, &tb);
  const vxValue* c = b ? value_to_number(rc, &tc) : nullptr;
  if (!b || !c) {
    const vxValue* tm = tm_get_by_value(L, rb, op);
    if (tm->tt == VT_NIL) tm = tm_get_by_value(L, rc, op);
    if (tm->tt != VT_FUNCTION) vm_raise(L, ERR_WRONG_OPERATOR);
    vm_call_tm_result(L, tm, rb, rc, ra);
    return;
  }
  set_number(ra, arith_numbers(L, op, b->v.n, c->v.n));
}

int vm_less_than(vxVMState* L, const vxValue* l, const vxValue* r, int case_flag) {
  if (l->tt == VT_NIL) {
    if (r->tt == VT_NIL || r->tt == VT_STRING) return 0;
    if (r->tt == VT_NUMBER) return 0 < r->v.n;
    vm_raise(L, ERR_WRONG_OPERATOR);
  }
  if (r->tt == VT_NIL) {
    if (l->tt == VT_STRING) return 0;
    if (l->tt == VT_NUMBER) return l->v.n < 0;
    vm_raise(L, ERR_WRONG_OPERATOR);
  }
  if (l->tt != r->tt) order_error(L, l, r);
  if (l->tt == VT_NUMBER) return l->v.n < r->v.n;
  if (l->tt == VT_STRING) return string_compare(string_of(l), string_of(r), case_flag) < 0;
  const vxValue* tm = both_order_tm(L, l, r, TM_LT);
  if (!tm) vm_raise(L, ERR_WRONG_OPERATOR);
  return call_order_tm(L, tm, l, r);
}

int vm_less_equal(vxVMState* L, const vxValue* l, const vxValue* r) {
  if (l->tt == VT_NIL) {
    if (r->tt == VT_NIL) return 1;
    if (r->tt == VT_NUMBER) return 0 <= r->v.n;
    if (r->tt == VT_STRING) return 0;
    vm_raise(L, ERR_WRONG_OPERATOR);
  }
  if (r->tt == VT_NIL) {
    if (l->tt == VT_NUMBER) return l->v.n <= 0;
    if (l->tt == VT_STRING) return 0;
    vm_raise(L, ERR_WRONG_OPERATOR);
  }
  if (l->tt != r->tt) order_error(L, l, r);
  if (l->tt == VT_NUMBER) return l->v.n <= r->v.n;
  if (l->tt == VT_STRING) return string_compare(string_of(l), string_of(r), 1) <= 0;
  // Keep the operands: the metamethod call may move the stack they live on.
  vxValue lv = *l, rv = *r;
  if (const vxValue* tm = both_order_tm(L, &lv, &rv, TM_LE)) return call_order_tm(L, tm, &lv, &rv);
  if (const vxValue* tm = both_order_tm(L, &lv, &rv, TM_LT)) return !call_order_tm(L, tm, &rv, &lv);
  vm_raise(L, ERR_WRONG_OPERATOR);
}

int value_raw_equal(const vxValue* a, const vxValue* b) {
  if (a->tt != b->tt) return 0;
  switch (a->tt) {
    case VT_NIL: return 1;
    case VT_NUMBER: return a->v.n == b->v.n;
    case VT_BOOLEAN: return a->v.b == b->v.b;
    case VT_LIGHTUSERDATA: return a->v.p == b->v.p;
    default: return a->v.gc == b->v.gc;
  }
}

int vm_equal_values(vxVMState* L, const vxValue* l, const vxValue* r) {
  auto empty_like = [](const vxValue* o) {
    return (o->tt == VT_NUMBER && o->v.n == 0) || (o->tt == VT_STRING && string_of(o)->data()[0] == 0);
  };
  if (l->tt == VT_NIL) return r->tt == VT_NIL || empty_like(r);
  if (r->tt == VT_NIL) return empty_like(l);
  if (l->tt != r->tt) order_error(L, l, r);
  switch (l->tt) {
    case VT_NUMBER: return l->v.n == r->v.n;
    case VT_TABLE:
    case VT_USERDATA: {
      if (l->v.gc == r->v.gc) return 1;
      vxTable* mt1 = value_metatable(L, l);
      vxTable* mt2 = value_metatable(L, r);
      const vxValue* tm = tm_fast(L->G, mt1, TM_EQ);
      if (!tm) return 0;
      if (mt1 != mt2) {
        const vxValue* tm2 = tm_fast(L->G, mt2, TM_EQ);
        if (!tm2 || !value_raw_equal(tm, tm2)) return 0;
      }
      return call_order_tm(L, tm, l, r);
    }
    default: return value_raw_equal(l, r);
  }
}

namespace {

inline bool concatenable(const vxValue* o) { return o->tt == VT_STRING || o->tt == VT_NUMBER || o->tt == VT_NIL; }

}  // namespace

// Numbers and nil joined into a longer text are written straight into the
// scratch buffer: only the result is interned. The operands' registers are
// scratch registers of the concatenation, so leaving them unconverted is not
// visible, except to a metamethod, which gets converted operands as before.
namespace {

// A copy of the few bytes that most operands of a concatenation have, in
// fixed-size moves (the library's copy is a call); long ones by memcpy.
// Two moves that overlap in the middle cover every length from k to 2k.
inline void copy_short(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    *to = *from;
  }
}

}  // namespace

void vm_concat_values(vxVMState* L, int total, int last) {
  do {
    vxValue* top = L->base + last + 1;
    int n = 2;
    if (!concatenable(top - 2) || !concatenable(top - 1)) {
      to_text_in_place(L, top - 2);
      to_text_in_place(L, top - 1);
      const vxValue* tm = tm_get_by_value(L, top - 2, TM_CONCAT);
      if (tm->tt == VT_NIL) tm = tm_get_by_value(L, top - 1, TM_CONCAT);
      if (tm->tt != VT_FUNCTION) vm_raise(L, ERR_CONCAT_TYPES);
      vm_call_tm_result(L, tm, top - 2, top - 1, top - 2);
    } else if (top[-1].tt == VT_NIL || (top[-1].tt == VT_STRING && string_of(top - 1)->length == 0)) {
      to_text_in_place(L, top - 2);  // x, as text, is the result
    } else if (total == 2 && top[-2].tt == VT_STRING) {
      // The common join of two, a string and a string or a number, without
      // the loops of the general case.
      const vxString* a = string_of(top - 2);
      char digits[32];
      const char* b;
      size_t bl;
      uint32_t v;
      if (top[-1].tt == VT_NUMBER && small_whole(top[-1].v.n, &v) && a->length < 16) {
        // A counter joined to a short text ("item" .. i): its digits are
        // written straight into the new string, from the last one back.
        const int nd = uint32_digits(v);
        const size_t tl = size_t(a->length) + size_t(nd);
        vxString* result = vm_new_string_block(L, tl);
        copy_short(result->data(), a->data(), a->length);
        write_digits(v, result->data() + tl);
        set_object(top - 2, vm_intern_new_hashed(L, result, str_hash_bytes(uint32_t(tl), result->data(), tl)),
                   VT_STRING);
        total -= n - 1;
        last -= n - 1;
        continue;
      }
      if (top[-1].tt == VT_STRING) {
        b = string_of(top - 1)->data();
        bl = string_of(top - 1)->length;
      } else {
        bl = size_t(number_to_text(top[-1].v.n, digits));
        b = digits;
      }
      const size_t tl = size_t(a->length) + bl;
      if (tl >= 0xFFFFFFFEu) vm_raise(L, ERR_INTERNAL_LIMIT);
      vxString* joined;
      if (tl < 32) {
        // A short result is hashed in one run of steps over its bytes.
        vxString* result = vm_new_string_block(L, tl);
        copy_short(result->data(), a->data(), a->length);
        copy_short(result->data() + a->length, b, bl);
        joined = vm_intern_new_hashed(L, result, str_hash_bytes(uint32_t(tl), result->data(), tl));
      } else {
        vxString* result = vm_new_string_block(L, tl);
        copy_short(result->data(), a->data(), a->length);
        copy_short(result->data() + a->length, b, bl);
        joined = vm_intern_new(L, result);
      }
      set_object(top - 2, joined, VT_STRING);
    } else {
      // The numbers are made text once: into a small scratch area each (at
      // most kNumberTexts of them in one round; the next round takes the
      // rest), so that the length is known and the result is written
      // straight into its string block.
      constexpr int kNumberTexts = 8;
      char texts[kNumberTexts][32];
      int text_length[kNumberTexts];
      int numbers = 0;
      size_t tl = 0;
      for (n = 0; n < total && concatenable(top - n - 1); n++) {
        const vxValue* o = top - n - 1;
        if (o->tt == VT_STRING) {
          tl += string_of(o)->length;
        } else if (o->tt == VT_NUMBER) {
          if (numbers == kNumberTexts) break;
          const int len = number_to_text(o->v.n, texts[numbers]);
          text_length[numbers++] = len;
          tl += size_t(len);
        }
        if (tl >= 0xFFFFFFFEu) vm_raise(L, ERR_INTERNAL_LIMIT);
      }
      vxString* result = vm_new_string_block(L, tl);
      char* out = result->data();
      // The operands in order: the texts were made from the last one back.
      int number = numbers;
      for (int i = n; i > 0; i--) {
        const vxValue* o = top - i;
        const char* from;
        size_t len;
        if (o->tt == VT_STRING) {
          from = string_of(o)->data();
          len = string_of(o)->length;
        } else if (o->tt == VT_NUMBER) {
          --number;
          from = texts[number];
          len = size_t(text_length[number]);
        } else {
          continue;
        }
        copy_short(out, from, len);
        out += len;
      }
      set_object(top - n, vm_intern_new(L, result), VT_STRING);
    }
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}
