// Amiga bitmap fonts: reading contents files and hunk font files, measuring
// and drawing text with them.
#include "gfx/font_bitmap.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "core/mem.h"
#include "core/stream.h"
#include "gfx/bitmap.h"

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
constexpr size_t kChunkPrefixLength = sizeof(kChunkPrefix) - 1;
constexpr uint16_t kContentsId = 0x0F00;
constexpr uint16_t kContentsIdTagged = 0x0F02;
constexpr uint16_t kDiskFontId = 0x0F80;
constexpr int kEntryNameBytes = 256;
// Every pointer inside the font file counts from the hunk start.
constexpr uint64_t kHunkStart = 32;
// Larger files are no fonts; refusing them keeps a damaged size field from
// making us read or allocate without bound.
constexpr int64_t kMaxFontFile = 64 << 20;
// Glyph rows larger than this (y size * modulo bytes) are refused: real fonts
// stay far below, and a colour font turns every byte into eight 32-bit pixels.
constexpr uint64_t kMaxGlyphRowBytes = 1 << 20;
// The colour index 0 of colour fonts becomes this key, which no expanded
// 0x0RGB colour can equal (0xE6 and 0xD2 are not multiples of 0x11).
constexpr int32_t kColourFontKey = 0xEEE6D2;

bool ends_with_font(const std::string& s) {
  return s.size() >= 5 && strcasecmp(s.c_str() + s.size() - 5, ".font") == 0;
}

bool is_chunk_name(const char* s) { return std::strncmp(s, kChunkPrefix, kChunkPrefixLength) == 0; }

struct StreamCloser {
  void operator()(vxStream* s) const { stream_close(s); }
};
using StreamPtr = std::unique_ptr<vxStream, StreamCloser>;

struct MemFree {
  void operator()(void* p) const { mem_free(p); }
};

// A font file in memory; every read is checked against its end.
class FontBytes {
 public:
  explicit FontBytes(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  bool has(uint64_t offset, uint64_t count) const { return offset <= b_.size() && count <= b_.size() - offset; }
  uint8_t u8(uint64_t off) const { return b_[off]; }
  uint16_t u16(uint64_t off) const { return peek_u16_be(&b_[off]); }
  uint32_t u32(uint64_t off) const { return peek_u32_be(&b_[off]); }
  const uint8_t* at(uint64_t off) const { return b_.data() + off; }
  // The file offset of a pointer inside the hunk.
  static uint64_t pointer(uint32_t p) { return uint64_t(p) + kHunkStart; }

 private:
  std::vector<uint8_t> b_;
};

// The whole file, or false when it cannot be opened or is too large.
bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
  StreamPtr s(stream_open(path.c_str(), STREAM_READ));
  if (!s) return false;
  if (s->size < 0 || s->size > kMaxFontFile) return false;
  out->resize(size_t(s->size));
  size_t got = out->empty() ? 0 : stream_read(s.get(), out->data(), out->size());
  out->resize(got);
  return true;
}

// The path of the font file that a contents entry names.
bool font_file_path(const std::string& contents, const char* entry, std::string* out) {
  if (is_chunk_name(entry)) {
    // A font file linked into the applet: its offset counts from the start of
    // the applet, which may sit behind the player in the same file, and the
    // container is the one the contents file itself lives in.
    const char* digits = entry + kChunkPrefixLength;
    char* end = nullptr;
    errno = 0;
    unsigned long long offset = std::strtoull(digits, &end, 10);
    if (end == digits || errno) return false;
    size_t slash = contents.find('/');
    if (slash == std::string::npos) return false;
    *out = std::string(kChunkPrefix) + std::to_string(offset + g_appended_applet_offset) + end + contents.substr(slash);
    return true;
  }
  char joined[VX_PATH_MAX];
  std::string dir = contents;
  dir.resize(size_t(path_part(dir.c_str()) - dir.c_str()));
  if (dir.size() >= VX_PATH_MAX) return false;
  std::memcpy(joined, dir.c_str(), dir.size() + 1);
  // A path that does not fit fails: cutting it could open another file.
  if (!path_add_part(joined, entry, VX_PATH_MAX)) return false;
  *out = joined;
  return true;
}

// The name a loaded font carries: the contents-file name it was opened with,
// or for a linked file its own name (between "*" and the container's "/").
std::string font_display_name(const std::string& contents) {
  if (!is_chunk_name(contents.c_str())) return contents;
  size_t star = contents.find('*');
  if (star == std::string::npos) return contents;
  size_t slash = contents.find('/', star);
  return contents.substr(star + 1, slash == std::string::npos ? std::string::npos : slash - star - 1);
}

// Everything a font load allocates, freed together unless the load succeeds.
struct LoadedFont {
  vxBitmapFont* record = nullptr;
  uint8_t* char_data = nullptr;
  uint32_t* loc = nullptr;
  int16_t* space = nullptr;
  int16_t* kern = nullptr;
  vxMask* template_mask = nullptr;
  vxBitmap* colour_bitmap = nullptr;
  vxMask* colour_mask = nullptr;
  ~LoadedFont() {
    mem_free(record);
    mem_free(char_data);
    mem_free(loc);
    mem_free(space);
    mem_free(kern);
    mask_free(template_mask);
    if (colour_bitmap) bitmap_free(colour_bitmap);
    mask_free(colour_mask);
  }
  // Hands everything over to the font: nothing is freed any more.
  void release() {
    record = nullptr, char_data = nullptr, loc = nullptr, space = nullptr, kern = nullptr;
    template_mask = nullptr, colour_bitmap = nullptr, colour_mask = nullptr;
  }
};

// A table of n signed 16-bit entries at a pointer; none for pointer 0.
bool read_s16_table(const FontBytes& f, uint32_t ptr, int n, int16_t** out) {
  *out = nullptr;
  if (ptr == 0) return true;
  uint64_t off = FontBytes::pointer(ptr);
  if (!f.has(off, uint64_t(n) * 2)) return false;
  *out = static_cast<int16_t*>(mem_alloc(size_t(n) * 2, 0));
  if (!*out) return false;
  for (int i = 0; i < n; ++i) (*out)[i] = int16_t(f.u16(off + uint64_t(i) * 2));
  return true;
}

// Builds the colour glyphs of a colour font into lf; false for damage or
// exhausted memory.
bool read_colour_glyphs(const FontBytes& f, const vxBitmapFont& bf, LoadedFont* lf) {
  if (!f.has(142, 44)) return false;
  int depth = std::min<int>(f.u8(144), 8);
  unsigned pick = f.u8(148) & ((1u << depth) - 1);
  int planes = __builtin_popcount(pick);

  // Colours the file does not give stay black rather than whatever the
  // memory held.
  uint32_t palette[256] = {};
  uint64_t header = FontBytes::pointer(f.u32(150));
  if (!f.has(header, 8)) return false;
  int count = std::min<int>(f.u16(header + 2), 256);
  uint64_t colours = FontBytes::pointer(f.u32(header + 4));
  if (!f.has(colours, uint64_t(count) * 2)) return false;
  for (int i = 0; i < count; ++i) {
    uint32_t c = f.u16(colours + uint64_t(i) * 2);
    palette[i] = ((c >> 8) & 0xF) * 17 << 16 | ((c >> 4) & 0xF) * 17 << 8 | (c & 0xF) * 17;
  }
  palette[0] = kColourFontKey;

  const uint64_t row_bytes = uint64_t(bf.modulo);
  const uint64_t plane_bytes = row_bytes * uint64_t(bf.y_size);
  std::vector<const uint8_t*> plane(planes, nullptr);
  for (int j = 0; j < planes; ++j) {
    uint32_t p = f.u32(154 + uint64_t(j) * 4);
    if (p == 0) continue;  // a plane of zero bits
    uint64_t off = FontBytes::pointer(p);
    if (!f.has(off, plane_bytes)) return false;
    plane[j] = f.at(off);
  }

  const int width = bf.modulo * 8;
  const int height = bf.y_size;
  std::vector<uint32_t> argb(size_t(width) * size_t(height));
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      unsigned index = 0;
      for (int t = 0; t < planes; ++t)
        if (plane[t] && (plane[t][uint64_t(row) * row_bytes + uint64_t(x >> 3)] & (0x80 >> (x & 7)))) index |= 1u << t;
      argb[size_t(row) * size_t(width) + size_t(x)] = palette[index];
    }
  }
  return bitmap_from_argb(argb.data(), kColourFontKey, width, height, &lf->colour_bitmap, &lf->colour_mask) == 0;
}

// Reads one font file into font; false leaves the font untouched.
bool load_font_file(const std::string& path, const std::string& contents, int size, vxFont* font) {
  std::vector<uint8_t> bytes;
  if (!read_whole(path, &bytes)) return false;
  FontBytes f(std::move(bytes));
  if (!f.has(0, 142) || f.u16(50) != kDiskFontId) return false;

  LoadedFont lf;
  lf.record = static_cast<vxBitmapFont*>(mem_alloc(sizeof(vxBitmapFont), 1));
  if (!lf.record) return false;
  vxBitmapFont& bf = *lf.record;
  bf.y_size = f.u16(110);
  bf.style = f.u8(112);
  bf.flags = f.u8(113);
  bf.x_size = f.u16(114);
  bf.baseline = f.u16(116);
  bf.bold_smear = f.u16(118);
  bf.accessors = f.u16(120);
  bf.low_char = f.u8(122);
  bf.high_char = f.u8(123);
  uint32_t data_ptr = f.u32(124);
  bf.modulo = f.u16(128);
  uint32_t loc_ptr = f.u32(130);
  uint32_t space_ptr = f.u32(134);
  uint32_t kern_ptr = f.u32(138);

  if (bf.y_size < 1 || bf.modulo < 1 || bf.low_char > bf.high_char) return false;
  const uint64_t glyph_bytes = uint64_t(bf.y_size) * uint64_t(bf.modulo);
  if (glyph_bytes > kMaxGlyphRowBytes) return false;

  // The tables, and every glyph inside the glyph rows.
  const int entries = bf.high_char - bf.low_char + 2;
  uint64_t loc_off = FontBytes::pointer(loc_ptr);
  if (!f.has(loc_off, uint64_t(entries) * 4)) return false;
  lf.loc = static_cast<uint32_t*>(mem_alloc(size_t(entries) * 4, 0));
  if (!lf.loc) return false;
  const uint64_t row_bits = uint64_t(bf.modulo) * 8;
  for (int i = 0; i < entries; ++i) {
    uint32_t loc = f.u32(loc_off + uint64_t(i) * 4);
    if (uint64_t(loc >> 16) + (loc & 0xFFFF) > row_bits) return false;
    lf.loc[i] = loc;
  }
  if (!read_s16_table(f, space_ptr, entries, &lf.space) || !read_s16_table(f, kern_ptr, entries, &lf.kern))
    return false;

  int kind = FONTKIND_BITMAP;
  if (bf.style & FONTSTYLE_COLOUR) {
    if (!read_colour_glyphs(f, bf, &lf)) return false;
    kind = FONTKIND_COLOUR;
  } else {
    uint64_t data_off = FontBytes::pointer(data_ptr);
    if (!f.has(data_off, glyph_bytes)) return false;
    lf.char_data = static_cast<uint8_t*>(mem_alloc(size_t(glyph_bytes), 0));
    if (!lf.char_data) return false;
    std::memcpy(lf.char_data, f.at(data_off), size_t(glyph_bytes));
    lf.template_mask = mask_wrap(lf.char_data, bf.modulo);
    if (!lf.template_mask) return false;
    // Sized, so that the template blits clip against the glyph rows.
    lf.template_mask->width = bf.modulo * 8;
    lf.template_mask->height = bf.y_size;
  }

  bf.char_data = lf.char_data;
  bf.char_loc = lf.loc;
  bf.char_space = lf.space;
  bf.char_kern = lf.kern;
  bf.template_mask = lf.template_mask;

  font->name = font_display_name(contents);
  font->requested_size = size;
  font->height = bf.y_size;
  font->baseline = bf.baseline;
  font->kind = kind;
  font->scalable = 0;
  font->native = 0;
  font->data = lf.record;
  font->colour_bitmap = lf.colour_bitmap;
  font->colour_mask = lf.colour_mask;
  lf.release();  // the font owns it all now
  return true;
}

int64_t clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// The rectangle (x, y, w, h) cut to the clip rectangle and to a plane of
// width x height (a side of 0 is unknown and not cut); the columns and rows
// cut off at the left and top in *skip_x and *skip_y. False when nothing is
// left.
bool clip_glyph(int64_t* x, int64_t* y, int64_t* w, int64_t* h, const vxTextClip& clip, int width, int height,
                int64_t* skip_x, int64_t* skip_y) {
  int64_t left = clip.x, top = clip.y;
  int64_t right = int64_t(clip.x) + clip.width, bottom = int64_t(clip.y) + clip.height;
  if (width > 0) left = std::max<int64_t>(left, 0), right = std::min<int64_t>(right, width);
  if (height > 0) top = std::max<int64_t>(top, 0), bottom = std::min<int64_t>(bottom, height);
  int64_t x0 = std::max(*x, left), y0 = std::max(*y, top);
  int64_t x1 = std::min(*x + *w, right), y1 = std::min(*y + *h, bottom);
  if (x1 <= x0 || y1 <= y0) return false;
  *skip_x = x0 - *x;
  *skip_y = y0 - *y;
  *x = x0, *y = y0, *w = x1 - x0, *h = y1 - y0;
  return true;
}

}  // namespace

int amiga_font_load(const char* name, int size, vxFont* font) {
  if (!name || !font) return 0;
  std::string contents = name;
  if (!is_chunk_name(name) && !ends_with_font(contents)) contents += ".font";

  StreamPtr s(stream_open(contents.c_str(), STREAM_READ));
  if (!s) return 0;
  uint8_t head[4];
  if (stream_read(s.get(), head, 4) != 4) return 0;
  uint16_t id = peek_u16_be(head);
  if (id != kContentsId && id != kContentsIdTagged) return 0;
  int count = peek_u16_be(head + 2);
  for (int i = 0; i < count; ++i) {
    // The name field need not hold its terminator; one more byte does.
    char entry[kEntryNameBytes + 1];
    uint8_t tail[4];
    if (stream_read(s.get(), entry, kEntryNameBytes) != size_t(kEntryNameBytes) || stream_read(s.get(), tail, 4) != 4)
      return 0;
    entry[kEntryNameBytes] = 0;
    if (peek_u16_be(tail) != size || std::strcmp(entry, "::incomplete") == 0) continue;
    // The first entry of the size is the one; a font file that is missing or
    // damaged fails the load rather than falling through to another entry.
    std::string path;
    if (!font_file_path(contents, entry, &path)) return 0;
    s.reset();
    return load_font_file(path, contents, size, font) ? 1 : 0;
  }
  return 0;
}

namespace {

bool laid_out(const vxBitmapFont* bf) { return (bf->flags & FONTFLAG_PROPORTIONAL) || bf->char_space || bf->char_kern; }

// The pen walk of a laid-out font: the pen and the range it and the glyphs'
// right edges cover.
void walk_pen(const vxBitmapFont* bf, const unsigned char* t, int length, int64_t* pen, int64_t* lo, int64_t* hi) {
  for (int i = 0; i < length; ++i) {
    int k = bitmap_font_index(bf, t[i]);
    if (bf->char_kern) *pen += bf->char_kern[k];
    *lo = std::min(*lo, *pen), *hi = std::max(*hi, *pen);
    int64_t ink = *pen + (bf->char_loc[k] & 0xFFFF);
    *lo = std::min(*lo, ink), *hi = std::max(*hi, ink);
    *pen += bf->char_space ? bf->char_space[k] : bf->x_size;
    *lo = std::min(*lo, *pen), *hi = std::max(*hi, *pen);
  }
}

void fill_extent(const vxBitmapFont* bf, int64_t length, int64_t pen, int64_t lo, int64_t hi, vxTextExtent* extent) {
  extent->height = bf->y_size;
  extent->min_y = -bf->baseline;
  extent->max_y = bf->y_size - bf->baseline - 1;
  if (!laid_out(bf)) {
    int64_t width = length * bf->x_size;
    extent->width = int32_t(clamp32(width));
    extent->min_x = 0;
    extent->max_x = length ? int32_t(clamp32(width - 1)) : 0;
    return;
  }
  extent->width = int32_t(clamp32(pen));
  extent->min_x = length ? int32_t(clamp32(lo)) : 0;
  extent->max_x = length ? int32_t(clamp32(hi - 1)) : 0;
}

bool is_bitmap_font(const vxFont* font) {
  return font && (font->kind == FONTKIND_BITMAP || font->kind == FONTKIND_COLOUR) && font->data;
}

}  // namespace

vxErrorCode bitmap_font_text_extent(vxFont* font, const char* text, int length, int, vxTextExtent* extent) {
  if (!is_bitmap_font(font) || !extent) return 0;
  const auto* bf = static_cast<const vxBitmapFont*>(font->data);
  if (length < 0 || !text) length = 0;
  int64_t pen = 0, lo = 0, hi = 0;
  if (laid_out(bf)) walk_pen(bf, reinterpret_cast<const unsigned char*>(text), length, &pen, &lo, &hi);
  fill_extent(bf, length, pen, lo, hi, extent);
  return 0;
}

void bitmap_font_measure_append(vxFont* font, vxTextMeasure* m, const char* text, int length) {
  if (!is_bitmap_font(font) || !m || !text || length <= 0) return;
  const auto* bf = static_cast<const vxBitmapFont*>(font->data);
  if (laid_out(bf)) walk_pen(bf, reinterpret_cast<const unsigned char*>(text), length, &m->pen, &m->low, &m->high);
  m->length = int32_t(std::min<int64_t>(int64_t(m->length) + length, INT32_MAX));
}

void bitmap_font_measure_extent(vxFont* font, const vxTextMeasure& m, vxTextExtent* extent) {
  if (!is_bitmap_font(font) || !extent) return;
  fill_extent(static_cast<const vxBitmapFont*>(font->data), m.length, m.pen, m.low, m.high, extent);
}

vxErrorCode bitmap_font_draw_text(vxFont* font, void* target, vxMask* mask, int x, int y, const char* text, int length,
                                  int, const vxTextClip& clip, int32_t colour) {
  if (!font || !target || !text || length <= 0 || !font->data) return 0;
  if (font->kind != FONTKIND_BITMAP && font->kind != FONTKIND_COLOUR) return 0;
  const auto* bf = static_cast<const vxBitmapFont*>(font->data);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const bool colour_font = font->kind == FONTKIND_COLOUR;
  if (colour_font && (!font->colour_bitmap || !font->colour_mask)) return 0;
  if (!colour_font && !bf->template_mask) return 0;
  auto* bitmap = static_cast<vxBitmap*>(target);
  auto* target_mask = static_cast<vxMask*>(target);
  // Every path is clipped, to the clip rectangle and to the target planes, so
  // that a negative kerning at the start or a glyph past the edge never
  // writes outside them.
  int plane_w = colour_font || colour != -1 ? bitmap->width : target_mask->width;
  int plane_h = colour_font || colour != -1 ? bitmap->height : target_mask->height;

  int64_t pen = x;
  for (int i = 0; i < length; ++i) {
    int k = bitmap_font_index(bf, t[i]);
    if (bf->char_kern) pen += bf->char_kern[k];
    const int offset = int(bf->char_loc[k] >> 16);
    int64_t gx = pen, gy = y, gw = bf->char_loc[k] & 0xFFFF, gh = bf->y_size, sx = 0, sy = 0;
    if (gw > 0 && clip_glyph(&gx, &gy, &gw, &gh, clip, plane_w, plane_h, &sx, &sy)) {
      const int src_x = int(offset + sx), src_y = int(sy);
      const int dx = int(gx), dy = int(gy), w = int(gw), h = int(gh);
      if (!colour_font) {
        if (colour == -1) mask_blit(bf->template_mask, src_x, src_y, target_mask, dx, dy, w, h, MASKVISIBLE);
        else BLTTEMPLATE(bf->template_mask, src_x, src_y, bitmap, dx, dy, w, h, uint32_t(colour));
      } else {
        BLTMASK(font->colour_bitmap, src_x, src_y, bitmap, dx, dy, w, h, font->colour_mask);
        if (colour == -1 && mask) mask_blit(font->colour_mask, src_x, src_y, mask, dx, dy, w, h, MASKVISIBLE);
      }
    }
    pen += bf->char_space ? bf->char_space[k] : bf->x_size;
  }
  return 0;
}

void bitmap_font_free_data(vxFont* font) {
  if (!font) return;
  auto* bf = static_cast<vxBitmapFont*>(font->data);
  if (font->colour_bitmap) bitmap_free(font->colour_bitmap);
  mask_free(font->colour_mask);
  font->colour_bitmap = nullptr;
  font->colour_mask = nullptr;
  if (bf) {
    mem_free(const_cast<uint8_t*>(bf->char_data));
    mem_free(const_cast<uint32_t*>(bf->char_loc));
    mem_free(const_cast<int16_t*>(bf->char_space));
    mem_free(const_cast<int16_t*>(bf->char_kern));
    mask_free(bf->template_mask);
    mem_free(bf);
  }
  font->data = nullptr;
}
