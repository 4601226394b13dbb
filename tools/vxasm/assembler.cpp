// The text assembler: functions, registers, constants, labels, line numbers,
// nested functions and the macros for loops, conditional jumps and gosubs.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "vxasm.h"

namespace vxasm {

namespace {

// Turns assembler text into a function tree, a compiled chunk and the applet parts, in one pass
// over the lines. Each line is split into tokens, stripped of leading labels and sent to a
// directive or an instruction, which appends words to the innermost open function. Words that
// refer to labels or nested functions stay open until that function's .end, where they are patched
// and the register and upvalue counts are worked out. Errors are thrown as this type from any
// depth and become a message with a line number in run().
struct AsmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message) { throw AsmError(message); }

// The kind keeps quoted text apart from bare words: "12" in quotes is a string, while 12 can be
// read as a number.
struct Token {
  enum Kind { WORD, STRING } kind;
  std::string text;
};

// Commas count as blanks, so operands may be separated by either. A bare word also ends at a
// quote, which makes source="a" two tokens. A semicolon starts a comment except inside a string,
// because the string loop consumes it first.
std::vector<Token> tokenize(const std::string& line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ';') break;
    if (std::isspace(uint8_t(c)) || c == ',') {
      i++;
      continue;
    }
    if (c == '"') {
      std::string s;
      i++;
      while (i < line.size() && line[i] != '"') {
        char d = line[i++];
        // A backslash that ends the line has nothing to escape and is kept as it is; the string
        // then fails as unterminated.
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          switch (e) {
            case 'n': s += '\n'; break;
            case 't': s += '\t'; break;
            case '0': s += '\0'; break;
            case 'x': {
              // Exactly two characters follow the x, so \x41 gives the letter A and a digit after
              // them is ordinary text.
              if (i + 2 > line.size()) fail("bad \\x escape");
              s += char(std::strtol(line.substr(i, 2).c_str(), nullptr, 16));
              i += 2;
              break;
            }
            default: s += e; break;
          }
        } else {
          s += d;
        }
      }
      if (i >= line.size()) fail("unterminated string");
      i++;
      out.push_back({Token::STRING, s});
      continue;
    }
    size_t j = i;
    while (j < line.size() && !std::isspace(uint8_t(line[j])) && line[j] != ',' && line[j] != ';' && line[j] != '"')
      j++;
    out.push_back({Token::WORD, line.substr(i, j - i)});
    i = j;
  }
  return out;
}

// Base 0 lets the prefix decide: 0x10 is 16 and 010 is 8. The whole text must be used, so 12a is
// refused, and *out is left alone on failure.
bool parse_int(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (*end) return false;
  *out = v;
  return true;
}

bool parse_double(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end;
  double v = std::strtod(s.c_str(), &end);
  if (*end) return false;
  *out = v;
  return true;
}

// The keys are upper case and are looked up with the result of upper(), so mnemonics work in
// either case. A name not found here is tried as a macro.
const std::map<std::string, int>& opcode_names() {
  static const std::map<std::string, int> names = {
      {"COPY", COPY},
      {"LOADCONST", LOADCONST},
      {"LOADSMALL", LOADSMALL},
      {"CLEAR", CLEAR},
      {"GETUPVALUE", GETUPVALUE},
      {"GETGLOBALVAR", GETGLOBALVAR},
      {"GETINDEX", GETINDEX},
      {"SETGLOBALVAR", SETGLOBALVAR},
      {"SETUPVALUE", SETUPVALUE},
      {"SETINDEX", SETINDEX},
      {"MAKETABLE", MAKETABLE},
      {"ADD", ADD},
      {"SUB", SUB},
      {"MUL", MUL},
      {"DIV", DIV},
      {"DIVINT", DIVINT},
      {"MOD", MOD},
      {"LSH", LSH},
      {"RSH", RSH},
      {"OR", OR},
      {"AND", AND},
      {"XOR", XOR},
      {"POW", POW},
      {"UNM", UNM},
      {"LOGNOT", LOGNOT},
      {"BITNOT", BITNOT},
      {"CONCAT", CONCAT},
      {"JUMP", JUMP},
      {"EQ", EQ},
      {"LT", LT},
      {"LE", LE},
      {"TESTCOPY", TESTCOPY},
      {"CALL", CALL},
      {"TAILCALL", TAILCALL},
      {"RETURN", RETURN},
      {"FORSTEP", FORSTEP},
      {"FORCALL", FORCALL},
      {"FORPREP", FORPREP},
      {"STORELIST", STORELIST},
      {"STORELISTTOP", STORELISTTOP},
      {"CLOSEUPVALUES", CLOSEUPVALUES},
      {"MAKECLOSURE", MAKECLOSURE},
      {"METHOD", METHOD},
  };
  return names;
}

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for negative values, which a plain char can hold.
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// An instruction with label references still open.
struct Pending {
  uint32_t word;
  // The source line set by .line, for the function's line table; asm_line is the line of the
  // assembler text, used to report errors.
  int line;
  // Tells end_function() which field to fill: a 24-bit jump offset, an 18-bit signed offset, an
  // 18-bit function index, or a label's absolute index in the 9-bit B field.
  enum Fix { NONE, JUMP24, SBX, NESTED, LABELB } fix = NONE;
  std::string label;  // label, or nested function name
  int asm_line;
};

// A loop opened by .for or .forin and waiting for its closing directive, which needs the same
// register and labels.
struct Loop {
  bool generic;
  int reg;
  int count;         // FORCALL's C
  std::string body;  // label at the body's start
  std::string step;  // label of the FORSTEP / FORCALL
};

struct FunctionState {
  // Incomplete until end_function() has run: code, line table, locals and nested functions are
  // moved into it there.
  Function f;
  std::string name;
  std::vector<Pending> code;
  // Maps a label to the index of the instruction that follows it.
  std::map<std::string, int> labels;
  std::vector<std::string> exports;
  std::vector<std::pair<std::string, int>> nested_names;  // name -> index in f.nested
  // Held by pointer so that the raw pointers in stack_ stay valid when this vector grows.
  std::vector<std::unique_ptr<FunctionState>> children;
  // Set when the text gives the count itself, which turns off the inference at .end.
  bool regs_given = false, ups_given = false;
  // Starts at -1 so that the highest register plus one gives 0 when none was used.
  int max_reg = -1;
  int max_up = -1;
  int current_line = 0;
  bool has_lines = false;
  std::vector<Loop> loops;
  // The range is kept as label text because the labels may be defined further down.
  struct PendingLocal {
    std::string name, start, end;
  };
  std::vector<PendingLocal> locals;
  int unique = 0;
};

// One object assembles one text: the stack, the main function and the applet parts are not reset
// between runs.
class Assembler {
 public:
  Result run(const std::string& text) {
    Result r;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    try {
      while (std::getline(in, line)) {
        n++;
        // Set before tokenizing, so that a bad string is reported with its own line.
        line_no_ = n;
        statement(tokenize(line));
      }
      // Checked after the last line, so the message carries the number of the last line read.
      if (!stack_.empty()) fail("missing .end for function " + stack_.back()->name);
      if (!main_) fail("no function");
      r.main = main_->f;
      r.little_endian = little_;
      r.applet = applet_;
      // The byte order is read here, after the whole text, so .endian may stand anywhere in it.
      r.chunk = write_chunk(r.main, little_);
      r.ok = true;
    } catch (const AsmError& e) {
      r.ok = false;
      r.error = "line " + std::to_string(line_no_) + ": " + e.what();
    }
    return r;
  }

 private:
  // The open functions, innermost last. The pointers do not own anything; main_ and the children
  // lists do.
  std::vector<FunctionState*> stack_;
  std::unique_ptr<FunctionState> main_;
  bool little_ = false;
  AppletParts applet_;
  int line_no_ = 0;

  FunctionState& fs() {
    if (stack_.empty()) fail("instruction outside a function");
    return *stack_.back();
  }

  void statement(const std::vector<Token>& t) {
    if (t.empty()) return;
    // A lone colon is too short to be a label. The rest of the line goes through statement()
    // again, so several labels may stand before one instruction.
    if (t[0].kind == Token::WORD && t[0].text.size() > 1 && t[0].text.back() == ':') {
      define_label(t[0].text.substr(0, t[0].text.size() - 1));
      statement(std::vector<Token>(t.begin() + 1, t.end()));
      return;
    }
    if (t[0].kind != Token::WORD) fail("statement expected");
    const std::string& w = t[0].text;
    if (w[0] == '.') {
      directive(w, t);
      return;
    }
    instruction(upper(w), t);
  }

  void define_label(const std::string& name) {
    FunctionState& f = fs();
    if (f.labels.count(name)) fail("label defined twice: " + name);
    // The index of the next instruction to be emitted. A label after the last one equals the code
    // size, which is a usable end for a .local range.
    f.labels[name] = int(f.code.size());
  }

  // Loops call this for their hidden labels, such as $body0 and $step1. The counter is per
  // function, as the labels are.
  std::string fresh_label(const char* what) { return std::string("$") + what + std::to_string(fs().unique++); }

  // ---- operands ----
  int reg(const Token& t) {
    if (t.kind != Token::WORD) fail("register expected");
    std::string s = t.text;
    // The letter is optional, so r3 and 3 name the same register.
    if (!s.empty() && (s[0] == 'r' || s[0] == 'R')) s = s.substr(1);
    long long v;
    if (!parse_int(s, &v) || v < 0 || v > 255) fail("bad register " + t.text);
    FunctionState& f = fs();
    if (int(v) > f.max_reg && v < RK_CONSTANT) f.max_reg = int(v);
    return int(v);
  }

  // Records a register that an instruction touches without naming it, such as the further
  // arguments of a call. Without this the inferred stack size could be too small.
  void uses_register(int r) {
    FunctionState& f = fs();
    if (r > f.max_reg && r < RK_CONSTANT) f.max_reg = r;
  }

  int number(const Token& t) {
    long long v;
    if (t.kind != Token::WORD || !parse_int(t.text, &v)) fail("number expected: " + t.text);
    return int(v);
  }

  int constant_index(const Constant& k) {
    auto& ks = fs().f.constants;
    // Equal constants share one slot, but 0 and -0 compare equal as numbers, so the sign bit is
    // checked to keep them apart.
    for (size_t i = 0; i < ks.size(); i++)
      if (ks[i] == k && !(k.kind == Constant::NUMBER && std::signbit(k.number) != std::signbit(ks[i].number)))
        return int(i);
    ks.push_back(k);
    return int(ks.size() - 1);
  }

  // Recognises literals: a quoted string, nil, or a number written with #. False means the token
  // is something else and the caller goes on; a malformed # number fails at once.
  bool constant_token(const Token& t, Constant* k) {
    if (t.kind == Token::STRING) {
      k->kind = Constant::STRING;
      k->text = t.text;
      return true;
    }
    if (t.text == "nil") {
      k->kind = Constant::NIL;
      return true;
    }
    if (t.text.size() > 1 && t.text[0] == '#') {
      double d;
      std::string s = t.text.substr(1);
      if (s == "nan") d = std::nan("");
      else if (s == "inf") d = HUGE_VAL;
      else if (s == "-inf") d = -HUGE_VAL;
      else if (!parse_double(s, &d)) fail("bad number constant " + t.text);
      k->kind = Constant::NUMBER;
      k->number = d;
      return true;
    }
    if (t.text.size() > 1 && (t.text[0] == 'k' || t.text[0] == 'K') && std::isdigit(uint8_t(t.text[1]))) {
      // kN: constant N by index, as declared with .const
      return false;
    }
    return false;
  }

  // A constant operand for a Bx field: its index.
  int kbx(const Token& t) {
    Constant k;
    // A literal is added to the table if needed. k2 and a bare 2 both mean index 2 as it stands,
    // without a look at the table.
    if (constant_token(t, &k)) return constant_index(k);
    if (t.kind == Token::WORD && (t.text[0] == 'k' || t.text[0] == 'K')) {
      long long v;
      if (parse_int(t.text.substr(1), &v)) return int(v);
    }
    return number(t);
  }

  // A register or constant operand.
  int rk(const Token& t) {
    Constant k;
    if (constant_token(t, &k)) {
      int i = constant_index(k);
      // Registers and constants share one 9-bit field, where constants begin at RK_CONSTANT, so
      // the sum may not pass 511.
      if (i + RK_CONSTANT > 511) fail("too many constants for an RK operand");
      return i + RK_CONSTANT;
    }
    if (t.kind == Token::WORD && (t.text[0] == 'k' || t.text[0] == 'K') && t.text.size() > 1 &&
        std::isdigit(uint8_t(t.text[1]))) {
      long long v;
      if (!parse_int(t.text.substr(1), &v)) fail("bad constant " + t.text);
      return int(v) + RK_CONSTANT;
    }
    if (t.kind == Token::WORD && (t.text[0] == 'r' || t.text[0] == 'R')) return reg(t);
    int v = number(t);  // a raw field value
    // A raw value below RK_CONSTANT denotes a register and counts towards the stack size.
    if (v < RK_CONSTANT) uses_register(v);
    return v;
  }

  int upvalue(const Token& t) {
    std::string s = t.text;
    if (!s.empty() && (s[0] == 'u' || s[0] == 'U')) s = s.substr(1);
    long long v;
    // 511 is the limit of the 9-bit B field. The highest index seen decides the upvalue count when
    // none is given.
    if (t.kind != Token::WORD || !parse_int(s, &v) || v < 0 || v > 511) fail("bad upvalue " + t.text);
    FunctionState& f = fs();
    if (int(v) > f.max_up) f.max_up = int(v);
    return int(v);
  }

  // Token 0 is the mnemonic or directive, so operands start at index 1.
  const Token& arg(const std::vector<Token>& t, size_t i) {
    if (i >= t.size()) fail("missing operand for " + t[0].text);
    return t[i];
  }

  void emit(uint32_t word, Pending::Fix fix = Pending::NONE, const std::string& label = "") {
    FunctionState& f = fs();
    // The word is stored with both line numbers as they are now, since end_function() runs much
    // later.
    f.code.push_back({word, f.current_line, fix, label, line_no_});
  }

  // ---- instructions ----
  void instruction(const std::string& m, const std::vector<Token>& t) {
    auto A = [&](size_t i) { return reg(arg(t, i)); };
    // Reads an operand that may be left out, falling back to the given default.
    auto opt = [&](size_t i, int def) { return i < t.size() ? number(t[i]) : def; };
    const auto& names = opcode_names();
    auto it = names.find(m);
    if (it == names.end()) {
      macro(m, t);
      return;
    }
    int op = it->second;
    switch (op) {
      case COPY:
      case UNM:
      case LOGNOT:
      case BITNOT:
      case CLEAR: emit(iABC(op, A(1), A(2), 0)); break;
      case LOADCONST:
      case GETGLOBALVAR:
      case SETGLOBALVAR: emit(iABx(op, A(1), kbx(arg(t, 2)))); break;
      case LOADSMALL: {
        int a = A(1);
        // With @name the B field is left at 0 and later receives the label's absolute index, not a
        // distance.
        const Token& b = arg(t, 2);
        if (b.kind == Token::WORD && b.text.size() > 1 && b.text[0] == '@')
          emit(iABC(op, a, 0, opt(3, 0)), Pending::LABELB, b.text.substr(1));  // the label's pc as a number
        else emit(iABC(op, a, number(b), opt(3, 0)));
        break;
      }
      case GETUPVALUE:
      case SETUPVALUE: emit(iABC(op, A(1), upvalue(arg(t, 2)), 0)); break;
      case GETINDEX:
      case METHOD: {
        int a = A(1), b = A(2), c = rk(arg(t, 3));
        // METHOD also fills the register after its target, which no operand names.
        if (op == METHOD) uses_register(a + 1);
        emit(iABC(op, a, b, c));
        break;
      }
      case SETINDEX: emit(iABC(op, A(1), rk(arg(t, 2)), rk(arg(t, 3)))); break;
      case MAKETABLE: {
        int a = A(1);
        int size = opt(2, 0);
        // The size is stored in the encoded form that table_size_fb gives, while the third operand
        // goes into C unchanged.
        emit(iABC(op, a, table_size_fb(unsigned(size)), opt(3, 0)));
        break;
      }
      case CONCAT: emit(iABC(op, A(1), A(2), A(3))); break;
      case JUMP: {
        const Token& target = arg(t, 1);
        int kind = opt(2, 0);
        emit(iJump(0, kind), Pending::JUMP24, target.text);
        break;
      }
      case EQ:
      case LT:
      // The first operand is the wanted outcome, not a register, so it is read as a plain number.
      case LE: emit(iABC(op, number(arg(t, 1)), rk(arg(t, 2)), rk(arg(t, 3)))); break;
      case TESTCOPY: emit(iABC(op, A(1), A(2), number(arg(t, 3)))); break;
      case CALL:
      case TAILCALL: {
        int a = A(1), b = number(arg(t, 2)), c = opt(3, op == TAILCALL ? 0 : 1);
        // B counts the function as well as its arguments, so CALL r3 3 2 uses r3 to r5. C is one
        // more than the number of results, here one, in r3. A count of 0 leaves the end open and
        // adds no registers.
        if (b > 0) uses_register(a + b - 1);
        if (c > 1) uses_register(a + c - 2);
        emit(iABC(op, a, b, c));
        break;
      }
      case RETURN: {
        int a = A(1), b = opt(2, 1), c = opt(3, 0);
        // B is one more than the number of values: RETURN r4 3 returns r4 and r5, and 4 + 3 - 2
        // gives 5. The default of 1 returns nothing.
        if (b > 1) uses_register(a + b - 2);
        emit(iABC(op, a, b, c));
        break;
      }
      case FORSTEP:
      case FORPREP: {
        int a = A(1);
        uses_register(a + (op == FORSTEP ? 2 : 1));
        emit(iAsBx(op, a, 0), Pending::SBX, arg(t, 2).text);
        break;
      }
      case FORCALL: {
        int a = A(1), c = number(arg(t, 2));
        // Both this and .forin count registers up to a + c + 5; with r0 and one variable that is
        // r6.
        uses_register(a + c + 5);
        emit(iABC(op, a, 0, c));
        break;
      }
      case STORELIST: {
        int a = A(1), batch = number(arg(t, 2)), count = number(arg(t, 3));
        // Batch and count share the Bx field, with count - 1 in the low five bits. Batch 1 with 3
        // values is stored as 1 * 32 + 3 - 1 = 34.
        if (count < 1 || count > 32) fail("STORELIST count must be 1..32");
        uses_register(a + count);
        emit(iABx(op, a, batch * 32 + count - 1));
        break;
      }
      case STORELISTTOP: emit(iABx(op, A(1), number(arg(t, 2)) * 32)); break;
      case CLOSEUPVALUES: emit(iABC(op, A(1), 0, 0)); break;
      case MAKECLOSURE: {
        int a = A(1);
        // The function's index is filled in at .end, because the nested function may be written
        // after this instruction.
        emit(iABx(op, a, 0), Pending::NESTED, arg(t, 2).text);
        // One extra word per captured variable follows the closure: GETUPVALUE for an upvalue of
        // this function, COPY for one of its registers, with the source in B. These words take up
        // instruction slots, so labels count them.
        for (size_t i = 3; i < t.size(); i++) {
          const std::string& d = t[i].text;
          if (!d.empty() && (d[0] == 'u' || d[0] == 'U')) emit(iABC(GETUPVALUE, 0, upvalue(t[i]), 0));
          else emit(iABC(COPY, 0, reg(t[i]), 0));
        }
        break;
      }
      default:
        // Arithmetic and bit operations: A RK RK.
        emit(iABC(op, A(1), rk(arg(t, 2)), rk(arg(t, 3))));
        break;
    }
  }

  void macro(const std::string& m, const std::vector<Token>& t) {
    struct Cond {
      const char* name;
      int op;
      int want;
    };
    // Six jumps come from three comparisons, by asking for the outcome 1 or 0: JGT is LE with 0,
    // and JGE is LT with 0.
    static const Cond conds[] = {{"JEQ", EQ, 1}, {"JNE", EQ, 0}, {"JLT", LT, 1},
                                 {"JGE", LT, 0}, {"JLE", LE, 1}, {"JGT", LE, 0}};
    for (const Cond& c : conds) {
      if (m == c.name) {
        emit(iABC(c.op, c.want, rk(arg(t, 1)), rk(arg(t, 2))));
        if (c.want) uses_register(1);
        emit(iJump(0), Pending::JUMP24, arg(t, 3).text);
        return;
      }
    }
    if (m == "JTRUE" || m == "JFALSE") {
      int r = reg(arg(t, 1));
      // Source and target are the same register, so the test does not disturb another one. The
      // jump must follow directly, as it belongs to the test.
      emit(iABC(TESTCOPY, r, r, m == "JTRUE" ? 1 : 0));
      emit(iJump(0), Pending::JUMP24, arg(t, 2).text);
      return;
    }
    if (m == "GOSUB") {
      // A gosub is a jump with kind 2 in its top bits; RETSUB below is a RETURN with C set to 1.
      emit(iJump(0, 2), Pending::JUMP24, arg(t, 1).text);
      return;
    }
    if (m == "RETSUB") {
      emit(iABC(RETURN, 0, 0, 1));
      return;
    }
    fail("unknown instruction " + m);
  }

  // ---- directives ----
  void directive(const std::string& d, const std::vector<Token>& t) {
    if (d == ".function") return begin_function(t);
    if (d == ".end") return end_function();
    if (d == ".endian") {
      std::string v = arg(t, 1).text;
      if (v == "little") little_ = true;
      else if (v == "big") little_ = false;
      else fail(".endian little or big");
      return;
    }
    if (d == ".line") {
      FunctionState& f = fs();
      f.current_line = number(arg(t, 1));
      f.has_lines = true;
      return;
    }
    if (d == ".const") {
      Constant k;
      // A bare number is accepted here as a value, so .const 5 equals .const #5, whereas as an
      // operand a bare 5 is a raw index.
      if (!constant_token(arg(t, 1), &k)) {
        double v;
        if (!parse_double(arg(t, 1).text, &v)) fail("bad constant");
        k.kind = Constant::NUMBER;
        k.number = v;
      }
      // An explicit constant is always added, so tests control the indices.
      fs().f.constants.push_back(k);
      return;
    }
    if (d == ".local") {
      fs().locals.push_back({arg(t, 1).text, arg(t, 2).text, arg(t, 3).text});
      return;
    }
    if (d == ".upvalname") {
      fs().f.upvalue_names.push_back(arg(t, 1).text);
      return;
    }
    if (d == ".word") {
      // Parsed as a 64-bit value rather than through number(), so that words such as 0xFFFFFFFF
      // fit.
      long long v;
      if (!parse_int(arg(t, 1).text, &v)) fail("bad word");
      emit(uint32_t(v));
      return;
    }
    if (d == ".raw") {
      // The fields are taken as plain numbers and no registers are counted, so a function relying
      // on this may need regs= to state its stack size.
      emit(iABC(number(arg(t, 1)), number(arg(t, 2)), number(arg(t, 3)), number(arg(t, 4))));
      return;
    }
    if (d == ".export") {
      // The names are resolved at .end, and those of the main function alone become applet labels.
      fs().exports.push_back(arg(t, 1).text);
      return;
    }
    if (d == ".for") {
      FunctionState& f = fs();
      int a = reg(arg(t, 1));
      uses_register(a + 2);
      // Braced initialisers are evaluated left to right, so the body label gets the lower number.
      Loop l{false, a, 0, fresh_label("body"), fresh_label("step")};
      // The step is subtracted first because the loop is entered at FORSTEP, which adds it again.
      // With start 1 and step 1 the register holds 0, and the body first sees 1.
      emit(iABC(SUB, a, a, a + 2));
      emit(iJump(0), Pending::JUMP24, l.step);
      define_label(l.body);
      f.loops.push_back(l);
      return;
    }
    if (d == ".next") {
      FunctionState& f = fs();
      // The innermost open loop must be of the matching kind, so loops of both kinds nest
      // properly.
      if (f.loops.empty() || f.loops.back().generic) fail(".next without .for");
      // Copied, not referenced, because pop_back destroys the entry while its labels are still
      // needed.
      Loop l = f.loops.back();
      f.loops.pop_back();
      define_label(l.step);
      emit(iAsBx(FORSTEP, l.reg, 0), Pending::SBX, l.body);
      return;
    }
    if (d == ".forin") {
      FunctionState& f = fs();
      int a = reg(arg(t, 1));
      int c = t.size() > 2 ? number(t[2]) : 1;
      uses_register(a + c + 5);
      Loop l{true, a, c, fresh_label("body"), fresh_label("call")};
      // The loop is entered at the FORCALL, which lies after the body, so the iterator is called
      // before the body first runs.
      emit(iAsBx(FORPREP, a, 0), Pending::SBX, l.step);
      define_label(l.body);
      f.loops.push_back(l);
      return;
    }
    if (d == ".nextin") {
      FunctionState& f = fs();
      if (f.loops.empty() || !f.loops.back().generic) fail(".nextin without .forin");
      Loop l = f.loops.back();
      f.loops.pop_back();
      define_label(l.step);
      // The jump that follows goes back to the body unconditionally, so FORCALL ends the loop by
      // stepping over it. The two must stay together.
      emit(iABC(FORCALL, l.reg, 0, l.count));
      emit(iJump(0), Pending::JUMP24, l.body);
      return;
    }
    if (d == ".include") {
      IncludeRange r{uint32_t(number(arg(t, 1))),
                     uint32_t(number(arg(t, 2))),
                     uint32_t(number(arg(t, 3))),
                     arg(t, 4).text,
                     false,
                     ""};
      // The flag records that a source was given, even an empty one, which decides the chunk's
      // format in the applet writer.
      if (t.size() > 5) {
        r.has_source = true;
        r.source = t[5].text;
      }
      applet_.includes.push_back(r);
      return;
    }
    if (d == ".link") {
      // The contents come from a string token, so \x escapes can supply bytes that cannot be
      // typed.
      applet_.linked.push_back({arg(t, 1).text, arg(t, 2).text});
      return;
    }
    if (d == ".preload") {
      // The preloads that carry no picture: key-downs and legacy buttons.
      PreloadEntry e;
      e.id = uint32_t(number(arg(t, 2)));
      e.line = uint32_t(line_no_);
      const std::string& kind = arg(t, 1).text;
      if (kind == "key") {
        e.type = 6;
        e.name = arg(t, 3).text;
      } else if (kind == "button") {
        e.type = 5;
        for (int i = 3; i <= 6; i++) {
          // Each of the four numbers is cut to 16 bits and stored high byte first; -1 becomes FF
          // FF.
          uint32_t v = uint32_t(number(arg(t, size_t(i)))) & 0xFFFF;
          e.extras.push_back(uint8_t(v >> 8));
          e.extras.push_back(uint8_t(v));
        }
      } else {
        fail(".preload takes key or button");
      }
      applet_.preloads.push_back(e);
      return;
    }
    if (d == ".version") {
      applet_.version_major = number(arg(t, 1));
      applet_.version_minor = number(arg(t, 2));
      return;
    }
    if (d == ".chunk") {
      int id = number(arg(t, 1));
      // The preload list is built from records, never from raw text.
      if (id == 2) fail(".chunk 2 is the preload list: build it with AppletBuilder::preloads");
      std::vector<uint8_t> payload;
      for (size_t i = 2; i < t.size(); i++) {
        // A string is stored with a terminating zero and a number as one byte, so 1 "ab" gives 01
        // 61 62 00.
        if (t[i].kind == Token::STRING) {
          payload.insert(payload.end(), t[i].text.begin(), t[i].text.end());
          payload.push_back(0);
        } else {
          payload.push_back(uint8_t(number(t[i])));
        }
      }
      applet_.raw_chunks.push_back({id, payload});
      return;
    }
    fail("unknown directive " + d);
  }

  void begin_function(const std::vector<Token>& t) {
    auto f = std::make_unique<FunctionState>();
    f->name = arg(t, 1).text;
    // By default 0 marks the main function and 1 a nested one; line= overrides it.
    f->f.linedefined = stack_.empty() ? 0 : 1;
    for (size_t i = 2; i < t.size(); i++) {
      std::string kv = t[i].text;
      size_t eq = kv.find('=');
      // Without an equals sign find returns npos and the whole word is the key, so a bare vararg
      // works and means 1.
      std::string key = kv.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
      long long v = 0;
      auto need_int = [&]() {
        if (!parse_int(value, &v)) fail("bad value for " + key);
        return int(v);
      };
      if (key == "params") f->f.numparams = need_int();
      else if (key == "vararg") f->f.is_vararg = value.empty() ? 1 : need_int();
      else if (key == "regs") {
        f->f.maxstacksize = need_int();
        f->regs_given = true;
      } else if (key == "upvalues") {
        f->f.nups = need_int();
        f->ups_given = true;
      } else if (key == "line") f->f.linedefined = need_int();
      else if (key == "source") {
        // source="name" arrives as two tokens: the key and the string.
        if (value.empty() && i + 1 < t.size() && t[i + 1].kind == Token::STRING) value = t[++i].text;
        f->f.has_source = true;
        f->f.source = value;
      } else fail("unknown function option " + key);
    }
    // The plain pointer has to be taken before the move below empties f.
    FunctionState* raw = f.get();
    if (stack_.empty()) {
      // main_ stays set after its .end, so a second function at the top level is refused too.
      if (main_) fail("only one main function");
      main_ = std::move(f);
    } else {
      stack_.back()->children.push_back(std::move(f));
    }
    stack_.push_back(raw);
  }

  int resolve(FunctionState& f, const std::string& label, int asm_line) {
    auto it = f.labels.find(label);
    if (it == f.labels.end()) {
      long long v;
      if (parse_int(label, &v)) return int(v);  // an absolute instruction index
      // Points the error at the line that used the label instead of the .end being processed.
      line_no_ = asm_line;
      fail("unknown label " + label);
    }
    return it->second;
  }

  // Completes the innermost function. Its children are already closed, since each .end takes the
  // top of the stack, so their finished functions can be copied before the references are patched.
  void end_function() {
    FunctionState& f = fs();
    if (!f.loops.empty()) fail("loop not closed");
    // Nested functions in the order they were written.
    for (auto& c : f.children) {
      f.nested_names.push_back({c->name, int(f.f.nested.size())});
      f.f.nested.push_back(c->f);
    }
    for (size_t pc = 0; pc < f.code.size(); pc++) {
      Pending& p = f.code[pc];
      switch (p.fix) {
        case Pending::NONE: break;
        case Pending::JUMP24: {
          int target = resolve(f, p.label, p.asm_line);
          // The distance counts from the next instruction and is biased by 8388607 to stay
          // positive. A jump from 2 to 5 stores 2 + 8388607 = 8388609. The mask keeps the opcode
          // and the two kind bits.
          p.word = (p.word & 0xC000003Fu) | (uint32_t(target - int(pc) - 1 + 8388607) & 0xFFFFFF) << 6;
          break;
        }
        case Pending::SBX: {
          int target = resolve(f, p.label, p.asm_line);
          // The same scheme with 18 bits and a bias of 131071: from 10 back to 3 the distance is
          // -8, stored as 131063. The mask keeps the opcode and A.
          p.word = (p.word & 0xFF00003Fu) | (uint32_t(target - int(pc) - 1 + 131071) & 0x3FFFF) << 6;
          break;
        }
        case Pending::LABELB: {
          int target = resolve(f, p.label, p.asm_line);
          if (target > 511) fail("label " + p.label + " beyond 511 for LOADSMALL");
          p.word = (p.word & ~(0x1FFu << 15)) | uint32_t(target) << 15;
          break;
        }
        case Pending::NESTED: {
          int index = -1;
          // The search runs to the end, so the last of several functions with the same name is
          // taken. A name not found may still be a plain index.
          for (auto& [name, i] : f.nested_names)
            if (name == p.label) index = i;
          if (index < 0) {
            long long v;
            if (!parse_int(p.label, &v)) {
              line_no_ = p.asm_line;
              fail("unknown function " + p.label);
            }
            index = int(v);
          }
          p.word = (p.word & 0xFF00003Fu) | (uint32_t(index) & 0x3FFFF) << 6;
          break;
        }
      }
      f.f.code.push_back(p.word);
      // Without any .line the table stays empty; otherwise it has one entry per instruction.
      if (f.has_lines) f.f.lines.push_back(p.line);
    }
    for (auto& l : f.locals) {
      int start = resolve(f, l.start, line_no_);
      int end = resolve(f, l.end, line_no_);
      f.f.locals.push_back({l.name, start, end});
    }
    if (!f.ups_given) {
      int n = f.max_up + 1;
      // Names can raise the count but not lower it: with u2 as the highest upvalue and five names,
      // the result is 5.
      if (int(f.f.upvalue_names.size()) > n) n = int(f.f.upvalue_names.size());
      f.f.nups = n;
    }
    if (!f.regs_given) {
      int n = f.max_reg + 1;
      // Parameters need registers even if the code never mentions them, and a vararg function
      // needs one more. With two parameters and r4 as the highest register the size is 5; the
      // result is then held between 2 and 250.
      int need = f.f.numparams + (f.f.is_vararg ? 1 : 0);
      if (n < need) n = need;
      if (n < 2) n = 2;
      if (n > 250) n = 250;
      f.f.maxstacksize = n;
    }
    if (stack_.size() == 1)
      for (const std::string& e : f.exports) applet_.labels.push_back({e, resolve(f, e, line_no_)});
    // The state itself lives on in main_ or in the parent's children, where the parent's own .end
    // picks it up.
    stack_.pop_back();
  }
};

}  // namespace

Result assemble(const std::string& text) {
  Assembler a;
  return a.run(text);
}

// For callers that want just the bytes: a failed assembly becomes an exception with the line
// number in its text, and the applet parts are dropped.
std::vector<uint8_t> assemble_chunk(const std::string& text) {
  Result r = assemble(text);
  if (!r.ok) throw std::runtime_error(r.error);
  return r.chunk;
}

}  // namespace vxasm
