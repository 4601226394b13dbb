// The rich-text renderer. The 1-bit path with the built-in font is checked
// against golden pictures (bold smear, italic slant, underline row, shadow
// offsets, edge squares) and against the square of stamps done stamp by
// stamp; the anti-aliased path with DejaVu is checked by invariants (ink
// inside the measured box, the edge widening it by its size, no alpha
// outside) and against the stamps and sums done literally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/text_format.h"
#include "support/library_harness.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kGolden = std::string(VX_TEST_DATA) + "/objects/text/";

// The picture as a grey map: a visible pixel's red channel (0 for none, so
// the tests paint in colours whose red channel is not 0).
struct Grey {
  int w = 0, h = 0;
  std::vector<int> v;
  int at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

Grey grey_of(const vxTextImage& im) {
  Grey g;
  g.w = im.width;
  g.h = im.height;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      int shown = im.alpha ? im.alpha->data[y * im.alpha->bytes_per_row + x] : bitmap_read_pixel(im.mask, x, y, 1);
      g.v.push_back(shown ? int(bitmap_read_pixel(im.bitmap, x, y, 0) >> 16) : 0);
    }
  return g;
}

std::string pgm(const Grey& g) {
  std::ostringstream s;
  s << "P2\n" << g.w << " " << g.h << "\n255\n";
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) s << (x ? " " : "") << g.at(x, y);
    s << "\n";
  }
  return s.str();
}

struct Render : ::testing::Test {
  vxtest::Player p;
  struct Out {
    vxTextImage image{};
    ~Out() { free_text_image(&image); }
  };
  vxErrorCode render(const char* text, const vxTextStyle& style, int wrap, int align, Out* out) {
    vxTextLayoutRequest r;
    r.text = text;
    r.style = style;
    r.wrap_width = wrap;
    r.align = align;
    vxTextLayout l;
    if (vxErrorCode rc = layout_rich_text(p.L, r, &l)) return rc;
    return render_text_runs(style, l.plain.c_str(), 0, wrap, (style.flags & ANTIALIAS) ? 1 : 0, align, 0, &l.runs,
                            &out->image);
  }
  vxTextStyle plain() {
    vxTextStyle s = *get_text_style();
    s.colour = 0xFFFFFF;
    s.edge_colour = 0x808080;
    s.shadow_colour = 0x404040;
    return s;
  }
};

TEST_F(Render, GoldenPicturesOfTheBitmapPath) {
  struct Case {
    const char* name;
    const char* text;
    int32_t flags;
    int32_t shadow_size = 2, direction = SHDWSOUTHEAST, edge_size = 1;
  } cases[] = {
      {"plain", "Ag", NORMAL},
      {"bold", "Ag", BOLD},
      {"italic", "Ag", ITALIC},
      {"underline", "Ag", UNDERLINED},
      {"bold_italic_underline", "Ag", BOLD | ITALIC | UNDERLINED},
      {"shadow_se", "Ag", SHADOW},
      {"shadow_nw", "Ag", SHADOW, 3, SHDWNORTHWEST},
      {"shadow_w", "Ag", SHADOW, 1, SHDWWEST},
      {"edge", "Ag", EDGE, 2, 3, 2},
      {"edge_shadow", "A", EDGE | SHADOW, 3, SHDWSOUTH, 1},
      {"tags", "[b]A[/b][i]g[/i][u]x", NORMAL},
  };
  const bool update = std::getenv("VX_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    vxTextStyle s = plain();
    s.flags = NORMAL | c.flags;
    s.shadow_size = c.shadow_size;
    s.shadow_direction = c.direction;
    s.edge_size = c.edge_size;
    Out out;
    ASSERT_EQ(render(c.text, s, 0, POS_LEFT, &out), 0) << c.name;
    ASSERT_NE(out.image.mask, nullptr) << c.name;  // opaque colours: a mask
    std::string got = pgm(grey_of(out.image));
    std::string file = kGolden + c.name + ".pgm";
    if (update) {
      std::filesystem::create_directories(kGolden);
      std::ofstream(file) << got;
      continue;
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << c.name;
  }
}

TEST_F(Render, GeometryAlignmentAndPlanes) {
  vxTextStyle s = plain();
  {
    // Centred lines are centred against the widest line, not the wrap width.
    vxTextLayoutRequest r;
    r.text = "aaaa\nbb";
    r.style = s;
    r.wrap_width = 100;
    r.align = POS_CENTER;
    vxTextLayout l;
    ASSERT_EQ(layout_rich_text(p.L, r, &l), 0);
    Out out;
    ASSERT_EQ(render_text_runs(s, l.plain.c_str(), 0, 100, 0, POS_CENTER, 0, &l.runs, &out.image), 0);
    ASSERT_EQ(l.runs.size(), 2u);
    EXPECT_EQ(l.runs[1].x, 8);
    EXPECT_EQ(out.image.width, 32);
    Out measured;
    ASSERT_EQ(render_text_runs(s, l.plain.c_str(), 0, 100, 0, POS_RIGHT, 1, &l.runs, &measured.image), 0);
    EXPECT_EQ(measured.image.bitmap, nullptr);  // measuring makes no planes
    EXPECT_EQ(l.runs[1].x, 8 + 8);              // a right move after the centring
  }
  {
    // A word wider than the wrap width sticks out; the visible width is cut.
    Out out;
    ASSERT_EQ(render("wordwordword", s, 20, POS_LEFT, &out), 0);
    EXPECT_EQ(out.image.width, 96);
    EXPECT_EQ(out.image.visible_width, 20);
    s.flags = NORMAL | EDGE;  // the cut leaves room for the edge on the left
    Out edged;
    ASSERT_EQ(render("wordwordword", s, 20, POS_LEFT, &edged), 0);
    EXPECT_EQ(edged.image.x_offset, -2);
    EXPECT_EQ(edged.image.visible_width, 22);
    s.flags = NORMAL;
  }
  {
    // Blanks only, centred: no runs, an invisible picture one line high.
    Out out;
    ASSERT_EQ(render("   ", s, 0, POS_CENTER, &out), 0);
    EXPECT_EQ(out.image.width, 1);
    EXPECT_EQ(out.image.visible_width, 1);
    EXPECT_EQ(out.image.height, 8);
    ASSERT_NE(out.image.mask, nullptr);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(bitmap_read_pixel(out.image.mask, 0, y, 1), 0u);
  }
  {
    // Any transparency asks for an alpha channel carrying the opacity.
    struct Case {
      const char* text;
      int32_t flags;
      uint32_t colour, shadow_colour;
      int want;  // the largest alpha
    } cases[] = {
        {"A", NORMAL, 0x80FFFFFF, 0x404040, 127},
        {"A", NORMAL | SHADOW, 0xFFFFFF, 0x40404040, 255},
        {"[color=$C0FFFFFF]A", NORMAL, 0xFFFFFF, 0x404040, 63},
    };
    for (const Case& c : cases) {
      s.flags = c.flags;
      s.colour = c.colour;
      s.shadow_colour = c.shadow_colour;
      Out out;
      ASSERT_EQ(render(c.text, s, 0, POS_LEFT, &out), 0) << c.text;
      ASSERT_NE(out.image.alpha, nullptr) << c.text;
      EXPECT_EQ(out.image.mask, nullptr);
      int most = 0;
      for (int i = 0; i < out.image.width * out.image.height; ++i) most = std::max<int>(most, out.image.alpha->data[i]);
      EXPECT_EQ(most, c.want) << c.text;
    }
  }
}

struct SystemRender : Render {
  vxFont* font = nullptr;
  void SetUp() override {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    ASSERT_EQ(open_font_cached("DejaVu Sans", 24, &font), 0);
  }
  vxTextStyle aa(int32_t flags) {
    vxTextStyle s = plain();
    s.font = font;
    s.flags = NORMAL | ANTIALIAS | flags;
    return s;
  }
  // The box of the pixels with alpha, inclusive; empty when x1 < x0.
  struct Box {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  };
  // The box of the pixels painted in any colour but black.
  Box painted_box(const vxTextImage& im) {
    Box b;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        if (bitmap_read_pixel(im.bitmap, x, y, 0)) {
          b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        }
    return b;
  }
  Box alpha_box(const vxTextImage& im) {
    Box b;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        if (im.alpha->data[y * im.alpha->bytes_per_row + x]) {
          b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        }
    return b;
  }
};

TEST_F(SystemRender, AntialiasedInkStaysInTheMeasuredBox) {
  const char* text = "Wavy fjord";
  vxStyledTextExtent e;
  vxTextStyle s = aa(0);
  ASSERT_EQ(text_extent_styled(text, int(strlen(text)), &e, s), 0);
  Out plainly;
  ASSERT_EQ(render(text, s, 0, POS_LEFT, &plainly), 0);
  ASSERT_NE(plainly.image.alpha, nullptr);
  // The pen starts at (-x offset, -y offset) on the line's top; the ink box
  // is relative to the pen on the baseline.
  const int pen_x = -plainly.image.x_offset, base_y = -plainly.image.y_offset + font->baseline;
  Box b = alpha_box(plainly.image);
  ASSERT_LE(b.x0, b.x1);
  EXPECT_GE(b.x0, pen_x + e.min_x);
  EXPECT_LE(b.x1, pen_x + e.max_x);
  EXPECT_GE(b.y0, base_y + e.min_y);
  EXPECT_LE(b.y1, base_y + e.max_y);
  // Paint only where there is alpha: nothing is left outside it.
  for (int y = 0; y < plainly.image.height; ++y)
    for (int x = 0; x < plainly.image.width; ++x)
      if (!plainly.image.alpha->data[y * plainly.image.alpha->bytes_per_row + x]) {
        ASSERT_EQ(bitmap_read_pixel(plainly.image.bitmap, x, y, 0), 0u) << x << "," << y;
      }

  // An edge paints its colour over the ink widened by its size on every
  // side; its alpha (the summed coverage over the square's side) lies inside
  // that, reaching the full width where the ink is solid.
  for (int size : {1, 3, 8, 20}) {
    vxTextStyle edged = aa(EDGE);
    edged.edge_size = size;
    Out out;
    ASSERT_EQ(render(text, edged, 0, POS_LEFT, &out), 0);
    Box pb = painted_box(out.image), eb = alpha_box(out.image);
    const int dx = out.image.x_offset - plainly.image.x_offset, dy = out.image.y_offset - plainly.image.y_offset;
    EXPECT_EQ(pb.x0, b.x0 - dx - size) << size;
    EXPECT_EQ(pb.x1, b.x1 - dx + size) << size;
    EXPECT_EQ(pb.y0, b.y0 - dy - size) << size;
    EXPECT_EQ(pb.y1, b.y1 - dy + size) << size;
    EXPECT_GE(eb.x0, pb.x0);
    EXPECT_LE(eb.x1, pb.x1);
    EXPECT_GE(eb.y0, pb.y0);
    EXPECT_LE(eb.y1, pb.y1);
    EXPECT_LE(eb.x0, pb.x0 + 1) << size;
    EXPECT_GE(eb.y1, pb.y1 - 1) << size;
  }
  vxTextStyle shadowed = aa(SHADOW);
  shadowed.shadow_size = 5;
  shadowed.shadow_direction = SHDWSOUTHWEST;
  Out out;
  ASSERT_EQ(render(text, shadowed, 0, POS_LEFT, &out), 0);
  Box sb = alpha_box(out.image);
  EXPECT_EQ(out.image.x_offset, plainly.image.x_offset - 5);
  EXPECT_EQ(sb.x0, b.x0);  // the shadow's left edge, 5 left of the text's
  EXPECT_EQ(sb.y1, b.y1 + 5);
  EXPECT_EQ(sb.x1, b.x1 + 5);  // the text's right edge, 5 right of the picture's start
}

// The anti-aliased edge and shadow as written: every stamp of the square
// painted one by one, the coverage summed in 64 bits.
TEST_F(SystemRender, AntialiasedSquaresMatchTheStampsOneByOne) {
  struct Case {
    int32_t flags;
    int e;
    uint32_t colour, edge_colour, shadow_colour;
  } cases[] = {
      {EDGE, 1, 0xFFFFFF, 0x808080, 0},
      {EDGE, 8, 0xFFFFFF, 0x808080, 0},
      {EDGE, 40, 0xFFFFFF, 0x80808080, 0},  // sums far beyond 16 bits
      {EDGE | SHADOW, 6, 0x40FFFFFF, 0x808080, 0x404040},
      {EDGE | SHADOW, 12, 0xFFFFFF, 0x808080, 0x30404040},
  };
  for (const Case& c : cases) {
    vxTextStyle s = aa(c.flags);
    s.edge_size = c.e;
    s.shadow_size = 3;
    s.shadow_direction = SHDWSOUTHEAST;
    s.colour = c.colour;
    s.edge_colour = c.edge_colour;
    s.shadow_colour = c.shadow_colour;
    Out got;
    ASSERT_EQ(render("W", s, 0, POS_LEFT, &got), 0);
    const vxTextImage& im = got.image;

    // The run's coverage, drawn as the renderer draws it.
    vxStyledTextExtent ex;
    ASSERT_EQ(text_extent_styled("W", 1, &ex, s), 0);
    const int x0 = -std::min(ex.min_x, 0);
    const int cw = std::min((ex.effective_width - ex.width < 1 ? ex.width : ex.effective_width) + x0, im.width);
    const int ch = font->height + 1;
    vxAlphaChannel* cov = alpha_new(cw, ch, 1);
    ASSERT_EQ(font_draw_text(font, cov, nullptr, x0, 0, "W", 1, s.flags, vxTextClip{0, 0, cw, ch}, -1), 0);
    const int px = -x0 - im.x_offset, py = -im.y_offset;
    vxBitmap* bm = bitmap_new(im.width, im.height);
    bitmap_fill_rect(bm, 0, 0, im.width, im.height, 0);
    vxAlphaChannel* al = alpha_new(im.width, im.height, 1);
    const int e = c.e, side = 2 * e + 1, sw = cw + side, sh = ch + side;
    std::vector<uint64_t> sums(size_t(sw) * size_t(sh), 0);
    for (int j = 0; j < ch; ++j)
      for (int i = 0; i < cw; ++i)
        for (int b = 0; b < side; ++b)
          for (int a = 0; a < side; ++a) sums[size_t(j + b) * size_t(sw) + size_t(i + a)] += cov->data[j * cw + i];
    std::vector<uint16_t> capped(sums.size());
    for (size_t k = 0; k < sums.size(); ++k) capped[k] = uint16_t(std::min<uint64_t>(sums[k] / uint64_t(side), 255));
    auto stamps = [&](int x, int y, uint32_t colour) {
      for (int a = 0; a < side; ++a)
        for (int b = 0; b < side; ++b)
          clip_blt_alpha_channel(cov, 0, 0, bm, x - e + a, y - e + b, cw, ch, cw, ch, im.width, im.height,
                                 int(colour & 0xFFFFFF), 0, nullptr, 0, nullptr, 0, nullptr);
    };
    const int t = int(s.colour >> 24);
    if (c.flags & SHADOW) {
      stamps(px + 3, py + 3, s.shadow_colour);
      edge_sum_to_alpha(capped.data(), sw, 0, 0, al, px + 3 - e, py + 3 - e, sw, sh, im.width, im.height,
                        int(s.shadow_colour >> 24));
      clip_blt_alpha_channel(nullptr, 0, 0, bm, px - e, py - e, sw, sh, sw, sh, im.width, im.height,
                             int(s.edge_colour & 0xFFFFFF), 3, al, 255 - int(s.edge_colour >> 24), capped.data(), sw,
                             nullptr);
    } else {
      stamps(px, py, s.edge_colour);
      edge_sum_to_alpha(capped.data(), sw, 0, 0, al, px - e, py - e, sw, sh, im.width, im.height,
                        int(s.edge_colour >> 24));
    }
    if (t > 0 || (s.edge_colour >> 24)) {
      clip_blit_alpha_plane(cov, 0, 0, al, px, py, cw, ch, cw, ch, im.width, im.height, 2, 0);
      clip_blt_alpha_channel(cov, 0, 0, bm, px, py, cw, ch, cw, ch, im.width, im.height, int(s.colour & 0xFFFFFF), 2,
                             al, 255 - t, nullptr, 0, nullptr);
    } else {
      clip_blt_alpha_channel(cov, 0, 0, bm, px, py, cw, ch, cw, ch, im.width, im.height, int(s.colour & 0xFFFFFF), 1,
                             nullptr, 0, nullptr, 0, nullptr);
    }
    int differ = 0;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        differ += bitmap_read_pixel(bm, x, y, 0) != bitmap_read_pixel(im.bitmap, x, y, 0);
        differ += al->data[y * im.width + x] != im.alpha->data[y * im.alpha->bytes_per_row + x];
      }
    EXPECT_EQ(differ, 0) << "flags " << c.flags << " e " << c.e;
    alpha_free(cov);
    alpha_free(al);
    bitmap_free(bm);
  }
}

}  // namespace
