// The current text style, the font cache, the fonts scripts open by
// identifier, and the measurement of styled text.
#include "objects/text_style.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "objects/object_rules.h"

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
constexpr char kFontSuffix[] = ".font";

// One opened font per mapped name and size; entries stay until the text
// library is freed, whatever the scripts close.
struct CacheEntry {
  std::string name;
  int size;
  vxFont* font;
};

vxTextStyle g_style;
std::vector<CacheEntry> g_cache;
vxFontHandle* g_handles = nullptr;

bool has_prefix(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The name a font is opened and cached under: the two built-in names map to
// their fonts, linked fonts keep theirs, ".font" goes. 0 or 1335.
vxErrorCode map_font_name(const char* name, std::string* out) {
  if (strcasecmp(name, BITMAP_DEFAULT_NAME) == 0) {
    *out = "topaz";
    return 0;
  }
  if (strcasecmp(name, TRUETYPE_DEFAULT_NAME) == 0) {
    *out = "Arial";
    return 0;
  }
  if (has_prefix(name, kChunkPrefix)) {
    *out = name;
    return 0;
  }
  // A font is a name, never a path: the contents files are looked for where
  // fonts live.
  if (file_part(name) != name) return ERR_FONT_IS_FILE;
  *out = name;
  size_t n = out->size(), suffix = sizeof kFontSuffix - 1;
  if (n >= suffix && strcasecmp(out->c_str() + n - suffix, kFontSuffix) == 0) out->resize(n - suffix);
  return 0;
}

}  // namespace

vxTextStyle* get_text_style() { return &g_style; }

vxFont* get_current_font() { return g_style.font; }

void style_text_extent(const vxTextExtent& plain, const vxTextStyle& style, vxStyledTextExtent* out) {
  *out = vxStyledTextExtent{};
  const vxFont* font = style.font ? style.font : font_get_default();
  out->width = plain.width;
  out->min_x = plain.min_x;
  out->min_y = plain.min_y;
  out->max_x = plain.max_x;
  out->max_y = plain.max_y;
  out->height = font ? font->height : plain.height;
  const bool native = font && font->native;
  // The bitmap fonts' software bold smears one pixel to the right; their
  // italic slants one pixel per two rows about the baseline.
  if ((style.flags & BOLD) && !native && !(style.flags & ANTIALIAS)) out->max_x += 1;
  if ((style.flags & ITALIC) && !native && font) {
    out->max_x += font->baseline / 2;
    out->min_x -= (font->height - font->baseline) / 2;
  }
  out->effective_width = out->max_x < out->width ? out->width : out->max_x + 1;
  if (style.flags & EDGE) {
    out->extra_min_x = out->extra_min_y = -style.edge_size;
    out->extra_max_x = out->extra_max_y = style.edge_size;
  }
  if (style.flags & SHADOW) {
    const int32_t s = style.shadow_size;
    switch (style.shadow_direction) {
      case SHDWNORTH: out->extra_min_y -= s; break;
      case SHDWNORTHEAST: out->extra_max_x += s, out->extra_min_y -= s; break;
      case SHDWEAST: out->extra_max_x += s; break;
      case SHDWSOUTH: out->extra_max_y += s; break;
      case SHDWSOUTHWEST: out->extra_min_x -= s, out->extra_max_y += s; break;
      case SHDWWEST: out->extra_min_x -= s; break;
      case SHDWNORTHWEST: out->extra_min_x -= s, out->extra_min_y -= s; break;
      default: out->extra_max_x += s, out->extra_max_y += s; break;
    }
  }
}

vxErrorCode text_extent_styled(const char* text, int length, vxStyledTextExtent* out, const vxTextStyle& style) {
  *out = vxStyledTextExtent{};
  vxTextExtent plain{};
  if (vxErrorCode rc = font_text_extent(style.font, text, length, style.flags, &plain)) return rc;
  style_text_extent(plain, style, out);
  return 0;
}

vxErrorCode open_font_cached(const char* name, int size, vxFont** out) {
  *out = nullptr;
  std::string mapped;
  if (vxErrorCode rc = map_font_name(name ? name : "", &mapped)) return rc;
  for (CacheEntry& e : g_cache) {
    if (e.size == size && strcasecmp(e.name.c_str(), mapped.c_str()) == 0) {
      font_set_scale(e.font, 1.0, 1.0);
      *out = e.font;
      return 0;
    }
  }
  vxFont* font = nullptr;
  if (vxErrorCode rc = font_open(mapped.c_str(), size, &font)) return rc;
  // The default font keeps its own name; every other font takes the name it
  // was asked for.
  if (font != font_get_default()) font->name = mapped;
  try {
    g_cache.push_back({mapped, size, font});
  } catch (const std::bad_alloc&) {
    font_free(font);
    return ERR_OUT_OF_MEMORY;
  }
  *out = font;
  return 0;
}

vxErrorCode find_font(vxObjectId id, vxFontHandle** out) {
  *out = nullptr;
  for (vxFontHandle* h = g_handles; h; h = h->next)
    if (h->id == id.id && h->handle == id.handle) {
      *out = h;
      return 0;
    }
  return object_not_found(id, ERR_FONT_NOT_FOUND);
}

int count_open_fonts() {
  int n = 0;
  for (vxFontHandle* h = g_handles; h; h = h->next) ++n;
  return n;
}

vxErrorCode add_font_handle(const vxNewObjectId& id, vxFont* font, vxFontHandle** out) {
  auto* h = static_cast<vxFontHandle*>(mem_alloc(sizeof(vxFontHandle), 1));
  if (!h) return ERR_OUT_OF_MEMORY;
  h->font = font;
  vxNewObjectId request = id;
  object_assign_id(h, &request);
  object_list_append(&g_handles, h);
  if (out) *out = h;
  return 0;
}

void remove_font_handle(vxFontHandle* handle) {
  object_list_unlink(&g_handles, handle);
  mem_free(handle);
}

vxErrorCode reset_text_style() {
  g_style = vxTextStyle{};
  return font_default_init(&g_style.font);
}

void free_text_fonts() {
  while (g_handles) remove_font_handle(g_handles);
  for (CacheEntry& e : g_cache) font_free(e.font);  // never the default font
  std::vector<CacheEntry>().swap(g_cache);
  g_style.font = nullptr;
  font_default_free();
}

namespace {

constexpr int kMsgOpeningFont = 410;
constexpr char kOpeningFont[] = "Opening font %s";

}  // namespace

const char* opening_font_text() {
  const char* text = get_message_text(kMsgOpeningFont);
  return text && *text ? text : kOpeningFont;
}

vxErrorCode open_font_handle(const vxNewObjectId& id, const char* name, int size, vxFontHandle** out) {
  progress_begin(opening_font_text(), name, 1);
  vxFont* font = nullptr;
  if (vxErrorCode rc = open_font_cached(name, size, &font)) {
    progress_failed();
    return rc;
  }
  if (vxErrorCode rc = add_font_handle(id, font, out)) {
    progress_failed();
    return rc;
  }
  progress_done();
  return 0;
}
