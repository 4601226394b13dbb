// Compiled chunks: dump, undump, dump gives the same bytes; both byte orders
// load; and malformed chunks give the loader's codes without allocating what
// they claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/vm_harness.h"
#include "vm/services.h"
#include "vxasm/vxasm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CALL and RETURN counts are one more than the values they move: CALL r0 5 1 passes r1 to r4 and
// keeps no result. add captures main's r4 while it holds 3, so add(4) gives 7, which COPY then
// puts in r4 as the last argument of Emit.
const char* kProgram = R"(
.function main source="@tests/prog.vxs"
.line 1
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 #-0.5
  LOADCONST r2 "text"
  LOADCONST r3 nil
.line 2
  LOADSMALL r4 3
  MAKECLOSURE r5 add r4
  LOADSMALL r6 4
  CALL r5 2 2
  COPY r4 r5
.line 3
  CALL r0 5 1
  RETURN r0 1
  .local a 0 5
  .local b 1 9
  .function add params=1 line=7
  .upvalname base
    GETUPVALUE r1 u0
    ADD r0 r0 r1
    RETURN r0 2
    .function unused line=9 source="=other"
      RETURN r0 1
    .end
  .end
.end
)";

int collect(vxVMState*, const void* p, size_t n, void* data) {
  auto* out = static_cast<Bytes*>(data);
  const auto* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
  return 0;
}

Bytes dump_top(vxVMState* L) {
  Bytes out;
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile in
  // a function that returns Bytes.
  EXPECT_EQ(0, vm_dump_function(L, -1, collect, &out));
  return out;
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
}

vxasm::Function one_return() {
  vxasm::Function f;
  f.maxstacksize = 2;
  // RETURN with B = 1 returns no values. The malformed functions below are this one with a single
  // thing changed.
  f.code = {vxasm::iABC(vxasm::RETURN, 0, 1, 0)};
  return f;
}

}  // namespace

TEST(Chunk, DumpUndumpDumpIsByteIdentical) {
  Bytes assembled = vxasm::assemble_chunk(kProgram);
  vxtest::VM vm;
  ASSERT_EQ(0, vm.load_bytes(assembled));
  Bytes first = dump_top(vm.L);
  EXPECT_EQ(assembled, first);  // the assembler and the writer agree field by field
  ASSERT_EQ(0, vm.load_bytes(first));
  EXPECT_EQ(first, dump_top(vm.L));
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 0, 0));
  EXPECT_EQ("-0.5 text nil 7\n", vm.log);
}

TEST(Chunk, LittleEndianChunksAndTheTestNumber) {
  Bytes big = vxasm::assemble_chunk(kProgram);
  Bytes little = vxasm::assemble_chunk(std::string(".endian little\n") + kProgram);
  ASSERT_NE(big, little);
  EXPECT_EQ(1, little[4]);
  vxtest::VM vm;
  ASSERT_EQ(0, vm.load_bytes(little));
  EXPECT_EQ(big, dump_top(vm.L));  // the player writes big-endian
  Bytes odd = big;
  double x = 31415926.9;
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  // Bytes 13 to 20 hold the test number, highest byte first because big is a big-endian chunk. The
  // loader must take 31415926.9 here, while the malformed case that sets byte 13 to 0x3F, which
  // makes the number less than 2, must fail.
  for (int i = 0; i < 8; i++) odd[13 + size_t(i)] = uint8_t(bits >> (8 * (7 - i)));
  EXPECT_EQ(0, vm.load_bytes(odd));
}

TEST(Chunk, AMainFunctionWithoutSourceIsNamedAfterTheChunk) {
  vxasm::Function f = one_return();
  vxtest::VM vm;
  // The chunk has no source of its own, so the name given to load_bytes must become the function's
  // source and turn up in the dump.
  ASSERT_EQ(0, vm.load_bytes(vxasm::write_chunk(f), "@loaded.vxa"));
  Bytes out = dump_top(vm.L);
  std::string s(out.begin(), out.end());
  EXPECT_NE(std::string::npos, s.find("@loaded.vxa"));
}

TEST(Chunk, MalformedChunksGiveTheLoadersCodes) {
  Bytes good = vxasm::write_chunk(one_return());
  // Offsets in a main record without source and without line table.
  const size_t kLineDefined = 25, kUpvalues = 29, kLineCount = 33, kLocalCount = 37, kUpnameCount = 41,
               kConstCount = 45, kNestedCount = 49, kCodeCount = 53;
  // Both helpers change a copy, so good stays intact for the next case. The offsets hold because
  // one_return() has no source: the string size at 21 is followed at once by the line defined at
  // 25.
  auto patched = [&](size_t at, uint32_t v) {
    Bytes b = good;
    put_be32(b, at, v);
    return b;
  };
  auto with_byte = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  vxasm::Function bad_upnames = one_return();
  bad_upnames.nups = 2;
  bad_upnames.upvalue_names = {"a"};
  vxasm::Function bad_local = one_return();
  bad_local.locals = {{"x", -1, 1}};
  vxasm::Function no_code = one_return();
  no_code.code.clear();
  vxasm::Function no_return = one_return();
  no_return.code = {vxasm::iABC(vxasm::COPY, 0, 1, 0)};
  Bytes bad_constant = vxasm::write_chunk([] {
    vxasm::Function f = one_return();
    f.constants = {{vxasm::Constant::NUMBER, 1, ""}};
    return f;
  }());
  // The tag of the first constant comes right after the four-byte count at 45, so it is byte 49.
  bad_constant[kConstCount + 4] = 7;
  vxasm::Function deep = one_return();
  // Wraps the function 300 times, innermost first, which gives 301 levels. Each level is valid in
  // itself, so only the depth can make the loader refuse the chunk.
  for (int i = 0; i < 300; i++) {
    vxasm::Function outer = one_return();
    outer.nested.push_back(deep);
    deep = outer;
  }
  struct Case {
    const char* what;
    Bytes bytes;
    vxErrorCode code;
  };
  const std::string text = "Print(\"hello\")\n";
  // A count that the remaining bytes cannot fill gives 1198, the same code as a chunk cut short,
  // while a count that is negative as a signed number gives 1200. The cut at 10 falls inside the
  // header, whose test number ends at 20.
  const Case cases[] = {
      {"empty", {}, 1198},
      {"script text", Bytes(text.begin(), text.end()), 1204},
      {"signature", with_byte(3, 'A'), 1204},
      {"cut in the header", Bytes(good.begin(), good.begin() + 10), 1198},
      {"size of int", with_byte(5, 8), 1199},
      {"bits of B", with_byte(10, 8), 1199},
      {"test number", with_byte(13, 0x3F), 1205},
      {"negative line defined", patched(kLineDefined, 0xFFFFFFFF), 1200},
      {"negative count", patched(kLineCount, 0xFFFFFFFF), 1200},
      {"negative pc", vxasm::write_chunk(bad_local), 1200},
      {"upvalue names", vxasm::write_chunk(bad_upnames), 1201},
      {"constant tag", bad_constant, 1202},
      {"verifier", vxasm::write_chunk(no_return), 1203},
      {"no instructions", vxasm::write_chunk(no_code), 1203},
      {"nesting", vxasm::write_chunk(deep), 1203},
      {"huge instruction count", patched(kCodeCount, 0x7FFFFFFF), 1198},
      {"huge constant count", patched(kConstCount, 0x10000000), 1198},
      {"huge nested count", patched(kNestedCount, 0x01000000), 1198},
      {"huge local count", patched(kLocalCount, 0x08000000), 1198},
      {"huge upvalue-name count", patched(kUpnameCount, 0x40000000), 1198},
      {"cut at the end", Bytes(good.begin(), good.end() - 1), 1198},
  };
  (void)kUpvalues;
  for (const Case& c : cases) {
    vxtest::VM vm;
    // A failed load must leave the stack as high as it was, so the height is taken first.
    int top = vm_get_top(vm.L);
    EXPECT_EQ(c.code, vm.load_bytes(c.bytes)) << c.what;
    EXPECT_EQ(top, vm_get_top(vm.L)) << c.what;
  }
  // A long string size in a source name.
  Bytes big_string = good;
  // The size of the source string is at 21. It now claims 4294967280 bytes, far more than the
  // chunk holds.
  put_be32(big_string, 21, 0xFFFFFFF0);
  vxtest::VM vm;
  EXPECT_EQ(ERR_UNEXPECTED_EOF, vm.load_bytes(big_string));
}

TEST(Chunk, ALoadedFunctionWithUpvaluesGetsFreshOnes) {
  vxasm::Function f;
  f.nups = 2;
  f.maxstacksize = 4;
  f.constants = {{vxasm::Constant::STRING, 0, "Emit"}};
  // No closure captured anything for this function, so the loader has to supply both upvalues.
  // Upvalue 1 is read before anything is stored in it and must be nil, which is what Emit logs;
  // the store checks that upvalue 0 can be written.
  f.code = {vxasm::iABx(vxasm::GETGLOBALVAR, 0, 0), vxasm::iABC(vxasm::GETUPVALUE, 1, 1, 0),
            vxasm::iABC(vxasm::SETUPVALUE, 1, 0, 0), vxasm::iABC(vxasm::CALL, 0, 2, 1),
            vxasm::iABC(vxasm::RETURN, 0, 1, 0)};
  vxasm::Function nested = one_return();
  nested.nups = 2;  // an upvalue-name count of 0 is fine
  f.nested.push_back(nested);
  vxtest::VM vm;
  ASSERT_EQ(0, vm.load_bytes(vxasm::write_chunk(f)));
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 0, 0));
  EXPECT_EQ("nil\n", vm.log);
}

TEST(Chunk, OnlyScriptFunctionsAreWritten) {
  vxtest::VM vm;
  Bytes out;
  vm_push_string(vm.L, "Emit");
  vm_get_table(vm.L, VM_GLOBALSINDEX);
  // A native function and a number are refused with the same code, and before the first write: out
  // is still empty after both calls.
  EXPECT_EQ(ERR_NOT_USER_FUNCTION, vm_dump_function(vm.L, -1, collect, &out));
  vm_push_number(vm.L, 1);
  EXPECT_EQ(ERR_NOT_USER_FUNCTION, vm_dump_function(vm.L, -1, collect, &out));
  EXPECT_TRUE(out.empty());
}
