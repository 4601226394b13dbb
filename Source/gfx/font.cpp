// Font objects: where a font comes from, and the dispatch of drawing and
// measuring to the bitmap-font code or to the platform's text engine.
#include "gfx/font.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "gfx/font_bitmap.h"
#include "gfx/font_chunk.h"
#include "gfx/system.h"

namespace {

// Gives 0, the same as a failed open, when the platform has set no open_font hook, so font_open
// needs no separate test for a missing text engine.
int open_system_font(const char* name, int size, vxFont* font) {
  return gfx_system().open_font ? gfx_system().open_font(name, size, font) : 0;
}

// Shared by every caller that asks for the default font, with no reference count. font_free
// recognises it by this pointer and leaves it alone; font_default_free is what releases it.
vxFont* g_default_font = nullptr;

constexpr char kChunkPrefix[] = ":::chunk";
constexpr int kMsgCannotOpenFont = 116;
constexpr char kCannotOpenFont[] = "Cannot open font %s with size %ld!";
constexpr int32_t kMaxScaledMetric = 1 << 16;

// Tests by opening and closing at once. The stream is not kept, so the loader is handed the path
// and not an open stream.
bool stream_can_open(const std::string& path) {
  vxStream* s = stream_open(path.c_str(), STREAM_READ);
  if (!s) return false;
  stream_close(s);
  return true;
}

// The default font, created on first use when start-up has not made it yet.
vxFont* default_font() {
  if (!g_default_font) {
    vxFont* f = nullptr;
    // The error code is dropped here; callers test the returned pointer for null and report
    // running out of memory themselves.
    font_default_init(&f);
  }
  return g_default_font;
}

// ceil(scale * value), kept inside a sane pixel range whatever the scale
// (scales come from script transforms and may be huge or not a number).
int32_t scaled_metric(double scale, int32_t value) {
  double v = std::ceil(scale * value);
  // Written as a negated test so that NaN, which fails every comparison, also ends up as 0. Both
  // limits are applied before the cast, because converting NaN or an out-of-range double to
  // int32_t is undefined. For example, scale 1.5 and value 13 give 19.5, rounded up to 20.
  if (!(v > 0)) return 0;
  return v > kMaxScaledMetric ? kMaxScaledMetric : int32_t(v);
}

}  // namespace

vxFont* font_new() {
  void* block = mem_alloc(sizeof(vxFont), 1);
  if (!block) return nullptr;
  // The block is raw memory, so the std::string member has to be constructed in place; the empty
  // braces also zero the plain fields.
  auto* font = new (block) vxFont{};
  font->scale_x = 1.0;
  font->scale_y = 1.0;
  return font;
}

void font_record_free(vxFont* font) {
  if (!font) return;
  // Run by hand because mem_free knows nothing of the string member, whose own heap storage would
  // otherwise leak.
  font->~vxFont();
  mem_free(font);
}

std::string font_open_error_text(const char* name, long size) {
  // The catalog's text is a template with one "%s" and one "%ld"; the name is
  // put in by hand, so that a "%" inside it stays plain text.
  const char* format = get_message_text(kMsgCannotOpenFont);
  if (!format || !*format) format = kCannotOpenFont;
  std::string text;
  bool name_done = false, size_done = false;
  // Only the template is scanned, never the inserted name: with name "a%ld" and size 12 the
  // default text becomes "Cannot open font a%ld with size 12!". A second "%s" or "%ld" in the
  // template is copied as it stands.
  for (const char* p = format; *p; ++p) {
    if (!name_done && std::strncmp(p, "%s", 2) == 0) {
      text += name ? name : "";
      name_done = true;
      // The loop's own increment skips the other character of the placeholder.
      ++p;
    } else if (!size_done && std::strncmp(p, "%ld", 3) == 0) {
      text += std::to_string(size);
      size_done = true;
      p += 2;
    } else {
      text += *p;
    }
  }
  return text;
}

int font_find_file(const char* name, std::string* out_path) {
  if (!name) return 0;
  std::string candidate = name;
  size_t n = candidate.size();
  // The length test comes first, since n - 5 would wrap round for shorter names. "Ruby.FONT" stays
  // as it is, while "ruby" becomes "ruby.font".
  if (!(n >= 5 && strcasecmp(candidate.c_str() + n - 5, ".font") == 0)) candidate += ".font";
  if (stream_can_open(candidate)) {
    *out_path = candidate;
    return 1;
  }
  // The suffix is already in place, so "ruby" is now tried as "Fonts/ruby.font".
  candidate = "Fonts/" + candidate;
  if (stream_can_open(candidate)) {
    *out_path = candidate;
    return 1;
  }
  return gfx_system().find_font_file ? gfx_system().find_font_file(name) : 0;
}

vxErrorCode font_open(const char* name, int size, vxFont** out_font) {
  *out_font = nullptr;
  if (!name) name = "";
  if (size == 8 && strcasecmp(name, "topaz") == 0) {
    vxFont* f = default_font();
    if (!f) return ERR_OUT_OF_MEMORY;
    *out_font = f;
    return 0;
  }
  vxFont* font = font_new();
  if (!font) return ERR_OUT_OF_MEMORY;

  int opened = 0;
  // sizeof counts the terminating zero, so one is taken off to compare just the 8 prefix
  // characters.
  if (std::strncmp(name, kChunkPrefix, sizeof(kChunkPrefix) - 1) == 0) {
    std::string data_name;
    int kind = FONTCHUNK_BITMAP;
    size_t extra_length = 0;
    vxErrorCode err = parse_font_chunk(name, &data_name, &kind, &extra_length);
    if (err) {
      font_record_free(font);
      return err;
    }
    // The chunk's kind settles which loader runs; neither falls back to the other.
    opened = kind == FONTCHUNK_BITMAP ? amiga_font_load(data_name.c_str(), size, font)
                                      : open_system_font(data_name.c_str(), size, font);
  } else {
    std::string path;
    if (font_find_file(name, &path)) opened = amiga_font_load(path.c_str(), size, font);
    // Reached both when no contents file was found and when one was found but did not load.
    if (!opened) opened = open_system_font(name, size, font);
  }
  if (!opened) {
    // Releases the record alone, so a loader that returns 0 must not leave data attached to it.
    font_record_free(font);
    set_error_string(font_open_error_text(name, size).c_str());
    return ERR_TEXT_IN_ERROR_STRING;
  }
  *out_font = font;
  return 0;
}

void font_free(vxFont* font) {
  if (!font || font == g_default_font) return;
  // The kind decides who owns the data: the platform closes its own before the record goes, a
  // built-in font is released whole by bitmap_font_free, and a font read from a file gives up its
  // data first and its record second.
  if (font->kind == FONTKIND_NATIVE) {
    if (gfx_system().close_font) gfx_system().close_font(font);
    font_record_free(font);
  } else if (bitmap_font_is_builtin(font)) {
    bitmap_font_free(font);
  } else {
    bitmap_font_free_data(font);
    font_record_free(font);
  }
}

vxErrorCode font_default_init(vxFont** out) {
  // Repeated calls hand back the same font, and out may be null when only the creation matters.
  if (!g_default_font) {
    vxErrorCode err = default_font_create(&g_default_font);
    if (err) {
      if (out) *out = nullptr;
      return err;
    }
  }
  if (out) *out = g_default_font;
  return 0;
}

void font_default_free() {
  bitmap_font_free(g_default_font);
  // Without this, later calls would use the freed font; with it, default_font can create a new
  // one.
  g_default_font = nullptr;
}

// Unlike default_font, this never creates the font.
vxFont* font_get_default() { return g_default_font; }

vxErrorCode font_draw_text(vxFont* font, void* target, vxMask* mask, int x, int y, const char* text, int length,
                           int style, const vxTextClip& clip, int32_t colour) {
  if (!font) font = default_font();
  if (!font) return ERR_OUT_OF_MEMORY;
  switch (font->kind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOUR: return bitmap_font_draw_text(font, target, mask, x, y, text, length, style, clip, colour);
    case FONTKIND_NATIVE:
      if (!gfx_system().draw_text) return ERR_TEXT_OPERATION;
      return gfx_system().draw_text(font, target, mask, x, y, text, length, style, clip, colour);
    // An unknown kind draws nothing and still counts as success.
    default: return 0;
  }
}

vxErrorCode font_text_extent(vxFont* font, const char* text, int length, int style, vxTextExtent* extent) {
  // Callers always pass a font; none measures with the default font rather
  // than crashing.
  if (!font) font = default_font();
  if (!font) return ERR_OUT_OF_MEMORY;
  switch (font->kind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOUR: return bitmap_font_text_extent(font, text, length, style, extent);
    case FONTKIND_NATIVE:
      if (!gfx_system().measure_text) return ERR_TEXT_OPERATION;
      return gfx_system().measure_text(font, text, length, style, extent);
    // Success here leaves *extent unwritten.
    default: return 0;
  }
}

vxErrorCode font_measure_append(vxFont* font, vxTextMeasure* measure, const char* text, int length, int style) {
  if (!font) font = default_font();
  // A missing measure record is reported with the same code as a missing font.
  if (!font || !measure) return ERR_OUT_OF_MEMORY;
  switch (font->kind) {
    case FONTKIND_BITMAP:
    // The style is not passed on for bitmap fonts, only for system fonts.
    case FONTKIND_COLOUR: bitmap_font_measure_append(font, measure, text, length); return 0;
    case FONTKIND_NATIVE:
      if (!gfx_system().measure_append) return ERR_TEXT_OPERATION;
      return gfx_system().measure_append(font, measure, text, length, style);
    default: return 0;
  }
}

// There is no error result: without a font, a hook or a known kind, *extent keeps its old
// contents.
void font_measure_extent(vxFont* font, const vxTextMeasure& measure, int style, vxTextExtent* extent) {
  if (!font) font = default_font();
  if (!font || !extent) return;
  switch (font->kind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOUR: bitmap_font_measure_extent(font, measure, extent); break;
    case FONTKIND_NATIVE:
      if (gfx_system().measure_extent) gfx_system().measure_extent(font, measure, style, extent);
      break;
    default: break;
  }
}

int font_is_native(const vxFont* font) {
  // The platform hook has the last word; the record's native field is not consulted.
  return font && font->kind == FONTKIND_NATIVE && gfx_system().font_is_native ? gfx_system().font_is_native(font) : 0;
}

void font_set_scale(vxFont* font, double scale_x, double scale_y) {
  // Bitmap fonts read from files have unscaled values of 0, so scaling them would wipe out their
  // height and baseline.
  if (!font || !font->scalable) return;
  font->scale_x = scale_x;
  font->scale_y = scale_y;
  // Starts from the unscaled value, so calls do not add up: an unscaled height of 13 gives 20 at
  // scale 1.5 and 13 again at 1.0.
  font->height = scaled_metric(scale_y, font->unscaled_height);
  font->baseline = scaled_metric(scale_y, font->unscaled_baseline);
}
