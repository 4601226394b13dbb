// The chunk bytes of a function record, written field by field from the
// compiled-chunk format.
#include <cstring>

#include "vxasm.h"

namespace vxasm {

namespace {

// Serializes a function tree into chunk bytes, through one growing buffer whose byte order is
// fixed at construction. write_chunk emits the header, then put_function appends the main record
// and recurses into nested functions in place. Fields carry no tags, so the order of calls is
// itself the layout.
class Out {
 public:
  explicit Out(bool little) : little_(little) {}
  void byte(int b) { bytes.push_back(uint8_t(b)); }
  void u32(uint32_t x) {
    for (int i = 0; i < 4; i++) byte(int(little_ ? x >> (8 * i) : x >> (8 * (3 - i))) & 0xFF);
  }
  void i32(int x) { u32(uint32_t(x)); }
  void number(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; i++) byte(int(little_ ? bits >> (8 * i) : bits >> (8 * (7 - i))) & 0xFF);
  }
  // The length counts the closing zero: "ab" gives 3, and an empty string gives 1, which keeps it
  // distinct from absent().
  void string(const std::string& s) {
    u32(uint32_t(s.size() + 1));
    bytes.insert(bytes.end(), s.begin(), s.end());
    byte(0);
  }
  void absent() { u32(0); }
  std::vector<uint8_t> bytes;

 private:
  bool little_;
};

// A source equal to the inherited one is written as absent.
void put_function(Out& out, const Function& f, const std::string* parent_source) {
  if (f.has_source && !(parent_source && *parent_source == f.source)) out.string(f.source);
  else out.absent();
  out.i32(f.linedefined);
  out.byte(f.nups);
  out.byte(f.numparams);
  out.byte(f.is_vararg);
  out.byte(f.maxstacksize);
  out.i32(int(f.lines.size()));
  for (int l : f.lines) out.i32(l);
  out.i32(int(f.locals.size()));
  for (const LocalVar& v : f.locals) {
    out.string(v.name);
    out.i32(v.startpc);
    out.i32(v.endpc);
  }
  out.i32(int(f.upvalue_names.size()));
  for (const std::string& n : f.upvalue_names) out.string(n);
  out.i32(int(f.constants.size()));
  for (const Constant& k : f.constants) {
    out.byte(k.kind);
    if (k.kind == Constant::NUMBER) out.number(k.number);
    if (k.kind == Constant::STRING) out.string(k.text);
  }
  out.i32(int(f.nested.size()));
  // A function without a source passes its parent's on, so the comparison still works across that
  // gap.
  const std::string* own = f.has_source ? &f.source : parent_source;
  for (const Function& n : f.nested) put_function(out, n, own);
  out.i32(int(f.code.size()));
  for (uint32_t i : f.code) out.u32(i);
}

}  // namespace

// Halves x, rounding up, until it fits three bits: 9 becomes 5 with e = 1, giving 13, which stands
// for 5 * 2 = 10.
int table_size_fb(unsigned x) {
  int e = 0;
  while (x > 7) {
    x = (x + 1) >> 1;
    e++;
  }
  return (e << 3) | int(x);
}

std::vector<uint8_t> write_chunk(const Function& main, bool little_endian) {
  Out out(little_endian);
  const uint8_t header[] = {0x1B, 'V', 'X', 'B'};
  for (uint8_t b : header) out.byte(b);
  out.byte(little_endian ? 1 : 0);
  for (int s : {4, 4, 4, 6, 8, 9, 9, 8}) out.byte(s);
  out.number(31415926.535897933);
  put_function(out, main, nullptr);
  return out.bytes;
}

}  // namespace vxasm
