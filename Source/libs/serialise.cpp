// Tables and functions in files. Every byte goes through the file handle,
// with its position and length rules; every length read from a file is
// checked against the bytes left before anything is allocated for it.
#include "libs/serialise.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/stream.h"
#include "libs/file_handle.h"
#include "vm/services.h"
#include "vm/vm.h"

namespace {

constexpr char kTableMagic[4] = {'V', 'X', 'T', '0'};
constexpr char kFunctionMagic[4] = {'V', 'X', 'F', '0'};
constexpr size_t kTextBufferStep = 65536;
constexpr int kBase64LineLength = 72;

// TAG_END may stand only where a key is expected. Numbers and strings serve as keys and values,
// tables and functions as values only.
enum Tag : uint8_t { TAG_END = 0, TAG_NUMBER = 2, TAG_STRING = 3, TAG_TABLE = 4, TAG_FUNCTION = 5 };

// Negative when the position lies past the length, so callers must allow for values below 0.
int64_t bytes_left(const vxFileHandle* f) { return f->length - f->position; }

vxErrorCode put(vxFileHandle* f, const void* data, size_t n) {
  return file_write_bytes(f, data, n) == n ? 0 : ERR_WRITE_SHORT;
}

vxErrorCode put_byte(vxFileHandle* f, uint8_t b) { return put(f, &b, 1); }

vxErrorCode put_u32(vxFileHandle* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return put(f, b, 4);
}

// The shifts run from 56 down to 0, which puts the high byte first whatever the byte order of the
// machine: 1.0 is stored as 3F F0 and six zero bytes.
vxErrorCode put_double(vxFileHandle* f, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (56 - 8 * i));
  return put(f, b, 8);
}

// n bytes that must lie within the handle's length.
vxErrorCode get(vxFileHandle* f, void* buffer, size_t n) {
  // A negative remainder becomes a huge number in the unsigned comparison and would pass it, hence
  // the second test.
  if (uint64_t(bytes_left(f)) < n || bytes_left(f) < 0) return ERR_READ_BEYOND_END;
  // Tags, lengths and numbers are a few bytes each: taken from the buffer
  // without the stream's general read.
  if (const uint8_t* bytes = file_take_buffered(f, n)) {
    std::memcpy(buffer, bytes, n);
    return 0;
  }
  return file_read_bytes(f, buffer, n) == n ? 0 : ERR_READ_SHORT;
}

vxErrorCode get_u32(vxFileHandle* f, uint32_t* out) {
  uint8_t b[4];
  if (vxErrorCode rc = get(f, b, 4)) return rc;
  *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return 0;
}

// Rebuilds the bits high byte first, mirroring put_double; *out is left alone when the read fails.
vxErrorCode get_double(vxFileHandle* f, double* out) {
  uint8_t b[8];
  if (vxErrorCode rc = get(f, b, 8)) return rc;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
  std::memcpy(out, &bits, 8);
  return 0;
}

// ---------------------------------------------------------------------------
// Function bodies
// ---------------------------------------------------------------------------

struct BodyWriter {
  vxFileHandle* file;            // binary form: straight to the file
  std::vector<uint8_t>* memory;  // text form: gathered first, then encoded
  // Counts the raw bytes of the body. In the text form write_function_body replaces this count
  // with the length of the Base64 text.
  size_t total;
  // The first failure stays here, so write_function_body can still report it after the dump has
  // returned.
  vxErrorCode failure;
};

// Receives the body piece by piece from vm_dump_function, with the BodyWriter as its state. It
// returns nonzero on failure, and once failure is set further pieces are refused.
int function_body_writer(vxVMState*, const void* data, size_t size, void* state) {
  auto* w = static_cast<BodyWriter*>(state);
  if (w->failure) return 1;
  if (w->memory) {
    // Caught here so that no exception travels through the virtual machine's dump code; it becomes
    // an error code instead.
    try {
      // The buffer grows in steps of 64 KB.
      if (w->memory->capacity() - w->memory->size() < size)
        w->memory->reserve(w->memory->size() + size + kTextBufferStep);
      const auto* p = static_cast<const uint8_t*>(data);
      w->memory->insert(w->memory->end(), p, p + size);
    } catch (const std::bad_alloc&) {
      w->failure = ERR_OUT_OF_MEMORY;
      return 1;
    }
    w->total += size;
    return 0;
  }
  size_t put_count = file_write_bytes(w->file, data, size);
  w->total += put_count;
  if (put_count != size) {
    w->failure = ERR_WRITE_SHORT;
    return 1;
  }
  return 0;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 text with a LF after every 72 characters (none after the last).
std::string encode_base64(const std::vector<uint8_t>& data) {
  std::string out;
  size_t n = data.size();
  // 54 bytes fill one line of 72 characters, which gives the allowance for line feeds. 100 bytes
  // reserve 136 + 1 + 1 = 138 characters, and the text takes 137.
  out.reserve((n + 2) / 3 * 4 + n / 54 + 1);
  int column = 0;
  auto emit = [&](char c) {
    // The line feed is written when a 73rd character arrives, not after the 72nd, so 54 bytes give
    // one full line without a line feed behind it.
    if (column == kBase64LineLength) {
      out += '\n';
      column = 0;
    }
    out += c;
    ++column;
  };
  for (size_t i = 0; i < n; i += 3) {
    // Three bytes form 24 bits that are cut into four 6-bit indexes; absent bytes count as 0 and
    // show as '='. The single byte 0x4D gives the indexes 19 and 16, thus "TQ==".
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < n) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    emit(kBase64[v >> 18 & 63]);
    emit(kBase64[v >> 12 & 63]);
    emit(i + 1 < n ? kBase64[v >> 6 & 63] : '=');
    emit(i + 2 < n ? kBase64[v & 63] : '=');
  }
  return out;
}

int base64_value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding gets a valid value so that it passes the check for foreign characters; decode_base64
  // recognises it by the character itself.
  if (c == '=') return 0;
  return -1;
}

// Bytes below '!' are skipped wherever they stand; a group that keeps fewer
// than three bytes ('=' padding) ends the data.
vxErrorCode decode_base64(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  // The characters are kept beside their values because '=' and 'A' both have the value 0.
  uint8_t group[4];
  int values[4];
  int have = 0;
  for (unsigned char c : text) {
    if (c < '!') continue;
    int v = base64_value(c);
    if (v < 0) return ERR_INVALID_BASE64;
    group[have] = c;
    values[have] = v;
    if (++have < 4) continue;
    have = 0;
    // For "TQ==" the values 19 and 16 give 19 * 4 + 1 = 77, which is 0x4D. The third character is
    // '=', so decoding ends there and later text is not looked at.
    out->push_back(uint8_t(values[0] << 2 | values[1] >> 4));
    if (group[2] == '=') return 0;
    out->push_back(uint8_t(values[1] << 4 | values[2] >> 2));
    if (group[3] == '=') return 0;
    out->push_back(uint8_t(values[2] << 6 | values[3]));
  }
  // One to three characters left over are an incomplete group and an error; text that ends on a
  // group boundary is accepted without padding.
  return have ? ERR_INVALID_BASE64 : 0;
}

// Hands a whole buffer to the loader as a single piece. It does not own the bytes, which must
// outlive the vm_load call.
struct MemoryChunk {
  const uint8_t* data;
  size_t size;
  bool done;
};

const char* read_memory_chunk(vxVMState*, void* data, size_t* size) {
  auto* m = static_cast<MemoryChunk*>(data);
  // The loader asks until it gets nothing: the first call delivers the buffer, the next one
  // reports size 0 as the end.
  if (m->done) {
    *size = 0;
    return nullptr;
  }
  m->done = true;
  *size = m->size;
  return reinterpret_cast<const char*>(m->data);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

struct TableWriter {
  vxVMState* L;
  vxFileHandle* file;
  // Holds the chain of enclosing tables, not every table seen. A table that is reachable twice
  // side by side is therefore written twice, and only a real cycle is refused. Its size is also
  // the nesting depth.
  std::vector<const void*> path;  // the tables being written, outermost first
};

// The length goes in front of the bytes, so a string may contain zero bytes.
vxErrorCode put_string(vxFileHandle* f, vxVMState* L, int index) {
  size_t n = vm_string_length(L, index);
  if (vxErrorCode rc = put_byte(f, TAG_STRING)) return rc;
  if (vxErrorCode rc = put_u32(f, uint32_t(n))) return rc;
  return put(f, vm_to_string(L, index), n);
}

// Writes the key and value pairs of one table and calls itself for nested ones. On an error it
// returns with the stack and path as they are; write_table_entries restores the stack and discards
// the path.
vxErrorCode write_entries(TableWriter& w, int index) {
  vxVMState* L = w.L;
  const void* self = vm_to_pointer(L, index);
  for (const void* outer : w.path)
    if (outer == self) return ERR_WRONG_USAGE;  // the table contains itself
  // Tested before the push: with 199 tables on the path the 200th level still passes, with 200 the
  // next one fails. The stack check is repeated at every level because the outer keys and values
  // stay on the stack during the recursion.
  if (int(w.path.size()) >= VX_TABLE_DEPTH_MAX || !vm_check_stack(L, 3)) return ERR_STACK_OVERFLOW;
  w.path.push_back(self);
  vxFileHandle* f = w.file;
  vm_push_nil(L);
  while (vm_next(L, index)) {
    // Counted from the bottom of the stack, so both indexes stay valid while a nested table pushes
    // its own entries, and value can be passed on as the absolute index that the recursion needs.
    int key = vm_get_top(L) - 1, value = key + 1;
    int kt = vm_type(L, key), vt = vm_type(L, value);
    // Comes before the test of the value, so a key of another type is an error even if its value
    // would be left out.
    if (kt != VM_TNUMBER && kt != VM_TSTRING) return ERR_WRONG_USAGE;
    if (vt == VM_TBOOLEAN || vt == VM_TTHREAD) {
      // Skipped before the key is written, since a key in the file must be followed by a value.
      // The key stays on the stack for vm_next.
      vm_pop(L, 1);
      continue;
    }
    vxErrorCode rc;
    if (kt == VM_TNUMBER) {
      if ((rc = put_byte(f, TAG_NUMBER)) || (rc = put_double(f, vm_to_number(L, key)))) return rc;
    } else if ((rc = put_string(f, L, key))) {
      return rc;
    }
    switch (vt) {
      case VM_TNUMBER:
        if ((rc = put_byte(f, TAG_NUMBER)) || (rc = put_double(f, vm_to_number(L, value)))) return rc;
        break;
      case VM_TLIGHTUSERDATA:
      case VM_TUSERDATA:
        // Handles mean nothing in another run: they are stored as 0.
        if ((rc = put_byte(f, TAG_NUMBER)) || (rc = put_double(f, 0.0))) return rc;
        break;
      case VM_TSTRING:
        if ((rc = put_string(f, L, value))) return rc;
        break;
      case VM_TTABLE:
        // A nested table has no magic of its own: the tag is followed directly by its entries and
        // their TAG_END.
        if ((rc = put_byte(f, TAG_TABLE)) || (rc = write_entries(w, value))) return rc;
        break;
      case VM_TFUNCTION:
        // Always the binary form: it is the one a table file is read with.
        if ((rc = put_byte(f, TAG_FUNCTION)) || (rc = write_function_body(L, f, value, 0))) return rc;
        break;
      default: break;
    }
    // Removes the value alone; vm_next continues from the key below it.
    vm_pop(L, 1);
  }
  // The table is no longer an enclosing one, so it may appear again in a sibling entry.
  w.path.pop_back();
  return put_byte(f, TAG_END);
}

struct TableReader {
  vxVMState* L;
  vxFileHandle* file;
  // Nested tables share these two buffers. That works because a string has been pushed on the
  // stack before the next one is read.
  std::string key, value;  // reused for every string
  int depth;
};

// Expects the tag to be consumed already. as_key matters for NaN only, which is allowed as a
// value.
vxErrorCode read_number_item(vxFileHandle* f, vxVMState* L, bool as_key) {
  double d = 0;
  if (vxErrorCode rc = get_double(f, &d)) return rc;
  // No writer makes a NaN key, and no table can hold one.
  if (as_key && std::isnan(d)) return ERR_WRONG_USAGE;
  vm_push_number(L, d);
  return 0;
}

// A counted string of a table pushed as a string: made straight from the
// stream's buffer when it lies there whole (any collection, whose
// finalizers could use the file, runs before the bytes are fetched),
// else through scratch.
vxErrorCode push_string_item(vxFileHandle* f, vxVMState* L, std::string* scratch) {
  uint32_t n = 0;
  if (vxErrorCode rc = get_u32(f, &n)) return rc;
  if (int64_t(n) > bytes_left(f)) return ERR_READ_BEYOND_END;
  vm_gc_check(L);
  if (const uint8_t* bytes = file_take_buffered(f, n)) {
    vm_push_lstring_nogc(L, reinterpret_cast<const char*>(bytes), n);
    return 0;
  }
  try {
    scratch->resize(n);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  if (vxErrorCode rc = get(f, scratch->data(), n)) return rc;
  vm_push_lstring_nogc(L, scratch->data(), n);
  return 0;
}

// On success exactly the new table is left on the stack, which is how a nested call delivers its
// value. On an error half-read items stay there, and read_table_entries removes them.
vxErrorCode read_entries(TableReader& r) {
  vxVMState* L = r.L;
  vxFileHandle* f = r.file;
  // The three slots are for the table, one key and one value. The depth limit matches the
  // writer's, and it also keeps nested data in a file from driving the recursion without bound.
  if (r.depth >= VX_TABLE_DEPTH_MAX || !vm_check_stack(L, 3)) return ERR_STACK_OVERFLOW;
  ++r.depth;
  vm_new_table(L);
  int table = vm_get_top(L);
  for (;;) {
    if (bytes_left(f) <= 0) return ERR_READ_BEYOND_END;
    uint8_t tag;
    if (vxErrorCode rc = get(f, &tag, 1)) return rc;
    vxErrorCode rc = 0;
    switch (tag) {
      // The end mark is accepted in the place of a key only. After a key the same byte falls into
      // the default case of the second switch.
      case TAG_END: --r.depth; return 0;
      case TAG_NUMBER: rc = read_number_item(f, L, true); break;
      case TAG_STRING: rc = push_string_item(f, L, &r.key); break;
      default: return ERR_NO_TABLE_AT_OFFSET;
    }
    if (rc) return rc;
    if (bytes_left(f) <= 0) return ERR_READ_BEYOND_END;
    if ((rc = get(f, &tag, 1))) return rc;
    switch (tag) {
      case TAG_NUMBER: rc = read_number_item(f, L, false); break;
      case TAG_STRING: rc = push_string_item(f, L, &r.value); break;
      case TAG_TABLE: rc = read_entries(r); break;
      case TAG_FUNCTION: rc = read_function_body(L, f, 0); break;
      default: return ERR_NO_TABLE_AT_OFFSET;
    }
    if (rc) return rc;
    // Takes the value and the key off the stack, so the table is on top again for the next entry
    // and stack use does not grow with the number of entries.
    vm_raw_set(L, table);
    if (bytes_left(f) <= 0) return ERR_READ_BEYOND_END;
  }
}

// The access mode is tested first, so a write-only handle gets its own error and not one about the
// file's length.
vxErrorCode read_magic(vxFileHandle* f, char magic[4]) {
  if (f->access == FILE_ACCESS_WRITE) return ERR_FILE_WRITE_ONLY;
  if (bytes_left(f) < 4) return ERR_READ_BEYOND_END;
  return get(f, magic, 4);
}

}  // namespace

// The length stands before the body but is known only after it, so a zero field is written first
// and filled in at the end. The handle must therefore be able to seek back. The text form gathers
// the whole body in memory, because the encoder needs it in one piece.
vxErrorCode write_function_body(vxVMState* L, vxFileHandle* file, int index, int text_flag) {
  std::vector<uint8_t> memory;
  BodyWriter w{file, text_flag ? &memory : nullptr, 0, 0};
  if (text_flag) {
    try {
      memory.reserve(kTextBufferStep);
    } catch (const std::bad_alloc&) {
      return ERR_OUT_OF_MEMORY;
    }
  }
  int64_t length_at = file->position;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  if (vxErrorCode rc = put(file, zeros, 4)) return rc;
  // The text form's length field is eight hexadecimal digits wide, so it needs four more bytes
  // than the binary one.
  if (text_flag)
    if (vxErrorCode rc = put(file, zeros, 4)) return rc;
  if (vxErrorCode rc = vm_dump_function(L, index, function_body_writer, &w)) return rc;
  // A body that could not be written whole is no success; its length field
  // stays zero.
  if (w.failure) return w.failure;
  size_t n = w.total;
  if (text_flag) {
    std::string text = encode_base64(memory);
    if (vxErrorCode rc = put(file, text.data(), text.size())) return rc;
    // The length counts the encoded text with its line feeds, as this is what read_function_body
    // fetches. A body of 100 bytes gives 137 characters and the digits "00000089".
    n = text.size();
  }
  // The handle keeps a position of its own beside the stream's, so both have to move together,
  // here and on the way back. The value stream_seek returns is used as the end of the body to go
  // back to.
  file->position = length_at;
  int64_t end = stream_seek(file->stream, length_at, SEEK_FROM_START);
  vxErrorCode rc;
  if (text_flag) {
    char digits[16];
    // The precision pads with zeros to eight digits; the terminating zero byte is not written to
    // the file.
    std::snprintf(digits, sizeof digits, "%.8lx", static_cast<unsigned long>(n));
    rc = put(file, digits, 8);
  } else {
    rc = put_u32(file, uint32_t(n));
  }
  // Done even if writing the length failed, so the handle stands behind the body in either case;
  // rc still reports the failure.
  file->position = end;
  stream_seek(file->stream, end, SEEK_FROM_START);
  return rc;
}

// Reads the length in the form chosen by text_flag, then the body, and passes it to the loader,
// whose result is returned.
vxErrorCode read_function_body(vxVMState* L, vxFileHandle* file, int text_flag) {
  uint32_t n = 0;
  if (text_flag) {
    char digits[8];
    if (vxErrorCode rc = get(file, digits, 8)) return rc;
    for (char c : digits) {
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      // The first character that is no hexadecimal digit ends the number, and the digits before it
      // count: "0000008x" gives 8. Eight digits fill the 32 bits of n exactly.
      if (v < 0) break;
      n = n << 4 | uint32_t(v);
    }
  } else if (vxErrorCode rc = get_u32(file, &n)) {
    return rc;
  }
  // A length field that was never filled in reads as 0 in both forms, since a zero byte is no
  // hexadecimal digit. Such a body is refused here and does not reach the loader.
  if (n == 0) return ERR_OUT_OF_MEMORY;
  // The length is checked against the file before memory is taken for it.
  if (int64_t(n) > bytes_left(file)) return ERR_READ_BEYOND_END;
  std::vector<uint8_t> data;
  std::string text;
  try {
    if (text_flag) text.resize(n);
    else data.resize(n);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  if (vxErrorCode rc = get(file, text_flag ? static_cast<void*>(text.data()) : data.data(), n)) return rc;
  if (text_flag) {
    // Binary bodies were read into data directly; text is decoded into it, so the loader gets the
    // same bytes for both forms.
    if (vxErrorCode rc = decode_base64(text, &data)) return rc;
  }
  MemoryChunk chunk{data.data(), data.size(), false};
  return vm_load(L, read_memory_chunk, &chunk, nullptr);
}

// Resets the stack after success and failure alike, because write_entries leaves keys and values
// behind when it stops early.
vxErrorCode write_table_entries(vxVMState* L, int index, vxFileHandle* file) {
  TableWriter w{L, file, {}};
  int top = vm_get_top(L);
  vxErrorCode rc = write_entries(w, index);
  vm_set_top(L, top);
  return rc;
}

vxErrorCode read_table_entries(vxVMState* L, vxFileHandle* file) {
  TableReader r{L, file, {}, {}, 0};
  int top = vm_get_top(L);
  vxErrorCode rc = read_entries(r);
  // Only a failure resets the stack: after success the finished table has to stay on top for the
  // caller.
  if (rc) vm_set_top(L, top);
  return rc;
}

vxErrorCode write_table_file(vxVMState* L, vxFileHandle* file, int index) {
  // Refused before the magic is written, so a read-only handle is not touched.
  if (file->access == FILE_ACCESS_READ) return ERR_FILE_READ_ONLY;
  if (vxErrorCode rc = put(file, kTableMagic, 4)) return rc;
  return write_table_entries(L, index, file);
}

vxErrorCode read_table_file(vxVMState* L, vxFileHandle* file) {
  char magic[4];
  if (vxErrorCode rc = read_magic(file, magic)) return rc;
  if (std::memcmp(magic, kTableMagic, 4) != 0) return ERR_NO_TABLE_AT_OFFSET;
  return read_table_entries(L, file);
}

vxErrorCode write_function_file(vxVMState* L, vxFileHandle* file, int index, int text_flag) {
  if (file->access == FILE_ACCESS_READ) return ERR_FILE_READ_ONLY;
  char magic[4];
  std::memcpy(magic, kFunctionMagic, 4);
  // The last character of the magic selects the form: '0' becomes '1' for text, whatever nonzero
  // value text_flag has.
  magic[3] = char(magic[3] + (text_flag ? 1 : 0));
  if (vxErrorCode rc = put(file, magic, 4)) return rc;
  return write_function_body(L, file, index, text_flag);
}

vxErrorCode read_function_file(vxVMState* L, vxFileHandle* file) {
  char magic[4];
  if (vxErrorCode rc = read_magic(file, magic)) return rc;
  // Three characters identify a function; the fourth is checked separately because it tells
  // read_function_body which form follows.
  if (std::memcmp(magic, kFunctionMagic, 3) != 0 || (magic[3] != '0' && magic[3] != '1'))
    return ERR_NO_FUNCTION_AT_OFFSET;
  return read_function_body(L, file, magic[3] == '1');
}
