// Feeds arbitrary text, format tags and layout settings to the rich-text
// formatter: the tag parser, runs, word wrap (recorded, then replayed),
// tabs, trimming, and the renderer with every effect, with the built-in
// font. Then the same record through the formatter's entry as a text
// object, under a transform taken from the input.
//
// The first eight bytes are the settings: style bits, wrap width, align,
// kind and tabs, shadow and edge sizes and direction, a scale and a turn;
// the rest is the text (cut at its first zero byte, as script strings are
// handed over). The seeds in fuzz/corpus/text_format/ are texts of the
// formatter's tests with settings in front.
#include "objects/text_format.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/layer.h"
#include "display/position.h"
#include "display/transform.h"

namespace {

vxFont* g_font = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_font && font_default_init(&g_font) != 0) return 0;
  if (size < 8) return 0;
  const uint8_t* s = data;
  std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
  text.resize(std::strlen(text.c_str()));

  vxTextStyle style;
  style.font = g_font;
  style.flags = NORMAL | ((s[0] & 0x7F) & ~ANTIALIAS);
  style.colour = (s[0] & 0x80) ? 0x80FFFFFFu : 0xFFFFFFu;
  style.shadow_size = 1 + (s[5] & 0x3F);
  style.edge_size = 1 + (s[6] & 0x0F);
  style.shadow_direction = s[6] >> 4;
  style.edge_colour = (s[7] & 1) ? 0x40112233u : 0x112233u;
  const int32_t wrap = s[1] * 4;
  const int32_t aligns[] = {POS_LEFT, POS_CENTER, POS_RIGHT, 0};
  const int32_t align = aligns[s[2] & 3];
  const int kind = (s[2] & 4) ? TEXTKIND_PRINT : TEXTKIND_TEXTOUT;
  const int32_t tabs[] = {24, 40, 100, 160};

  vxTextLayoutRequest r;
  r.text = text.c_str();
  r.no_tags = (s[2] >> 3) & 1;
  r.kind = kind;
  r.style = style;
  r.start_x = s[3] & 0x3F;
  r.wrap_width = wrap;
  r.align = align;
  r.line_width = kind == TEXTKIND_PRINT ? wrap : 0;
  r.tabs = tabs;
  r.tab_count = (s[3] >> 6) + 1;
  vxTextLayout first;
  if (layout_rich_text(nullptr, r, &first) != 0) return 0;

  // Replayed: the same lines whatever the wrap width.
  vxTextLayoutRequest again = r;
  again.wrap_width = 7;
  again.breaks = first.breaks.data();
  again.break_count = int32_t(first.breaks.size());
  int32_t none = 0;
  if (!again.breaks) again.breaks = &none;
  again.tab_entries = first.tab_entries.data();
  again.tab_entry_count = int32_t(first.tab_entries.size());
  if (kind == TEXTKIND_PRINT && !again.tab_entries) again.tab_entries = &none;
  vxTextLayout second;
  if (layout_rich_text(nullptr, again, &second) != 0 || second.runs.size() != first.runs.size()) __builtin_trap();
  for (size_t k = 0; k < first.runs.size(); ++k)
    if (first.runs[k].y != second.runs[k].y || first.runs[k].length != second.runs[k].length) __builtin_trap();

  vxTextImage image{};
  if (render_text_runs(style, first.plain.c_str(), r.start_x, wrap, 0, align, 0, &first.runs, &image) == 0) {
    if (!image.bitmap || (!image.mask && !image.alpha) || image.visible_width > image.width) __builtin_trap();
    free_text_image(&image);
  }

  // The whole formatter, as a text object under a transform.
  vxTextLayerParams params{};
  params.style = style;
  params.text = text.data();
  params.alignment = align;
  params.rightMargin = wrap;
  vxTransform t;
  init_transform(&t);
  t.rotation = (s[4] & 0x0F) * 45;
  t.scaleX = t.scaleY = 0.5 + (s[4] >> 4) / 8.0;
  set_transform(&t, 0, 0, 0, 0, t.scaleX, t.scaleY, t.rotation);
  vxTextImage object{};
  if (format_rich_text(nullptr, nullptr, nullptr, &params, TEXTKIND_OBJECT, r.no_tags, &t, nullptr,
                       FORMAT_RERENDER | FORMAT_NOGEOMETRY, &object) == 0)
    free_text_image(&object);
  free_text_tables(&params);
  return 0;
}
