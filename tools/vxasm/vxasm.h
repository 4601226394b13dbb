// vxasm: turns a text assembly into compiled-chunk bytes, and builds applet
// containers around them. It writes every byte with its own code, straight
// from the format, never through the player's chunk writer, so that each
// checks the other. The syntax is described in README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxasm {

// ---- instruction words ----
enum Op : int {
  COPY,
  LOADCONST,
  LOADSMALL,
  CLEAR,
  GETUPVALUE,
  GETGLOBALVAR,
  GETINDEX,
  SETGLOBALVAR,
  SETUPVALUE,
  SETINDEX,
  MAKETABLE,
  ADD,
  SUB,
  MUL,
  DIV,
  DIVINT,
  MOD,
  LSH,
  RSH,
  OR,
  AND,
  XOR,
  POW,
  UNM,
  LOGNOT,
  BITNOT,
  CONCAT,
  JUMP,
  EQ,
  LT,
  LE,
  TESTCOPY,
  CALL,
  TAILCALL,
  RETURN,
  FORSTEP,
  FORCALL,
  FORPREP,
  STORELIST,
  STORELISTTOP,
  CLOSEUPVALUES,
  MAKECLOSURE,
  METHOD,
  NUM_OPS
};
constexpr int RK_CONSTANT = 250;  // RK operands from here name constants

inline uint32_t iABC(int op, int a, int b, int c) {
  return uint32_t(op & 0x3F) | uint32_t(c & 0x1FF) << 6 | uint32_t(b & 0x1FF) << 15 | uint32_t(a & 0xFF) << 24;
}
inline uint32_t iABx(int op, int a, int bx) {
  return uint32_t(op & 0x3F) | uint32_t(bx & 0x3FFFF) << 6 | uint32_t(a & 0xFF) << 24;
}
inline uint32_t iAsBx(int op, int a, int sbx) { return iABx(op, a, sbx + 131071); }
// kind: 0 plain, 2 (bit 31 alone) gosub; 1 and 3 are plain jumps too.
inline uint32_t iJump(int offset, int kind = 0) {
  return uint32_t(JUMP) | (uint32_t(offset + 8388607) & 0xFFFFFF) << 6 | uint32_t(kind & 3) << 30;
}
// The 8-bit floating size of MAKETABLE's B field (eeeeexxx).
int table_size_fb(unsigned size);

// ---- a function record as the chunk format holds it ----
struct Constant {
  enum Kind { NIL = 0, NUMBER = 3, STRING = 4 } kind = NIL;
  double number = 0;
  std::string text;
  bool operator==(const Constant& o) const { return kind == o.kind && number == o.number && text == o.text; }
};

struct LocalVar {
  std::string name;
  int startpc = 0;
  int endpc = 0;
};

struct Function {
  bool has_source = false;  // false: written as absent
  std::string source;
  int linedefined = 0;
  int nups = 0;
  int numparams = 0;
  int is_vararg = 0;
  int maxstacksize = 0;
  std::vector<int> lines;  // empty, or one per instruction
  std::vector<LocalVar> locals;
  std::vector<std::string> upvalue_names;  // empty, or nups names
  std::vector<Constant> constants;
  std::vector<Function> nested;
  std::vector<uint32_t> code;
};

// Writes a chunk: header (byte order 0 big-endian, 1 little-endian) and the
// main function record.
std::vector<uint8_t> write_chunk(const Function& main, bool little_endian = false);

// ---- the text assembler ----
struct Label {
  std::string name;
  int pc;  // instruction index in the main function
};
struct IncludeRange {
  uint32_t first, last, base;
  std::string file;
  bool has_source = false;  // chunk 27 when set, else chunk 8
  std::string source;
};
struct LinkedFile {
  std::string name;
  std::string data;
};

struct PreloadEntry {
  int type = 0;
  uint32_t id = 0;
  std::string name;  // stored as bytes inside the container; empty = no name
  uint32_t transparency = 0xFFFFFFFFu;
  uint32_t loadalpha = 0;
  uint32_t line = 0;
  std::vector<uint8_t> extras;  // the type's extra fields, already encoded
};

// What a text may say about the applet around its chunk.
struct AppletParts {
  std::vector<Label> labels;  // .export
  std::vector<IncludeRange> includes;
  std::vector<LinkedFile> linked;
  int version_major = -1, version_minor = -1;
  std::vector<std::pair<int, std::vector<uint8_t>>> raw_chunks;  // .chunk, in order
  std::vector<PreloadEntry> preloads;                            // .preload, in order
};

struct Result {
  bool ok = false;
  std::string error;  // "line N: message"
  Function main;
  bool little_endian = false;
  AppletParts applet;
  std::vector<uint8_t> chunk;  // the compiled chunk
};

Result assemble(const std::string& text);
// The chunk of a text; throws std::runtime_error with the message on errors.
std::vector<uint8_t> assemble_chunk(const std::string& text);

// ---- the applet container ----

class AppletBuilder {
 public:
  // Chunks are written in the order they are added; the compiled chunk (id 1)
  // always comes last.
  AppletBuilder& version(int major, int minor);
  AppletBuilder& labels(const std::vector<Label>& labels);
  AppletBuilder& includes(const std::vector<IncludeRange>& ranges);
  AppletBuilder& linked_files(const std::vector<LinkedFile>& files);
  AppletBuilder& preloads(const std::vector<PreloadEntry>& entries);
  AppletBuilder& display_size(int width, int height);
  AppletBuilder& display_title(const std::string& title);
  AppletBuilder& raw_chunk(int id, const std::vector<uint8_t>& payload);
  AppletBuilder& bytecode(const std::vector<uint8_t>& chunk);
  // Adds the labels, includes, linked files, version and raw chunks of an
  // assembled text, and its chunk.
  AppletBuilder& from(const Result& assembled);
  // 'VXA\0' and the chunks; compressed: 'VXZ\0', the unpacked size and zlib data.
  std::vector<uint8_t> build(bool compressed = false) const;

 private:
  struct Piece {
    int id;
    std::vector<uint8_t> payload;
    std::vector<PreloadEntry> preloads;  // id 2: names placed at the container's end
  };
  std::vector<Piece> pieces_;
  std::vector<uint8_t> bytecode_;
  bool has_bytecode_ = false;
};

}  // namespace vxasm
