// The applet container around a compiled chunk: typed chunks with big-endian
// integers and zero-terminated strings, the compiled chunk last.
#include <zlib.h>

#include <stdexcept>

#include "vxasm.h"

namespace vxasm {

namespace {

// Gathers the parts of an applet as pieces in the order of the calls and turns them into bytes in
// build(). Most methods encode their payload at once through the small append helpers; preloads
// stay as records because their name offsets depend on the final layout. from() feeds a whole
// assembler result through the same methods. build() can wrap the finished image in a
// zlib-compressed container.
void u8(std::vector<uint8_t>& b, int v) { b.push_back(uint8_t(v)); }
void u16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
void cstring(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// Overwrites four bytes that must already exist at this position; build() uses it to fill in
// placeholders.
void put_u32_at(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
}

}  // namespace

AppletBuilder& AppletBuilder::version(int major, int minor) {
  Piece p{10, {}, {}};
  u8(p.payload, major);
  u8(p.payload, minor);
  pieces_.push_back(p);
  return *this;
}

AppletBuilder& AppletBuilder::labels(const std::vector<Label>& labels) {
  Piece p{9, {}, {}};
  u32(p.payload, uint32_t(labels.size()));
  for (const Label& l : labels) {
    u32(p.payload, uint32_t(l.pc));
    cstring(p.payload, l.name);
  }
  pieces_.push_back(p);
  return *this;
}

AppletBuilder& AppletBuilder::includes(const std::vector<IncludeRange>& ranges) {
  // One range with a source switches the whole chunk to id 27. Each record then carries a source
  // string, empty where a range has none, so that all records in a chunk have the same shape.
  bool with_source = false;
  for (const IncludeRange& r : ranges) with_source = with_source || r.has_source;
  Piece p{with_source ? 27 : 8, {}, {}};
  u32(p.payload, uint32_t(ranges.size()));
  for (const IncludeRange& r : ranges) {
    u32(p.payload, r.first);
    u32(p.payload, r.last);
    u32(p.payload, r.base);
    cstring(p.payload, r.file);
    if (with_source) cstring(p.payload, r.source);
  }
  pieces_.push_back(p);
  return *this;
}

AppletBuilder& AppletBuilder::linked_files(const std::vector<LinkedFile>& files) {
  Piece p{26, {}, {}};
  u32(p.payload, uint32_t(files.size()));
  u32(p.payload, 0);
  for (const LinkedFile& f : files) {
    cstring(p.payload, f.name);
    u32(p.payload, uint32_t(f.data.size()));
    p.payload.insert(p.payload.end(), f.data.begin(), f.data.end());
  }
  pieces_.push_back(p);
  return *this;
}

AppletBuilder& AppletBuilder::preloads(const std::vector<PreloadEntry>& entries) {
  // The payload stays empty; build() writes these entries itself when it meets id 2.
  pieces_.push_back({2, {}, entries});
  return *this;
}

AppletBuilder& AppletBuilder::display_size(int width, int height) {
  Piece p{3, {}, {}};
  u16(p.payload, uint32_t(width));
  u16(p.payload, uint32_t(height));
  pieces_.push_back(p);
  return *this;
}

AppletBuilder& AppletBuilder::display_title(const std::string& title) {
  Piece p{4, {}, {}};
  // The title is stored with a 16-bit length in front and no terminator, unlike the names written
  // by cstring().
  u16(p.payload, uint32_t(title.size()));
  p.payload.insert(p.payload.end(), title.begin(), title.end());
  pieces_.push_back(p);
  return *this;
}

AppletBuilder& AppletBuilder::raw_chunk(int id, const std::vector<uint8_t>& payload) {
  pieces_.push_back({id, payload, {}});
  return *this;
}

AppletBuilder& AppletBuilder::bytecode(const std::vector<uint8_t>& chunk) {
  // Kept outside pieces_, so it can be set at any time and still follows the other chunks. A
  // second call replaces the first.
  bytecode_ = chunk;
  has_bytecode_ = true;
  return *this;
}

AppletBuilder& AppletBuilder::from(const Result& r) {
  // A negative major version means that none was given, and empty lists add no chunk at all.
  if (r.applet.version_major >= 0) version(r.applet.version_major, r.applet.version_minor);
  if (!r.applet.includes.empty()) includes(r.applet.includes);
  if (!r.applet.labels.empty()) labels(r.applet.labels);
  if (!r.applet.linked.empty()) linked_files(r.applet.linked);
  if (!r.applet.preloads.empty()) preloads(r.applet.preloads);
  for (const auto& [id, payload] : r.applet.raw_chunks) raw_chunk(id, payload);
  return bytecode(r.chunk);
}

std::vector<uint8_t> AppletBuilder::build(bool compressed) const {
  std::vector<uint8_t> out = {'V', 'X', 'A', 0};
  // Preload names are stored after the compiled chunk; their offsets are
  // patched in once the end of the chunks is known.
  struct NameFix {
    // Position in the output of the 32-bit placeholder for the name's offset.
    size_t at;
    std::string name;
  };
  std::vector<NameFix> fixes;
  for (const Piece& p : pieces_) {
    u8(out, p.id);
    if (p.id == 2) {
      u32(out, uint32_t(p.preloads.size()));
      for (const PreloadEntry& e : p.preloads) {
        u8(out, e.type);
        u32(out, e.id);
        // The position must be taken before the placeholder is written, or the patch would land on
        // the length that follows it.
        fixes.push_back({out.size(), e.name});
        u32(out, 0);
        // The length counts the terminator, so "ab" gives 3. An empty name keeps both length and
        // offset at 0.
        u32(out, e.name.empty() ? 0 : uint32_t(e.name.size() + 1));
        u32(out, 0);
        u32(out, 0);
        u32(out, e.transparency);
        u32(out, e.loadalpha);
        u32(out, e.line);
        out.insert(out.end(), e.extras.begin(), e.extras.end());
      }
    } else {
      out.insert(out.end(), p.payload.begin(), p.payload.end());
    }
  }
  if (has_bytecode_) {
    u8(out, 1);
    u32(out, uint32_t(bytecode_.size()));
    out.insert(out.end(), bytecode_.begin(), bytecode_.end());
  }
  // Offsets count from the start of the image, its four magic bytes included. This has to run
  // after the last chunk is appended, since each name goes at the current end.
  for (const NameFix& f : fixes) {
    if (f.name.empty()) continue;
    put_u32_at(out, f.at, uint32_t(out.size()));
    cstring(out, f.name);
  }
  if (!compressed) return out;
  // compressBound gives the worst case for the buffer; compress then lowers packed_size to the
  // real length, and just that part is copied below.
  uLongf packed_size = compressBound(uLong(out.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress(packed.data(), &packed_size, out.data(), uLong(out.size())) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  std::vector<uint8_t> z = {'V', 'X', 'Z', 0};
  // This is the size of the complete uncompressed image, with its own magic, which a reader needs
  // to size its buffer before unpacking.
  u32(z, uint32_t(out.size()));
  z.insert(z.end(), packed.begin(), packed.begin() + long(packed_size));
  return z;
}

}  // namespace vxasm
