// Tables and functions in files: the formats byte for byte against files a
// python script writes and reads (tests/data/libs/serialised.py), round
// trips at any position, and malformed files that must end in error codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/messages.h"
#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;
using vxtest::read_file;

const std::string kScript = std::string(VX_TEST_DATA) + "/libs/serialised.py";

std::string python(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", kScript};
  argv.insert(argv.end(), args.begin(), args.end());
  vxtest::ProcessResult r = vxtest::run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// A script function that answers the number n.
std::string answer_function(int n) {
  return ".function main\n  LOADCONST r0 #" + std::to_string(n) + "\n  RETURN r0 2\n.end\n";
}

struct Serialised : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir;
  double MODE_READ = p.constant("MODE_READ"), MODE_WRITE = p.constant("MODE_WRITE");
  int open(const std::string& name, double mode, int id = 1) { return p.call("OpenFile", {id, name, mode}).code; }
  int close(int id = 1) { return p.call("CloseFile", {id}).code; }
};

TEST_F(Serialised, TablesMatchThePythonFormatBothWays) {
  // The example of the format: {a = 1}, and the empty table.
  std::string one = dir.file("one.vxt");
  ASSERT_EQ(open(one, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteTable", {1, Arg::table({{"a", 1}})}).code, 0);
  ASSERT_EQ(p.call("WriteTable", {1, Arg::table({})}).code, 0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(read_file(one), std::string("VXT0\x03\0\0\0\x01"
                                        "a\x02\x3F\xF0\0\0\0\0\0\0\0"
                                        "VXT0\0",
                                        25));

  // python's table file reads back entry for entry ...
  std::string ref = dir.file("ref.vxt");
  python({"table", ref});
  ASSERT_EQ(open(ref, MODE_READ), 0);
  auto t = p.call("ReadTable", {1});
  ASSERT_EQ(t.code, 0);
  EXPECT_EQ(p.call("Eof", {1})[0].number, 1);
  ASSERT_EQ(close(), 0);
  const Arg& table = t[0];
  EXPECT_EQ(table["a"].number, 1);
  EXPECT_EQ(table["text"].text, std::string("hello\0world", 11));
  EXPECT_EQ(table["#0"].number, 2.5);
  EXPECT_EQ(table["#1"].text, "one");
  EXPECT_EQ(table["#-7.25"].number, -1e300);
  EXPECT_EQ(table[std::string(300, 'k')].text, std::string(100000, 'v'));  // keys of any length
  EXPECT_EQ(table["nested"]["inner"]["deep"].text, "bottom");
  EXPECT_EQ(table["nested"]["inner"]["#3"].number, 4);
  EXPECT_EQ(table["nested"]["empty"].kind, Arg::TABLE);

  // ... and what we write of it, with a handle and a boolean added, is what
  // python's reader expects: the handle as 0, the boolean left out.
  Arg back = table;
  back.fields.emplace_back("handle", Arg::of_handle(&back));
  back.fields.emplace_back("flag", Arg::boolean(true));
  std::string out = dir.file("out.vxt");
  ASSERT_EQ(open(out, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteTable", {1, back}).code, 0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(python({"check", out}), "ok\n");
}

TEST_F(Serialised, SeveralTablesAndOtherDataInOneFile) {
  std::string f = dir.file("mixed.bin");
  ASSERT_EQ(open(f, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteInt", {1, 77}).code, 0);
  ASSERT_EQ(p.call("WriteTable", {1, Arg::list({"x", "y"})}).code, 0);
  ASSERT_EQ(p.call("WriteTable", {1, Arg::table({{"n", Arg::table({{"m", 5}})}})}).code, 0);
  ASSERT_EQ(p.call("WriteLine", {1, "after"}).code, 0);
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(open(f, MODE_READ), 0);
  EXPECT_EQ(p.call("ReadInt", {1})[0].number, 77);
  auto a = p.call("ReadTable", {1});
  auto b = p.call("ReadTable", {1});
  ASSERT_EQ(a.code, 0);
  ASSERT_EQ(b.code, 0);
  EXPECT_EQ(a[0]["#1"].text, "y");
  EXPECT_EQ(b[0]["n"]["m"].number, 5);
  EXPECT_EQ(p.call("ReadLine", {1})[0].text, "after");
  // A table where a function is and the other way round.
  ASSERT_EQ(p.call("Seek", {1, 4}).code, 0);
  EXPECT_EQ(p.call("ReadFunction", {1}).code, 1322);
  ASSERT_EQ(p.call("Seek", {1, 0}).code, 0);
  EXPECT_EQ(p.call("ReadTable", {1}).code, 1328);
}

// A table of a few hundred kilobytes: its items lie across several fills
// of the read buffer, at every offset, strings and numbers alike, and
// each comes back.
TEST_F(Serialised, TablesLargerThanTheReadBufferRoundTrip) {
  std::vector<std::pair<std::string, Arg>> fields;
  uint32_t x = 5;
  for (int i = 0; i < 4000; i++) {
    x = x * 1103515245u + 12345u;
    std::string key = "k" + std::to_string(i) + std::string((x >> 16) % 90, char('a' + i % 26));
    if (i % 3 == 0) fields.emplace_back(key, Arg(double(i) + 0.5));
    else if (i % 3 == 1) fields.emplace_back(key, Arg(std::string((x >> 8) % 200, char('A' + i % 26))));
    else fields.emplace_back(key, Arg::table({{"a", i}, {"b", std::string(i % 40, 'z')}}));
  }
  Arg table = Arg::table(fields);
  std::string f = dir.file("big.vxt");
  ASSERT_EQ(open(f, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteTable", {1, table}).code, 0);
  ASSERT_EQ(close(), 0);
  ASSERT_GT(std::filesystem::file_size(f), 4u * 65536);
  ASSERT_EQ(open(f, MODE_READ), 0);
  auto back = p.call("ReadTable", {1});
  ASSERT_EQ(back.code, 0);
  EXPECT_EQ(p.call("Eof", {1})[0].number, 1);
  ASSERT_EQ(close(), 0);
  std::map<std::string, Arg> got_fields(back[0].fields.begin(), back[0].fields.end());
  ASSERT_EQ(got_fields.size(), fields.size());
  for (const auto& [key, value] : fields) {
    const Arg& got = got_fields[key];
    if (value.kind == Arg::TABLE) {
      EXPECT_EQ(got["a"].number, value["a"].number) << key;
      EXPECT_EQ(got["b"].text, value["b"].text) << key;
    } else if (value.kind == Arg::NUMBER) {
      EXPECT_EQ(got.number, value.number) << key;
    } else {
      EXPECT_EQ(got.text, value.text) << key;
    }
  }
}

TEST_F(Serialised, FunctionsInBothFormsAndInsideTables) {
  Arg f42 = p.load_function(answer_function(42));
  std::string bin = dir.file("f.vxf"), text = dir.file("f1.vxf"), tab = dir.file("t.vxt");
  ASSERT_EQ(open(bin, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteFunction", {1, f42}).code, 0);
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(open(text, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteFunction", {1, f42, 1}).code, 0);
  ASSERT_EQ(close(), 0);
  // The text form is the binary body in Base64 as python writes it.
  std::string expected = dir.file("expected.vxf");
  python({"vxf1", bin, expected});
  EXPECT_EQ(read_file(text), read_file(expected));
  EXPECT_EQ(read_file(text).substr(0, 4), "VXF1");

  for (const std::string& file : {bin, text}) {
    ASSERT_EQ(open(file, MODE_READ), 0);
    auto r = p.call("ReadFunction", {1});
    ASSERT_EQ(r.code, 0) << file;
    EXPECT_EQ(p.call_value(r[0])[0].number, 42);
    EXPECT_EQ(p.call("Eof", {1})[0].number, 1);
    ASSERT_EQ(close(), 0);
  }

  // Inside a table a function is always written in the binary form, so even
  // a table written with the text flag reads back.
  ASSERT_EQ(open(tab, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteTable", {1, Arg::table({{"f", f42}, {"n", 1}}), 1}).code, 0);
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(open(tab, MODE_READ), 0);
  auto t = p.call("ReadTable", {1});
  ASSERT_EQ(t.code, 0);
  EXPECT_EQ(p.call_value(t[0]["f"])[0].number, 42);

  // A library function has no compiled form.
  ASSERT_EQ(open(dir.file("lib.vxf"), MODE_WRITE, 2), 0);
  EXPECT_EQ(p.call("WriteFunction", {2, Arg::of_function([](vxVMState*) { return 0; })}).code, 1324);
  EXPECT_EQ(p.call("WriteTable", {2, Arg::table({{"g", Arg::of_function([](vxVMState*) { return 0; })}})}).code, 1324);
  EXPECT_EQ(p.call("WriteFunction", {2, 5}).code, 1185);
  EXPECT_EQ(p.call("WriteTable", {2, 5}).code, 1140);
  EXPECT_EQ(p.call("WriteTable", {1, Arg::table({})}).code, 1141);
}

TEST_F(Serialised, Base64TextIsReadWithBlanksAndRefusedWhenCut) {
  // Bodies of three sizes give all three endings of Base64.
  for (int extra = 0; extra < 3; ++extra) {
    std::string body = ".function main\n";
    for (int i = 0; i <= extra; ++i) body += "  LOADCONST r0 #" + std::to_string(100 + i) + "\n";
    body += "  RETURN r0 2\n.end\n";
    Arg fn = p.load_function(body);
    std::string f = dir.file("t" + std::to_string(extra));
    ASSERT_EQ(open(f, MODE_WRITE), 0);
    ASSERT_EQ(p.call("WriteFunction", {1, fn, 1}).code, 0);
    ASSERT_EQ(close(), 0);
    std::string file = read_file(f);
    std::string text = file.substr(12);
    ASSERT_EQ(std::stoul(file.substr(4, 8), nullptr, 16), text.size());
    // CRs, blanks and tabs between the characters, counted in the length.
    std::string spaced;
    for (size_t i = 0; i < text.size(); ++i)
      spaced += text[i] + std::string(i % 3 == 0 ? "\r" : i % 3 == 1 ? " " : "\t");
    char head[16];
    std::snprintf(head, sizeof head, "%.8lX", static_cast<unsigned long>(spaced.size()));  // either case
    std::string g = dir.write("spaced", "VXF1" + std::string(head) + spaced);
    ASSERT_EQ(open(g, MODE_READ), 0);
    auto r = p.call("ReadFunction", {1});
    ASSERT_EQ(r.code, 0) << extra;
    EXPECT_EQ(p.call_value(r[0])[0].number, 100 + extra);
    // A length that ends inside a group of four.
    std::snprintf(head, sizeof head, "%.8lx", static_cast<unsigned long>(text.size() - 1));
    ASSERT_EQ(open(dir.write("cut", "VXF1" + std::string(head) + text), MODE_READ), 0);
    EXPECT_EQ(p.call("ReadFunction", {1}).code, 1323);
    ASSERT_EQ(open(dir.write("bad", "VXF1" + file.substr(4, 8) + "*" + text.substr(1)), MODE_READ), 0);
    EXPECT_EQ(p.call("ReadFunction", {1}).code, 1323);
  }
  struct Case {
    std::string bytes;
    int code;
  } cases[] = {
      {"VXF", 1242},
      {"VXF0\0\0", 1242},
      {std::string("VXF0\0\0\0\0", 8), 1000},
      {std::string("VXF0\xff\xff\xff\xf0xx", 10), 1242},  // checked before anything is allocated
      {"VXF1fffffff0xx", 1242},
      {"VXF2\0\0\0\0", 1322},
      {std::string("VXF0\0\0\0\x04junk", 12), 1203},  // the loader's code
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open(dir.write("m", c.bytes), MODE_READ), 0);
    int code = p.call("ReadFunction", {1}).code;
    if (c.code == 1203) EXPECT_GE(code, 1198) << c.bytes;
    else EXPECT_EQ(code, c.code) << c.bytes;
  }
}

// Every malformed file ends in its code: truncations, a million levels of
// nesting, lengths of 4 GB, a NaN key, unknown tags, no final 0.
TEST_F(Serialised, MalformedTablesEndInCodes) {
  python({"malformed", dir.path()});
  std::map<std::string, int> special = {
      {"deep", 1135},    {"hugekey", 1242},      {"hugevalue", 1242},    {"nankey", 1055},    {"keytag1", 1328},
      {"keytag6", 1328}, {"keytag255", 1328},    {"valuetag1", 1328},    {"valuetag6", 1328}, {"valuetag255", 1328},
      {"noend", 1242},   {"hugefunction", 1242}, {"zerofunction", 1000},
  };
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename();
    ASSERT_EQ(open(e.path(), MODE_READ), 0) << name;
    int code = p.call("ReadTable", {1}).code;
    auto it = special.find(name);
    int want = it != special.end() ? it->second : 1242;  // every truncation
    EXPECT_EQ(code, want) << name;
    ++files;
  }
  EXPECT_GT(files, 30);
}

TEST_F(Serialised, NestingLimitAndTablesThatCannotBeWritten) {
  auto nested = [](int depth) {
    Arg t = Arg::table({{"leaf", 1}});
    for (int i = 1; i < depth; ++i) t = Arg::table({{"k", t}});
    return t;
  };
  std::string f = dir.file("deep.vxt");
  ASSERT_EQ(open(f, MODE_WRITE), 0);
  EXPECT_EQ(p.call("WriteTable", {1, nested(200)}).code, 0);
  EXPECT_EQ(p.call("WriteTable", {1, nested(201)}).code, 1135);
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(open(f, MODE_READ), 0);
  EXPECT_EQ(p.call("ReadTable", {1}).code, 0);
  auto deeper = [](int depth) {
    std::string s = "VXT0";
    for (int i = 1; i < depth; ++i) s += std::string("\x03\0\0\0\x01k\x04", 7);
    return s + std::string(size_t(depth), '\0');
  };
  ASSERT_EQ(open(dir.write("d200", deeper(200)), MODE_READ), 0);
  EXPECT_EQ(p.call("ReadTable", {1}).code, 0);
  ASSERT_EQ(open(dir.write("d201", deeper(201)), MODE_READ), 0);
  EXPECT_EQ(p.call("ReadTable", {1}).code, 1135);

  // A table holding itself, and a table used as a key, are refused.
  ASSERT_EQ(open(dir.file("bad.vxt"), MODE_WRITE), 0);
  Arg self = p.load_function(R"(.function main
  MAKETABLE r0
  MAKETABLE r1
  SETINDEX r1 "inner" r0
  SETINDEX r0 "outer" r1
  GETGLOBALVAR r2 "writetable"
  LOADSMALL r3 1
  COPY r4 r0
  CALL r2 3 1
  RETURN r0 1
.end
)");
  EXPECT_EQ(p.call_value(self).code, 1055);
  set_end_flag(0);  // the error ended the run; the next script runs afresh
  Arg key = p.load_function(R"(.function main
  MAKETABLE r0
  MAKETABLE r1
  SETINDEX r0 r1 #1
  GETGLOBALVAR r2 "writetable"
  LOADSMALL r3 1
  COPY r4 r0
  CALL r2 3 1
  RETURN r0 1
.end
)");
  EXPECT_EQ(p.call_value(key).code, 1055);
  ASSERT_EQ(open(dir.file("w.vxt"), MODE_WRITE, 2), 0);
  EXPECT_EQ(p.call("ReadTable", {2}).code, 1142);
  EXPECT_EQ(p.call("ReadFunction", {2}).code, 1142);
}

}  // namespace
