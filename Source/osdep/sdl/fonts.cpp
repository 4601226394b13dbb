// System fonts: found by name through fontconfig, measured and rendered by
// FreeType into 8-bit coverage, then drawn in a colour into a bitmap, copied
// into an alpha channel or set into a 1-bit mask.
//
// Text is Latin-1, and every Latin-1 byte is the Unicode code point of the
// same number, so no conversion can fail. Bold and italic are made from the
// one face (emboldened and slanted outlines), underline from the face's own
// underline metrics.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/blend.h"
#include "gfx/font.h"
#include "gfx/pixel_format.h"
#include "osdep/os.h"
#include "osdep/sdl/text.h"

namespace {

// The longest text of one call: the engine this layer stands in for
// converted into a buffer of 16384 UTF-16 units.
constexpr int kMaxTextLength = 16384;
// Linked font files larger than this are refused rather than read whole.
constexpr int64_t kMaxLinkedFontFile = 64 << 20;
// Largest character size handed to FreeType, in pixels: scales come from
// script transforms and are otherwise unbounded.
constexpr double kMaxPixelSize = 2048.0;
// Coverage bytes a font's glyph cache may keep between calls; beyond that it
// starts afresh with the next call (a call may still fill it with the glyphs
// it needs, as its layout points into it).
constexpr size_t kMaxCacheBytes = 16 << 20;

// One rendered glyph of a font at one size and style.
struct Glyph {
  FT_UInt index = 0;
  FT_Pos advance = 0;  // 26.6 pixels
  int left = 0;        // ink box relative to the pen on the baseline
  int top = 0;         // rows above the baseline (FreeType's bitmap_top)
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> coverage;  // width * rows, 0..255
};

}  // namespace

// The platform data of a system font.
struct vxOSFont {
  FT_Face face = nullptr;
  // A linked font's bytes: FreeType reads them for as long as the face lives.
  std::vector<uint8_t> memory;
  int points = 0;      // the size found for the requested line height
  int strike = -1;     // bitmap-only faces: the chosen fixed size
  double set_x = 0.0;  // the character size last given to FreeType
  double set_y = 0.0;
  // Glyphs rendered at the current size, by code and style bits.
  std::unordered_map<uint32_t, Glyph> cache;
  size_t cache_bytes = 0;
};

namespace {

FT_Library g_library = nullptr;

FT_Library library() {
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library;
}

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

bool same_name(const std::string& a, const FcChar8* b) {
  return b && FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()), b) == 0;
}

// Whether a font found by fontconfig is the one asked for: its family or its
// full name must be the name (without regard to case). A font without a full
// name is known by family and style. Anything else is fontconfig's nearest
// substitute, which the player treats as not found.
bool names_font(const FcPattern* font, const std::string& wanted) {
  FcChar8* s = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &s) == FcResultMatch; ++i)
    if (same_name(wanted, s)) return true;
  bool has_full = false;
  for (int i = 0; FcPatternGetString(font, FC_FULLNAME, i, &s) == FcResultMatch; ++i) {
    has_full = true;
    if (same_name(wanted, s)) return true;
  }
  if (has_full) return false;
  FcChar8* style = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &s) == FcResultMatch; ++i) {
    for (int j = 0; FcPatternGetString(font, FC_STYLE, j, &style) == FcResultMatch; ++j) {
      std::string both = std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(style);
      if (same_name(wanted, reinterpret_cast<const FcChar8*>(both.c_str()))) return true;
    }
  }
  return false;
}

bool file_of(const FcPattern* font, std::string* file, int* index) {
  FcChar8* f = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &f) != FcResultMatch || !f) return false;
  *file = reinterpret_cast<char*>(f);
  if (FcPatternGetInteger(font, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  return true;
}

// Fonts whose full name is the name: the first by file name, so that the
// choice does not depend on the order of the font directories.
bool find_by_full_name(const std::string& wanted, std::string* file, int* index) {
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return false;
  FcPatternAddString(pattern.get(), FC_FULLNAME, reinterpret_cast<const FcChar8*>(wanted.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, FC_FULLNAME, nullptr);
  if (!objects) return false;
  FcFontSet* set = FcFontList(nullptr, pattern.get(), objects);
  FcObjectSetDestroy(objects);
  if (!set) return false;
  bool found = false;
  for (int i = 0; i < set->nfont; ++i) {
    std::string f;
    int x = 0;
    if (!names_font(set->fonts[i], wanted) || !file_of(set->fonts[i], &f, &x)) continue;
    if (!found || f < *file || (f == *file && x < *index)) *file = f, *index = x, found = true;
  }
  FcFontSetDestroy(set);
  return found;
}

// fontconfig's best match for a family (and a style), accepted only when it
// carries the name asked for.
bool find_by_family(const std::string& wanted, const std::string& family, const std::string* style, std::string* file,
                    int* index) {
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return false;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (style) FcPatternAddString(pattern.get(), FC_STYLE, reinterpret_cast<const FcChar8*>(style->c_str()));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return false;
  return names_font(match.get(), wanted) && file_of(match.get(), file, index);
}

// fontconfig, loaded on first use. Its configuration is released when the
// process ends, so that leak checkers see only our own memory.
bool fontconfig_ready() {
  static const bool ready = [] {
    if (!FcInit()) return false;
    std::atexit([] { FcFini(); });
    return true;
  }();
  return ready;
}

// The file of the system font called name: by full name, then as a family,
// then as a family followed by a style ("DejaVu Serif Bold").
bool find_font(const std::string& wanted, std::string* file, int* index) {
  if (wanted.empty() || !fontconfig_ready()) return false;
  if (find_by_full_name(wanted, file, index)) return true;
  if (find_by_family(wanted, wanted, nullptr, file, index)) return true;
  for (size_t cut = wanted.rfind(' '); cut != std::string::npos && cut > 0; cut = wanted.rfind(' ', cut - 1)) {
    std::string family = wanted.substr(0, cut), style = wanted.substr(cut + 1);
    if (!style.empty() && find_by_family(wanted, family, &style, file, index)) return true;
  }
  return false;
}

// The face's full name in Latin-1: its naming table's full name, else family
// and style.
std::string face_name(FT_Face face) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  std::string mac;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != TT_NAME_ID_FULL_NAME) continue;
    if (n.platform_id == TT_PLATFORM_MICROSOFT && n.encoding_id == TT_MS_ID_UNICODE_CS) {
      std::string latin1;
      for (FT_UInt k = 0; k + 1 < n.string_len; k += 2) {
        unsigned c = unsigned(n.string[k]) << 8 | n.string[k + 1];
        latin1 += c < 256 ? char(c) : '?';
      }
      if (!latin1.empty()) return latin1;
    } else if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN && mac.empty()) {
      for (FT_UInt k = 0; k < n.string_len; ++k) mac += n.string[k] < 128 ? char(n.string[k]) : '?';
    }
  }
  if (!mac.empty()) return mac;
  std::string name = face->family_name ? face->family_name : "";
  if (face->style_name && *face->style_name && std::strcmp(face->style_name, "Regular") != 0)
    name += std::string(" ") + face->style_name;
  return utf8_to_latin1(name);
}

bool read_linked_file(const char* name, std::vector<uint8_t>* out) {
  vxStream* s = stream_open(name, STREAM_READ);
  if (!s) return false;
  bool ok = s->size > 0 && s->size <= kMaxLinkedFontFile;
  if (ok) {
    out->resize(size_t(s->size));
    ok = stream_read(s, out->data(), out->size()) == out->size();
  }
  stream_close(s);
  return ok;
}

// The line height of a scalable face at a size: its ascent and descent, each
// truncated to whole pixels.
int ascent_at(FT_Face face, int points) { return int(int64_t(face->ascender) * points / face->units_per_EM); }
int line_height_at(FT_Face face, int points) {
  return ascent_at(face, points) + int(-int64_t(face->descender) * points / face->units_per_EM);
}

// Finds the size whose line height is the pixel size: from the first guess
// one point at a time, in the direction the first step takes, stopping where
// the height is met or the direction would turn. The walk is bounded, as a
// face with broken metrics may never meet the height.
bool search_size(FT_Face face, int pixels, vxOSFont* os, int* height, int* baseline) {
  if (!FT_IS_SCALABLE(face)) {
    if (face->num_fixed_sizes <= 0) return false;
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (std::abs(face->available_sizes[i].height - pixels) < std::abs(face->available_sizes[best].height - pixels))
        best = i;
    if (FT_Select_Size(face, best) != 0) return false;
    os->strike = best;
    *baseline = int(face->size->metrics.ascender >> 6);
    *height = *baseline + int(-face->size->metrics.descender >> 6);
    return *height > 0;
  }
  if (face->units_per_EM == 0) return false;
  int64_t span = int64_t(face->ascender) - face->descender;
  if (span <= 0) span = face->units_per_EM;
  int points = int(std::clamp<int64_t>(int64_t(pixels) * face->units_per_EM / span, 1, 4 * int64_t(pixels) + 8));
  int direction = 0;
  int h = line_height_at(face, points);
  for (int steps = 0; h != pixels && steps < 4 * pixels + 16; ++steps) {
    int want = h < pixels ? 1 : -1;
    if (direction == 0) direction = want;
    if (want != direction || points + want < 1) break;
    points += want;
    h = line_height_at(face, points);
  }
  if (h <= 0) return false;
  os->points = points;
  *height = h;
  *baseline = ascent_at(face, points);
  return true;
}

// Gives FreeType the font's size under its current scale.
bool apply_size(vxFont* font, vxOSFont* os) {
  if (os->strike >= 0) return true;  // fixed sizes do not scale
  double sx = std::clamp(os->points * font->scale_x, 1.0 / 64, kMaxPixelSize);
  double sy = std::clamp(os->points * font->scale_y, 1.0 / 64, kMaxPixelSize);
  if (!(sx == sx) || !(sy == sy)) sx = sy = os->points;  // not a number
  if (sx == os->set_x && sy == os->set_y) return true;
  if (FT_Set_Char_Size(os->face, FT_F26Dot6(std::lround(sx * 64)), FT_F26Dot6(std::lround(sy * 64)), 72, 72) != 0)
    return false;
  os->set_x = sx;
  os->set_y = sy;
  os->cache.clear();
  os->cache_bytes = 0;
  return true;
}

// The glyph of a code in a style, rendered on first use. None on an engine
// error.
const Glyph* glyph_for(vxOSFont* os, unsigned code, int style) {
  const bool aa = style & ANTIALIAS, bold = style & BOLD, italic = style & ITALIC;
  uint32_t key = code | (aa ? 0x100u : 0) | (bold ? 0x200u : 0) | (italic ? 0x400u : 0);
  auto it = os->cache.find(key);
  if (it != os->cache.end()) return &it->second;

  FT_Face face = os->face;
  Glyph g;
  g.index = FT_Get_Char_Index(face, code);
  FT_Int32 flags = FT_LOAD_DEFAULT | (aa ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
  if (FT_Load_Glyph(face, g.index, flags) != 0) return nullptr;
  FT_GlyphSlot slot = face->glyph;
  if (italic && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(slot);
  if (bold) FT_GlyphSlot_Embolden(slot);
  if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(slot, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return nullptr;
  const FT_Bitmap& bm = slot->bitmap;
  g.advance = slot->advance.x;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = int(bm.width);
  g.rows = int(bm.rows);
  g.coverage.assign(size_t(g.width) * size_t(g.rows), 0);
  for (int r = 0; r < g.rows; ++r) {
    const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
    uint8_t* dst = g.coverage.data() + size_t(r) * size_t(g.width);
    for (int c = 0; c < g.width; ++c) {
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) dst[c] = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
      else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        dst[c] = bm.num_grays == 256 ? src[c] : uint8_t(src[c] * 255 / std::max(1, bm.num_grays - 1));
    }
  }
  os->cache_bytes += g.coverage.size() + sizeof(Glyph);
  return &os->cache.emplace(key, std::move(g)).first->second;
}

// A glyph of a laid-out text at its pen position.
struct Placed {
  const Glyph* glyph;
  int x;
};

// The ink box so far (right and bottom exclusive, empty while right <=
// left) and where the pen stands: what measuring in pieces carries from one
// piece to the next.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

void take_box(Box* l, int x0, int y0, int x1, int y1) {
  if (x1 <= x0 || y1 <= y0) return;
  if (l->right <= l->left) {
    l->left = x0, l->top = y0, l->right = x1, l->bottom = y1;
    return;
  }
  l->left = std::min(l->left, x0), l->top = std::min(l->top, y0);
  l->right = std::max(l->right, x1), l->bottom = std::max(l->bottom, y1);
}

// Gets the face ready for a call: the size under the font's scale, and a
// glyph cache that has not outgrown its budget. 0 or 1304.
vxErrorCode prepare(vxFont* font, vxOSFont** out) {
  auto* os = static_cast<vxOSFont*>(font->data);
  if (!os || !os->face) return ERR_TEXT_OPERATION;
  if (!apply_size(font, os)) return ERR_TEXT_OPERATION;
  if (os->cache_bytes > kMaxCacheBytes) {
    os->cache.clear();
    os->cache_bytes = 0;
  }
  *out = os;
  return 0;
}

// Walks the glyphs of the text from the pen (1/64 pixels) after the glyph
// previous, growing the ink box; with placed, also records where each glyph
// goes. 0 or 1304.
vxErrorCode walk_glyphs(vxOSFont* os, const char* text, int length, int style, FT_Pos* pen, FT_UInt* previous, Box* box,
                        std::vector<Placed>* placed) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  FT_Face face = os->face;
  const bool kerning = FT_HAS_KERNING(face);
  for (int i = 0; i < length; ++i) {
    const Glyph* g = glyph_for(os, t[i], style);  // Latin-1 byte = code point
    if (!g) return ERR_TEXT_OPERATION;
    if (kerning && *previous && g->index) {
      FT_Vector delta;
      if (FT_Get_Kerning(face, *previous, g->index, FT_KERNING_DEFAULT, &delta) == 0) *pen += delta.x;
    }
    *previous = g->index;
    int x = int(*pen >> 6);
    if (placed) placed->push_back({g, x});
    take_box(box, x + g->left, -g->top, x + g->left + g->width, -g->top + g->rows);
    *pen += g->advance;
  }
  return 0;
}

// The underline of a text of the given advance: rows below the baseline.
void underline_rows(FT_Face face, int* top, int* rows) {
  int thickness = 1, position = 1;
  if (FT_IS_SCALABLE(face) && face->underline_thickness > 0) {
    double scale = face->size->metrics.y_scale / 65536.0 / 64.0;
    thickness = std::max(1, int(std::lround(face->underline_thickness * scale)));
    double centre = -face->underline_position * scale;
    position = std::max(1, int(std::lround(centre - thickness / 2.0)));
  }
  *top = position;
  *rows = thickness;
}

// A laid-out text: the glyphs at their pen positions, the advance of the
// whole text and the ink box relative to the pen on the baseline.
struct Layout : Box {
  std::vector<Placed> glyphs;
  int width = 0;
  bool underline = false;
  int underline_top = 0, underline_rows = 0;  // rows below the baseline
};

// The common set-up of measuring and drawing. 0, 1066 or 1304.
vxErrorCode lay_out(vxFont* font, const char* text, int length, int style, Layout* out) {
  if (length >= kMaxTextLength) return ERR_INTERNAL_LIMIT;
  vxOSFont* os = nullptr;
  if (vxErrorCode err = prepare(font, &os)) return err;
  if (!text || length < 0) length = 0;
  out->glyphs.reserve(size_t(length));
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  if (vxErrorCode err = walk_glyphs(os, text, length, style, &pen, &previous, out, &out->glyphs)) return err;
  out->width = int(pen >> 6);
  if ((style & UNDERLINED) && out->width > 0) {
    out->underline = true;
    underline_rows(os->face, &out->underline_top, &out->underline_rows);
    take_box(out, 0, out->underline_top, out->width, out->underline_top + out->underline_rows);
  }
  return 0;
}

void fill_extent(vxFont* font, const Box& box, int width, vxTextExtent* extent) {
  extent->width = width;
  extent->height = font->height;
  if (box.right > box.left) {
    extent->min_x = box.left, extent->min_y = box.top;
    extent->max_x = box.right - 1, extent->max_y = box.bottom - 1;
  } else {
    extent->min_x = extent->min_y = extent->max_x = extent->max_y = 0;
  }
}

// Paints the colour through a coverage rectangle into a bitmap, blending
// by the coverage.
void paint_coverage(vxBitmap* target, const uint8_t* coverage, int coverage_bytes_per_row, int sx, int sy, int dx,
                    int dy, int w, int h, uint32_t colour) {
  vxBitmapLock lock;
  if (!bitmap_lock(target, &lock)) return;
  vxAlphaChannelParams p{};
  p.coverage_x = sx;
  p.coverage_y = sy;
  p.destination = lock.base;
  p.dx = dx;
  p.dy = dy;
  p.destination_pixels_per_row = lock.pixels_per_row;
  p.width = w;
  p.height = h;
  p.coverage = coverage;
  p.coverage_bytes_per_row = coverage_bytes_per_row;
  p.format = lock.format;
  p.colour = lock.bytes_per_pixel == 3 ? colour : rgb_to_pixel(colour, lock.format);
  p.mode = 1;
  switch (lock.bytes_per_pixel) {
    case 4: blt_alpha_channel_32(&p); break;
    case 3: blt_alpha_channel_24(&p); break;
    case 2: blt_alpha_channel_16(&p); break;
    default: break;
  }
  bitmap_unlock(&lock);
}

}  // namespace

int os_open_font(const char* name, int size, vxFont* font) {
  if (!name || !font || size < 1 || !library()) return 0;
  auto os = std::make_unique<vxOSFont>();
  std::string font_name;
  FT_Error err;
  if (std::strncmp(name, ":::chunk", 8) == 0) {
    if (!read_linked_file(name, &os->memory)) return 0;
    err = FT_New_Memory_Face(g_library, os->memory.data(), FT_Long(os->memory.size()), 0, &os->face);
    if (err == 0) font_name = face_name(os->face);
  } else {
    std::string file;
    int index = 0;
    if (!find_font(latin1_to_utf8(name), &file, &index)) return 0;
    err = FT_New_Face(g_library, file.c_str(), index, &os->face);
    font_name = name;
  }
  if (err != 0) return 0;
  int height = 0, baseline = 0;
  if (FT_Select_Charmap(os->face, FT_ENCODING_UNICODE) != 0 && os->face->num_charmaps > 0)
    FT_Set_Charmap(os->face, os->face->charmaps[0]);
  if (!search_size(os->face, size, os.get(), &height, &baseline)) {
    FT_Done_Face(os->face);
    return 0;
  }
  font->name = font_name;
  font->requested_size = size;
  font->height = font->unscaled_height = height;
  font->baseline = font->unscaled_baseline = baseline;
  font->kind = FONTKIND_NATIVE;
  font->scalable = 1;
  font->native = 1;
  font->data = os.release();
  return 1;
}

void os_close_font(vxFont* font) {
  if (!font || !font->data) return;
  auto* os = static_cast<vxOSFont*>(font->data);
  if (os->face) FT_Done_Face(os->face);
  delete os;
  font->data = nullptr;
}

vxErrorCode os_measure_text(vxFont* font, const char* text, int length, int style, vxTextExtent* extent) {
  if (!font || !extent) return ERR_TEXT_OPERATION;
  Layout l;
  if (vxErrorCode err = lay_out(font, text, length, style, &l)) return err;
  fill_extent(font, l, l.width, extent);
  return 0;
}

vxErrorCode os_measure_append(vxFont* font, vxTextMeasure* m, const char* text, int length, int style) {
  if (!font || !m) return ERR_TEXT_OPERATION;
  if (!text || length < 0) length = 0;
  if (int64_t(m->length) + length >= kMaxTextLength) return ERR_INTERNAL_LIMIT;
  vxOSFont* os = nullptr;
  if (vxErrorCode err = prepare(font, &os)) return err;
  FT_Pos pen = FT_Pos(m->pen);
  FT_UInt previous = m->previous;
  Box box{m->left, m->top, m->right, m->bottom};
  if (vxErrorCode err = walk_glyphs(os, text, length, style, &pen, &previous, &box, nullptr)) return err;
  m->pen = pen;
  m->previous = previous;
  m->left = box.left, m->top = box.top, m->right = box.right, m->bottom = box.bottom;
  m->length += length;
  return 0;
}

void os_measure_extent(vxFont* font, const vxTextMeasure& m, int style, vxTextExtent* extent) {
  if (!font || !extent) return;
  Box box{m.left, m.top, m.right, m.bottom};
  int width = int(FT_Pos(m.pen) >> 6);
  auto* os = static_cast<vxOSFont*>(font->data);
  if ((style & UNDERLINED) && width > 0 && os && os->face && apply_size(font, os)) {
    int top = 0, rows = 0;
    underline_rows(os->face, &top, &rows);
    take_box(&box, 0, top, width, top + rows);
  }
  fill_extent(font, box, width, extent);
}

vxErrorCode os_draw_text(vxFont* font, void* target, void*, int x, int y, const char* text, int length, int style,
                         const vxTextClip& clip, int32_t colour) {
  if (!font || !target) return ERR_TEXT_OPERATION;
  Layout l;
  if (vxErrorCode err = lay_out(font, text, length, style, &l)) return err;
  // Nothing to draw (no text, or only spaces) is no error.
  if (l.right <= l.left) return 0;

  // Where the ink box lands: the line's top-left at (x, y), the baseline the
  // font's baseline below it. Only its part inside the clip rectangle and the
  // target gets a coverage buffer.
  const bool aa = style & ANTIALIAS;
  int plane_w, plane_h;
  if (colour != -1) {
    plane_w = static_cast<vxBitmap*>(target)->width, plane_h = static_cast<vxBitmap*>(target)->height;
  } else if (aa) {
    plane_w = static_cast<vxAlphaChannel*>(target)->width, plane_h = static_cast<vxAlphaChannel*>(target)->height;
  } else {
    plane_w = static_cast<vxMask*>(target)->width, plane_h = static_cast<vxMask*>(target)->height;
  }
  const int64_t bx = int64_t(x) + l.left, by = int64_t(y) + font->baseline + l.top;
  int64_t x0 = std::max<int64_t>(bx, clip.x), y0 = std::max<int64_t>(by, clip.y);
  int64_t x1 = std::min<int64_t>(bx + (l.right - l.left), int64_t(clip.x) + clip.width);
  int64_t y1 = std::min<int64_t>(by + (l.bottom - l.top), int64_t(clip.y) + clip.height);
  if (plane_w > 0) x0 = std::max<int64_t>(x0, 0), x1 = std::min<int64_t>(x1, plane_w);
  if (plane_h > 0) y0 = std::max<int64_t>(y0, 0), y1 = std::min<int64_t>(y1, plane_h);
  if (x1 <= x0 || y1 <= y0) return 0;
  const int cw = int(x1 - x0), ch = int(y1 - y0);
  // The buffer's origin in the text's own coordinates (pen on the baseline).
  const int64_t ox = x0 - int64_t(x), oy = y0 - int64_t(y) - font->baseline;

  std::vector<uint8_t> cov;
  try {
    cov.assign(size_t(cw) * size_t(ch), 0);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  // Puts a w x h block of coverage (src, or 255 when none) whose top-left is
  // at (gx, gy) in text coordinates into the buffer, keeping the larger value.
  auto put = [&](int64_t gx, int64_t gy, int w, int h, const uint8_t* src) {
    int64_t c0 = std::max<int64_t>(gx, ox), c1 = std::min<int64_t>(gx + w, ox + cw);
    int64_t r0 = std::max<int64_t>(gy, oy), r1 = std::min<int64_t>(gy + h, oy + ch);
    for (int64_t r = r0; r < r1; ++r) {
      uint8_t* dst = cov.data() + size_t(r - oy) * size_t(cw);
      for (int64_t c = c0; c < c1; ++c) {
        uint8_t v = src ? src[size_t(r - gy) * size_t(w) + size_t(c - gx)] : 255;
        uint8_t& d = dst[size_t(c - ox)];
        if (v > d) d = v;
      }
    }
  };
  for (const Placed& p : l.glyphs)
    put(int64_t(p.x) + p.glyph->left, -p.glyph->top, p.glyph->width, p.glyph->rows, p.glyph->coverage.data());
  if (l.underline) put(0, l.underline_top, l.width, l.underline_rows, nullptr);
  if (colour != -1) {
    paint_coverage(static_cast<vxBitmap*>(target), cov.data(), cw, 0, 0, int(x0), int(y0), cw, ch,
                   uint32_t(colour) & 0xFFFFFF);
  } else if (aa) {
    // Callers clear the plane first; keeping the larger value never wipes a
    // neighbour's overlapping ink.
    auto* alpha = static_cast<vxAlphaChannel*>(target);
    for (int r = 0; r < ch; ++r) {
      const uint8_t* src = cov.data() + size_t(r) * size_t(cw);
      uint8_t* dst = alpha->data + (y0 + r) * int64_t(alpha->bytes_per_row) + x0;
      for (int c = 0; c < cw; ++c) dst[c] = std::max(dst[c], src[c]);
    }
  } else {
    auto* mask = static_cast<vxMask*>(target);
    for (int r = 0; r < ch; ++r) {
      const uint8_t* src = cov.data() + size_t(r) * size_t(cw);
      uint8_t* row = mask->data + (y0 + r) * int64_t(mask->bytes_per_row);
      for (int c = 0; c < cw; ++c)
        if (src[c]) row[(x0 + c) >> 3] |= uint8_t(0x80 >> ((x0 + c) & 7));
    }
  }
  return 0;
}

int os_font_is_native(const vxFont*) { return 1; }

int os_find_font_file(const char*) { return 0; }
