// The rich-text renderer: aligns the laid-out runs, sizes the picture, and
// paints every run with its glyphs, the software bold, italic and underline
// of bitmap fonts, its shadow and its edge, on the 1-bit path (bitmap fonts
// and plain system fonts) or the anti-aliased path (system fonts).
//
// Edges and shadows are squares of (2e + 1)^2 stamps of a run's glyphs. On
// the 1-bit path every stamp of a square writes the same colour and opacity,
// so one stamp of the glyph mask dilated by the square gives the same pixels;
// on the anti-aliased path the stamps paint one colour wherever any of them
// has coverage (again a dilation) and add up the coverage (a box sum). Both
// are computed in time proportional to the area, not to the square.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/errors.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/dilate.h"
#include "objects/text_format.h"
#include "osdep/os.h"

namespace {

constexpr char kNegativeStamp[] = "ERROR! EDGEDRAW CALLED WITH NEGATIVE X/Y!\n";

int32_t transparency(uint32_t colour) { return int32_t(colour >> 24); }
int32_t opacity(uint32_t colour) { return 255 - transparency(colour); }
int32_t rgb(uint32_t colour) { return int32_t(colour & 0xFFFFFF); }

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Cuts a w x h rectangle at (sx, sy) of a source of sw x sh, going to (dx, dy)
// of a destination of dw x dh, to what lies inside both. false when nothing
// is left.
bool clip_rect(int* sx, int* sy, int* dx, int* dy, int* w, int* h, int sw, int sh, int dw, int dh) {
  int64_t x0 = *sx, y0 = *sy, x1 = *dx, y1 = *dy, cw = *w, ch = *h;
  if (x0 < 0) cw += x0, x1 -= x0, x0 = 0;
  if (y0 < 0) ch += y0, y1 -= y0, y0 = 0;
  if (x1 < 0) cw += x1, x0 -= x1, x1 = 0;
  if (y1 < 0) ch += y1, y0 -= y1, y1 = 0;
  cw = std::min({cw, int64_t(sw) - x0, int64_t(dw) - x1});
  ch = std::min({ch, int64_t(sh) - y0, int64_t(dh) - y1});
  if (cw < 1 || ch < 1) return false;
  *sx = int(x0), *sy = int(y0), *dx = int(x1), *dy = int(y1), *w = int(cw), *h = int(ch);
  return true;
}

// Shadow offsets by direction; south-east for every value outside 0..7.
void shadow_offset(const vxTextStyle& s, int* dx, int* dy) {
  const int v = s.shadow_size;
  switch (s.shadow_direction) {
    case SHDWNORTH: *dx = 0, *dy = -v; break;
    case SHDWNORTHEAST: *dx = v, *dy = -v; break;
    case SHDWEAST: *dx = v, *dy = 0; break;
    case SHDWSOUTH: *dx = 0, *dy = v; break;
    case SHDWSOUTHWEST: *dx = -v, *dy = v; break;
    case SHDWWEST: *dx = -v, *dy = 0; break;
    case SHDWNORTHWEST: *dx = -v, *dy = -v; break;
    default: *dx = v, *dy = v; break;
  }
}

// The italic slant of row j of a line: a pixel per two rows, pivoting near
// the baseline.
void italic_shifts(int baseline, int rows, std::vector<int>* out) {
  out->resize(size_t(rows));
  int s = baseline / 2;
  for (int j = 0; j < rows; ++j) {
    if ((baseline - j) % 2 == 0) --s;
    (*out)[size_t(j)] = s;
  }
}

struct MaskFree {
  void operator()(vxMask* m) const { mask_free(m); }
};
struct AlphaFree {
  void operator()(vxAlphaChannel* a) const { alpha_free(a); }
};
struct BitmapFree {
  void operator()(vxBitmap* b) const {
    if (b) bitmap_free(b);
  }
};
using MaskPtr = std::unique_ptr<vxMask, MaskFree>;
using AlphaPtr = std::unique_ptr<vxAlphaChannel, AlphaFree>;
using BitmapPtr = std::unique_ptr<vxBitmap, BitmapFree>;

// The planes of the picture and the work canvases of one rendering.
struct Canvas {
  int width = 0, height = 0;  // the picture
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int line_height = 0;
  // Work canvases, width x (line height + 1).
  BitmapPtr line_bitmap;  // colour fonts
  MaskPtr line_mask;
  AlphaPtr coverage;  // anti-aliased
  MaskPtr glyphs;     // 1-bit
  MaskPtr slanted;    // software bold and italic
  // Squares of stamps.
  MaskPtr dilated;
  std::vector<uint32_t> sums;
  std::vector<uint16_t> sums16;
  std::vector<uint8_t> spread;  // where any stamp of a square has coverage
  size_t sums_per_row = 0;
};

// One stamp of a glyph mask, or none at a negative position (which the
// console is told of).
bool stamp_position_ok(int x, int y) {
  if (x >= 0 && y >= 0) return true;
  os_printf(kNegativeStamp);
  return false;
}

// The square of stamps of a glyph mask (cw x ch at 0, 0) centred on (x, y):
// one stamp of the dilated mask when every stamp position is in the picture,
// else stamp by stamp, column by column.
vxErrorCode stamp_square(Canvas& c, vxMask* glyphs, int x, int y, int cw, int ch, int e, uint32_t colour) {
  if (int64_t(x) - e >= 0 && int64_t(y) - e >= 0) {
    if (!c.dilated) {
      c.dilated.reset(mask_new(nullptr, c.width + 2 * e, c.line_height + 1 + 2 * e, 0));
      if (!c.dilated) return ERR_OUT_OF_MEMORY;
    }
    if (c.dilated->width < cw + 2 * e || c.dilated->height < ch + 2 * e) {
      c.dilated.reset(mask_new(nullptr, cw + 2 * e, ch + 2 * e, 0));
      if (!c.dilated) return ERR_OUT_OF_MEMORY;
    }
    if (mask_dilate_square(glyphs, 0, 0, cw, ch, e, c.dilated.get())) return ERR_OUT_OF_MEMORY;
    paint_run_glyphs(c.dilated.get(), 0, 0, c.bitmap, c.mask, c.alpha, x - e, y - e, cw + 2 * e, ch + 2 * e, colour,
                     c.width, c.height);
    return 0;
  }
  for (int i = -e; i <= e; ++i) {
    for (int j = -e; j <= e; ++j) {
      int sx = x + i, sy = y + j;
      if (sx < 0) {
        os_printf(kNegativeStamp);
        continue;
      }
      if (sy < 0) {
        os_printf(kNegativeStamp);
        break;
      }
      paint_run_glyphs(glyphs, 0, 0, c.bitmap, c.mask, c.alpha, sx, sy, cw, ch, colour, c.width, c.height);
    }
  }
  return 0;
}

// The sums of a run's coverage over squares of side 2e + 1: sums16 holds
// them divided by 2e + 1 and capped at 255, spread 255 wherever any
// coverage lies inside the square. (cw + 2e + 1) x (ch + 2e + 1).
vxErrorCode square_sums(Canvas& c, int cw, int ch, int e) {
  const size_t w = size_t(cw) + 2 * size_t(e) + 1, h = size_t(ch) + 2 * size_t(e) + 1;
  c.sums_per_row = w;
  try {
    if (c.sums.size() < w * h) {
      c.sums.resize(w * h);
      c.sums16.resize(w * h);
      c.spread.resize(w * h);
    }
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  if (coverage_box_sum(c.coverage->data, c.coverage->bytes_per_row, cw, ch, e, c.sums.data(), w))
    return ERR_OUT_OF_MEMORY;
  const uint32_t side = uint32_t(2 * e + 1);
  for (size_t k = 0; k < w * h; ++k) {
    uint32_t v = c.sums[k];
    c.spread[k] = v ? 255 : 0;
    v /= side;
    c.sums16[k] = uint16_t(v > 255 ? 255 : v);
  }
  return 0;
}

// Paints the colour wherever the square of stamps at (x - e, y - e) has
// coverage (the stamps' mode 0: any coverage stores the colour).
void paint_spread(Canvas& c, int x, int y, int cw, int ch, int e, uint32_t colour) {
  const int w = cw + 2 * e + 1, h = ch + 2 * e + 1;
  vxAlphaChannel* spread = alpha_wrap(c.spread.data(), w, h, int(c.sums_per_row));
  if (!spread) return;
  clip_blt_alpha_channel(spread, 0, 0, c.bitmap, x - e, y - e, w, h, w, h, c.width, c.height, rgb(colour), 0, nullptr,
                         0, nullptr, 0, nullptr);
  alpha_free(spread);
}

// Combines the run's coverage into the picture's alpha channel at (x, y):
// opacity mode copies it for an opaque colour and scales it by the opacity
// otherwise; mode 2 cuts it out.
void combine_coverage(Canvas& c, int x, int y, int cw, int ch, int mode, int level) {
  clip_blit_alpha_plane(c.coverage.get(), 0, 0, c.alpha, x, y, cw, ch, cw, ch, c.width, c.height, mode, level);
}
void combine_opacity(Canvas& c, int x, int y, int cw, int ch, uint32_t colour) {
  if (transparency(colour) == 0) combine_coverage(c, x, y, cw, ch, 1, 0);
  else combine_coverage(c, x, y, cw, ch, 4, opacity(colour));
}
void paint_coverage(Canvas& c, int x, int y, int cw, int ch, uint32_t colour, int mode, int level) {
  clip_blt_alpha_channel(c.coverage.get(), 0, 0, c.bitmap, x, y, cw, ch, cw, ch, c.width, c.height, rgb(colour), mode,
                         c.alpha, level, nullptr, 0, nullptr);
}

// The anti-aliased shadow, edge and text of a run whose coverage is drawn.
vxErrorCode paint_antialiased(Canvas& c, const vxTextRun& run, int px, int py, int cw, int ch) {
  const vxTextStyle& s = run.style;
  const bool shadow = s.flags & SHADOW, edge = s.flags & EDGE;
  const int e = s.edge_size;
  int dx = 0, dy = 0;
  shadow_offset(s, &dx, &dy);
  if (edge)
    if (vxErrorCode rc = square_sums(c, cw, ch, e)) return rc;
  const int sw = cw + 2 * e + 1, sh = ch + 2 * e + 1;
  if (shadow && !edge) {
    paint_coverage(c, px + dx, py + dy, cw, ch, s.shadow_colour, 0, 0);
    combine_opacity(c, px + dx, py + dy, cw, ch, s.shadow_colour);
  } else if (shadow) {
    paint_spread(c, px + dx, py + dy, cw, ch, e, s.shadow_colour);
    edge_sum_to_alpha(c.sums16.data(), int(c.sums_per_row), 0, 0, c.alpha, px + dx - e, py + dy - e, sw, sh, c.width,
                      c.height, transparency(s.shadow_colour));
  }
  if (edge) {
    if (shadow) {
      clip_blt_alpha_channel(nullptr, 0, 0, c.bitmap, px - e, py - e, sw, sh, sw, sh, c.width, c.height,
                             rgb(s.edge_colour), 3, c.alpha, opacity(s.edge_colour), c.sums16.data(),
                             int(c.sums_per_row), nullptr);
    } else {
      paint_spread(c, px, py, cw, ch, e, s.edge_colour);
      edge_sum_to_alpha(c.sums16.data(), int(c.sums_per_row), 0, 0, c.alpha, px - e, py - e, sw, sh, c.width, c.height,
                        transparency(s.edge_colour));
    }
  }
  if (!edge && !shadow) {
    combine_opacity(c, px, py, cw, ch, s.colour);
    paint_coverage(c, px, py, cw, ch, s.colour, 0, 0);
  } else if (!edge) {
    paint_coverage(c, px, py, cw, ch, s.colour, 2, 255);
  } else {
    const int t = transparency(s.colour);
    if (t == 255) {
      combine_coverage(c, px, py, cw, ch, 2, 0);
    } else if (t > 0) {
      combine_coverage(c, px, py, cw, ch, 2, 0);
      paint_coverage(c, px, py, cw, ch, s.colour, 2, 255 - t);
    } else if (transparency(s.edge_colour) != 0) {
      combine_coverage(c, px, py, cw, ch, 2, 0);
      paint_coverage(c, px, py, cw, ch, s.colour, 2, 255);
    } else {
      paint_coverage(c, px, py, cw, ch, s.colour, 1, 0);
    }
  }
  return 0;
}

// The software underline of bitmap fonts: its first row and thickness.
void underline_rows(const vxFont* f, int* row, int* rows) {
  const int h = f->height, b = f->baseline, d = h - b;
  if (d == 0) *row = b, *rows = 1;
  else if (d == 1) *row = b + 1, *rows = 1;
  else *rows = std::max(1, d / 3), *row = b + *rows;
}

vxErrorCode render_run(Canvas& c, const vxTextRun& run, const char* text, int x_offset, int y_offset, bool antialias) {
  const vxTextStyle& s = run.style;
  vxFont* font = s.font ? s.font : font_get_default();
  if (!font) return ERR_OUT_OF_MEMORY;
  const vxStyledTextExtent& ex = run.extent;
  const int x0 = -std::min(ex.min_x, 0);
  int64_t cw64 = int64_t(ex.effective_width - ex.width < 1 ? ex.width : ex.effective_width) + x0;
  const int cw = int(std::min<int64_t>(cw64, c.width));
  const int ch = c.line_height + 1;
  if (cw < 1) return 0;
  const int px = clamp32(int64_t(run.x) - x0 - x_offset), py = clamp32(int64_t(run.y) - y_offset);
  const vxTextClip clip{0, 0, cw, ch};
  const bool native = font->native;
  const bool colour_font = font->kind == FONTKIND_COLOUR;
  int ul_row = 0, ul_rows = 0;
  const bool underline = (s.flags & UNDERLINED) && !native;
  if (underline) underline_rows(font, &ul_row, &ul_rows);
  const int ul_end = std::min(ch, ul_row + ul_rows);
  const int ul_width = std::min(ex.width, cw - x0);
  std::vector<int> slant;
  if (s.flags & ITALIC) italic_shifts(font->baseline, ch, &slant);

  if (colour_font) {
    bitmap_fill_rect(c.line_bitmap.get(), 0, 0, cw, ch, 0);
    mask_fill_rect(c.line_mask.get(), 0, 0, cw, ch, MASKINVISIBLE);
    if (vxErrorCode rc = font_draw_text(font, c.line_bitmap.get(), c.line_mask.get(), x0, 0, text + run.start,
                                        run.length, s.flags, clip, -1))
      return rc;
    if (underline && ul_width > 0 && ul_row < ch) {
      bitmap_fill_rect(c.line_bitmap.get(), x0, ul_row, ul_width, ul_end - ul_row, uint32_t(rgb(s.colour)));
      mask_fill_rect(c.line_mask.get(), x0, ul_row, ul_width, ul_end - ul_row, MASKVISIBLE);
    }
    for (int j = 0; j < ch; ++j) {
      const int shift = slant.empty() ? 0 : slant[size_t(j)];
      int sx = 0, sy = j, dx = px + shift, dy = py + j, w = cw, h = 1;
      if (!clip_rect(&sx, &sy, &dx, &dy, &w, &h, cw, ch, c.width, c.height)) continue;
      BLTMASK(c.line_bitmap.get(), sx, sy, c.bitmap, dx, dy, w, h, c.line_mask.get());
      if (c.alpha) blit_mask_to_alpha(c.line_mask.get(), sx, sy, c.alpha, dx, dy, w, h, opacity(s.colour));
      else mask_blit(c.line_mask.get(), sx, sy, c.mask, dx, dy, w, h, MASKVISIBLE);
    }
    return 0;
  }

  if (antialias) {
    alpha_fill_rect(c.coverage.get(), 0, 0, cw, ch, 0);
    if (vxErrorCode rc =
            font_draw_text(font, c.coverage.get(), nullptr, x0, 0, text + run.start, run.length, s.flags, clip, -1))
      return rc;
    if (underline && ul_width > 0 && ul_row < ch)
      alpha_fill_rect(c.coverage.get(), x0, ul_row, ul_width, ul_end - ul_row, 255);
    return paint_antialiased(c, run, px, py, cw, ch);
  }

  mask_fill_rect(c.glyphs.get(), 0, 0, cw, ch, MASKINVISIBLE);
  if (vxErrorCode rc =
          font_draw_text(font, c.glyphs.get(), nullptr, x0, 0, text + run.start, run.length, s.flags, clip, -1))
    return rc;
  vxMask* glyphs = c.glyphs.get();
  if ((s.flags & (BOLD | ITALIC)) && !native) {
    vxMask* out = c.slanted.get();
    mask_fill_rect(out, 0, 0, cw, ch, MASKINVISIBLE);
    for (int p = 0; p <= ((s.flags & BOLD) ? 1 : 0); ++p) {
      for (int j = 0; j < (slant.empty() ? 1 : ch); ++j) {
        const int shift = (slant.empty() ? 0 : slant[size_t(j)]) + p;
        int sx = 0, sy = slant.empty() ? 0 : j, dx = shift, dy = sy, w = cw, h = slant.empty() ? ch : 1;
        if (clip_rect(&sx, &sy, &dx, &dy, &w, &h, cw, ch, cw, ch)) mask_blit(glyphs, sx, sy, out, dx, dy, w, h, MASKOR);
      }
    }
    glyphs = out;
  }
  // The underline goes into the picture that is stamped, so that it keeps
  // its place and length under bold and italic.
  if (underline && ul_width > 0 && ul_row < ch) mask_fill_rect(glyphs, x0, ul_row, ul_width, ul_end - ul_row, MASKOR);

  const bool shadow = s.flags & SHADOW, edge = s.flags & EDGE;
  const int e = s.edge_size;
  if (shadow) {
    int dx = 0, dy = 0;
    shadow_offset(s, &dx, &dy);
    const int sx = clamp32(int64_t(px) + dx), sy = clamp32(int64_t(py) + dy);
    if (edge) {
      if (vxErrorCode rc = stamp_square(c, glyphs, sx, sy, cw, ch, e, s.shadow_colour)) return rc;
    } else if (stamp_position_ok(sx, sy)) {
      paint_run_glyphs(glyphs, 0, 0, c.bitmap, c.mask, c.alpha, sx, sy, cw, ch, s.shadow_colour, c.width, c.height);
    }
  }
  if (edge)
    if (vxErrorCode rc = stamp_square(c, glyphs, px, py, cw, ch, e, s.edge_colour)) return rc;
  if (stamp_position_ok(px, py))
    paint_run_glyphs(glyphs, 0, 0, c.bitmap, c.mask, c.alpha, px, py, cw, ch, s.colour, c.width, c.height);
  return 0;
}

}  // namespace

void free_text_image(vxTextImage* image) {
  if (!image) return;
  if (image->bitmap) bitmap_free(image->bitmap);
  mask_free(image->mask);
  alpha_free(image->alpha);
  *image = vxTextImage{};
}

void paint_run_glyphs(vxMask* glyphs, int sx, int sy, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x,
                      int y, int w, int h, uint32_t colour, int pw, int ph) {
  if (!glyphs || !bitmap) return;
  if (!clip_rect(&sx, &sy, &x, &y, &w, &h, glyphs->width, glyphs->height, std::min(pw, bitmap->width),
                 std::min(ph, bitmap->height)))
    return;
  BLTTEMPLATE(glyphs, sx, sy, bitmap, x, y, w, h, uint32_t(rgb(colour)));
  if (alpha) {
    if (clip_rect(&sx, &sy, &x, &y, &w, &h, glyphs->width, glyphs->height, alpha->width, alpha->height))
      blit_mask_to_alpha(glyphs, sx, sy, alpha, x, y, w, h, opacity(colour));
  } else if (mask) {
    mask_blit(glyphs, sx, sy, mask, x, y, w, h, MASKOR);
  }
}

void edge_sum_to_alpha(const uint16_t* sums, int sums_per_row, int sx, int sy, vxAlphaChannel* alpha, int x, int y,
                       int w, int h, int pw, int ph, int t) {
  if (!sums || !alpha) return;
  if (!clip_rect(&sx, &sy, &x, &y, &w, &h, sums_per_row, INT32_MAX, std::min(pw, alpha->width),
                 std::min(ph, alpha->height)))
    return;
  for (int j = 0; j < h; ++j) {
    const uint16_t* s = sums + int64_t(sy + j) * sums_per_row + sx;
    uint8_t* a = alpha->data + int64_t(y + j) * alpha->bytes_per_row + x;
    for (int i = 0; i < w; ++i) {
      const uint32_t v = s[i];
      if (v) a[i] = uint8_t(t == 0 ? v : uint32_t(255 - t) * v / 255);
    }
  }
}

vxErrorCode render_text_runs(const vxTextStyle& style, const char* plain, int start_x, int wrap_width, int antialias,
                             int align, int measure_only, std::vector<vxTextRun>* runs_in, vxTextImage* out) {
  *out = vxTextImage{};
  std::vector<vxTextRun>& runs = *runs_in;
  vxFont* font = style.font ? style.font : font_get_default();
  if (!font) return ERR_OUT_OF_MEMORY;
  const int line_height = runs.empty() || !runs[0].style.font ? font->height : runs[0].style.font->height;

  // A text left without runs (blanks only) is an invisible picture of one
  // line.
  if (runs.empty()) {
    out->visible_width = out->width = 1;
    out->height = std::max(1, line_height);
    if (measure_only) return 0;
    out->bitmap = bitmap_new(1, out->height);
    out->mask = mask_new(nullptr, 1, out->height, 1);
    if (!out->bitmap || !out->mask) {
      free_text_image(out);
      return ERR_OUT_OF_MEMORY;
    }
    bitmap_fill_rect(out->bitmap, 0, 0, 1, out->height, 0);
    return 0;
  }

  // 1. A one-line text starts where its first run does.
  bool one_line = std::all_of(runs.begin(), runs.end(), [](const vxTextRun& r) { return r.y == 0; });
  if (one_line) {
    for (vxTextRun& r : runs) r.x = clamp32(int64_t(r.x) - start_x);
    out->shift = start_x;
  }

  // 2. The picture's geometry.
  int64_t x_offset = 0, y_offset = 0, ink_right = INT64_MIN, raw_width = INT64_MIN, bottom = 0, extra_bottom = 0;
  for (const vxTextRun& r : runs) {
    const vxStyledTextExtent& e = r.extent;
    x_offset = std::min<int64_t>(x_offset, int64_t(r.x) + std::min(e.min_x, 0) + e.extra_min_x);
    y_offset = std::min<int64_t>(y_offset, e.extra_min_y);
    ink_right = std::max<int64_t>(ink_right, int64_t(r.x) + e.max_x + 1);
    raw_width = std::max<int64_t>(raw_width, int64_t(r.x) + e.effective_width + e.extra_max_x);
    bottom = std::max<int64_t>(bottom, r.y);
    extra_bottom = std::max<int64_t>(extra_bottom, e.extra_max_y);
  }
  const int64_t width = std::max<int64_t>(1, raw_width - x_offset);
  const int64_t height = std::max<int64_t>(1, bottom + line_height + extra_bottom - y_offset + 1);
  if (width > INT32_MAX || height > INT32_MAX) return ERR_OUT_OF_MEMORY;
  int64_t visible = width;
  if (wrap_width >= 1) visible = std::max<int64_t>(1, std::min<int64_t>(width, int64_t(wrap_width) - x_offset));

  // 3. Lines are aligned against the widest line of the block.
  if (align == POS_CENTER || align == POS_RIGHT) {
    for (size_t a = 0; a < runs.size();) {
      size_t b = a;
      while (b < runs.size() && runs[b].y == runs[a].y) ++b;
      const vxTextRun& last = runs[b - 1];
      int64_t move = ink_right - last.x - last.extent.max_x - 1;
      if (align == POS_CENTER) move /= 2;
      for (size_t k = a; k < b; ++k) runs[k].x = clamp32(runs[k].x + move);
      a = b;
    }
  }

  out->x_offset = int32_t(x_offset);
  out->y_offset = int32_t(y_offset);
  out->width = int32_t(width);
  out->height = int32_t(height);
  out->visible_width = int32_t(visible);
  if (measure_only) return 0;

  // 5. Planes: an alpha channel where anything is anti-aliased or
  // transparent, else a mask.
  bool need_alpha = (style.flags & ANTIALIAS) != 0;
  bool any_edge = false, any_slant = false;
  int max_edge = 0;
  for (const vxTextRun& r : runs) {
    const vxTextStyle& s = r.style;
    if (transparency(s.colour) || ((s.flags & SHADOW) && transparency(s.shadow_colour)) ||
        ((s.flags & EDGE) && transparency(s.edge_colour)))
      need_alpha = true;
    if (s.flags & EDGE) any_edge = true, max_edge = std::max(max_edge, s.edge_size);
    if (s.flags & (BOLD | ITALIC)) any_slant = true;
  }
  Canvas c;
  c.width = int(width);
  c.height = int(height);
  c.line_height = std::max(0, line_height);
  const int rows = c.line_height + 1;
  BitmapPtr bitmap(bitmap_new(c.width, c.height));
  MaskPtr mask;
  AlphaPtr alpha;
  if (!bitmap) return ERR_OUT_OF_MEMORY;
  bitmap_fill_rect(bitmap.get(), 0, 0, c.width, c.height, 0);
  if (need_alpha) alpha.reset(alpha_new(c.width, c.height, 1));
  else mask.reset(mask_new(nullptr, c.width, c.height, 1));
  if (!alpha && !mask) return ERR_OUT_OF_MEMORY;
  c.bitmap = bitmap.get();
  c.mask = mask.get();
  c.alpha = alpha.get();
  const bool aa = antialias && (style.flags & ANTIALIAS);
  if (font->kind == FONTKIND_COLOUR) {
    c.line_bitmap.reset(bitmap_new(c.width, rows));
    c.line_mask.reset(mask_new(nullptr, c.width, rows, 1));
    if (!c.line_bitmap || !c.line_mask) return ERR_OUT_OF_MEMORY;
  } else if (aa) {
    c.coverage.reset(alpha_new(c.width, rows, 1));
    if (!c.coverage) return ERR_OUT_OF_MEMORY;
    if (any_edge) {
      try {
        size_t n = (size_t(c.width) + 2 * size_t(max_edge) + 1) * (size_t(rows) + 2 * size_t(max_edge) + 1);
        c.sums.resize(n);
        c.sums16.resize(n);
        c.spread.resize(n);
      } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
      }
    }
  } else {
    c.glyphs.reset(mask_new(nullptr, c.width, rows, 1));
    if (!c.glyphs) return ERR_OUT_OF_MEMORY;
    if (any_slant) {
      c.slanted.reset(mask_new(nullptr, c.width, rows, 1));
      if (!c.slanted) return ERR_OUT_OF_MEMORY;
    }
  }

  // 6. The runs.
  for (const vxTextRun& r : runs) {
    if (r.length < 1) continue;
    if (vxErrorCode rc = render_run(c, r, plain, out->x_offset, out->y_offset, aa)) return rc;
  }
  blit_sync_hook(0);
  out->bitmap = bitmap.release();
  out->mask = mask.release();
  out->alpha = alpha.release();
  return 0;
}
