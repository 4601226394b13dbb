// Collision: the pixel test checked pixel by pixel against a brute-force
// reading of the same planes over seeded random masks, alpha planes, shaped
// clip regions, positions and offsets; then Collision of boxes, brushes,
// layers and sprites through the script machine.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "core/errors.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "gfx/bitmap.h"
#include "layer_fixture.h"
#include "objects/brush.h"

namespace {

using namespace layertest;

// One object as the oracle reads it.
struct Obj {
  int x, y, w, h;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int ox = 0, oy = 0;
  vxClipRegion* clip = nullptr;
};

bool mask_bit(const vxMask* m, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= m->width || y >= m->height) return false;
  return (m->data[y * m->bytes_per_row + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Every pixel of the intersection: the object is there where its mask (or
// else its alpha channel) says so, a shaped clip region where its shape does.
int oracle(const Obj& a, const Obj& b) {
  int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.w - 1, int64_t(b.x) + b.w - 1);
  int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.h - 1, int64_t(b.y) + b.h - 1);
  if (x1 < x0 || y1 < y0) return 0;
  auto visible = [](const Obj& o, int64_t x, int64_t y) {
    int64_t px = x - o.x + o.ox, py = y - o.y + o.oy;
    if (o.mask && !mask_bit(o.mask, px, py)) return false;
    if (!o.mask && o.alpha) {
      if (px < 0 || py < 0 || px >= o.alpha->width || py >= o.alpha->height) return false;
      if (o.alpha->data[py * o.alpha->bytes_per_row + px] == 0) return false;
    }
    if (o.clip && o.clip->shape && !mask_bit(o.clip->shape, x - o.clip->x, y - o.clip->y)) return false;
    return true;
  };
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x)
      if (visible(a, x, y) && visible(b, x, y)) return 1;
  return 0;
}

int collide(const Obj& a, const Obj& b) {
  return images_collide(a.x, a.y, a.w, a.h, a.mask, a.alpha, a.ox, a.oy, b.x, b.y, b.w, b.h, b.mask, b.alpha, b.ox,
                        b.oy, a.clip, b.clip);
}

struct Planes {
  std::vector<vxMask*> masks;
  std::vector<vxAlphaChannel*> alphas;
  std::vector<vxClipRegion*> clips;
  ~Planes() {
    for (vxMask* m : masks) mask_free(m);
    for (vxAlphaChannel* a : alphas) alpha_free(a);
    for (vxClipRegion* c : clips) delete c;
  }
  // A mask whose bits are set with the chance p (in 1/16).
  vxMask* mask(std::mt19937& rng, int w, int h, int p) {
    vxMask* m = mask_new(nullptr, w, h, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (int(rng() % 16) < p) m->data[y * m->bytes_per_row + x / 8] |= uint8_t(0x80 >> (x % 8));
    masks.push_back(m);
    return m;
  }
  vxAlphaChannel* alpha(std::mt19937& rng, int w, int h, int p) {
    vxAlphaChannel* a = alpha_new(w, h, 1);
    for (int i = 0; i < w * h; ++i) a->data[i] = int(rng() % 16) < p ? uint8_t(1 + rng() % 255) : 0;
    alphas.push_back(a);
    return a;
  }
  vxClipRegion* clip(std::mt19937& rng, int x, int y, int w, int h) {
    auto* c = new vxClipRegion{};
    c->x = x;
    c->y = y;
    c->width = w;
    c->height = h;
    c->shape = mask(rng, w, h, 10);
    c->maskBytesPerRow = c->shape->bytes_per_row;
    clips.push_back(c);
    return c;
  }
};

TEST(ImagesCollide, AgreesWithEveryPixelOfTheIntersection) {
  std::mt19937 rng(20240601);
  int hits = 0, misses = 0;
  for (int round = 0; round < 4000; ++round) {
    Planes planes;
    Obj o[2];
    for (Obj& obj : o) {
      obj.w = 1 + int(rng() % 140);
      obj.h = 1 + int(rng() % 12);
      obj.x = int(rng() % 200) - 60;
      obj.y = int(rng() % 20) - 4;
      int kind = int(rng() % 4);
      // Planes a little larger or smaller than the object, with offsets,
      // so that reads near and beyond their edges are exercised.
      int pw = std::max(1, obj.w + int(rng() % 11) - 3), ph = std::max(1, obj.h + int(rng() % 5) - 2);
      if (kind == 1 || kind == 3) obj.mask = planes.mask(rng, pw, ph, 1 + int(rng() % 15));
      if (kind == 2 || kind == 3) obj.alpha = planes.alpha(rng, pw, ph, 1 + int(rng() % 15));
      if (kind) {
        obj.ox = int(rng() % 9) - 2;
        obj.oy = int(rng() % 3) - 1;
      }
      if (rng() % 4 == 0)
        obj.clip = planes.clip(rng, obj.x + int(rng() % 30) - 10, obj.y - 2, 1 + int(rng() % 120), 1 + int(rng() % 14));
    }
    int want = oracle(o[0], o[1]);
    ASSERT_EQ(collide(o[0], o[1]), want) << "round " << round;
    ASSERT_EQ(collide(o[1], o[0]), want) << "round " << round << " swapped";
    (want ? hits : misses)++;
  }
  // Both answers occur often.
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 500);
}

TEST(ImagesCollide, RectanglesMeetWithTheirBoundsIncluded) {
  struct Case {
    Obj a, b;
    int hit;
  } cases[] = {
      {{0, 0, 10, 10}, {9, 9, 5, 5}, 1},              // the corner pixels only
      {{0, 0, 10, 10}, {10, 0, 5, 5}, 0},             // one pixel apart
      {{0, 0, 10, 10}, {-5, 10, 5, 5}, 0},            // below
      {{INT_MAX - 5, 0, 10, 10}, {0, 0, 10, 10}, 0},  // right edges beyond the integers
      {{INT_MAX - 5, 0, 100, 10}, {INT_MAX - 1, 5, 100, 10}, 1},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {-2, -2, 1, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(collide(c.a, c.b), c.hit) << c.a.x << "," << c.a.y << " " << c.b.x;
}

struct Collisions : LayerDisplay {
  void SetUp() override { open(); }
  int collision(std::vector<Arg> args) {
    auto r = p.call("Collision", args);
    EXPECT_EQ(r.code, 0) << vxtest::result_text(r);
    return r.values.empty() ? -1 : int(r[0].number);
  }
  // An 8 x 8 brush visible left of column `split` (or right of it).
  void half_brush(int n, int split, bool left) {
    Picture pic;
    for (int k = 0; k < kB * kB; ++k) {
      pic.colour.push_back(0x808080);
      pic.mask.push_back(((k % kB) < split) == left);
    }
    add_brush_of(n, pic);
  }
};

TEST_F(Collisions, BoxesBrushesAndLayers) {
  half_brush(4, 4, true);
  half_brush(5, 4, false);
  struct Case {
    std::vector<Arg> args;
    int hit;
  } cases[] = {
      {{BOX, 0, 0, 10, 10, 9, 9, 5, 5}, 1},
      {{BOX, 0, 0, 10, 10, 10, 9, 5, 5}, 0},
      {{BOX, INT_MAX - 5, 0, 10, 10, 0, 0, 10, 10}, 0},  // a right edge beyond the integers
      {{BOX, INT_MAX - 5, 0, 10, 10, INT_MAX - 1, 5, 10, 10}, 1},
      {{BRUSH, 1, 0, 0, 1, 7, 7}, 1},  // no masks: the rectangles decide
      {{BRUSH, 4, 0, 0, 5, 0, 0}, 0},  // the masks never meet
      {{BRUSH, 4, 0, 0, 5, -1, 0}, 1},
      {{BRUSH_VS_BOX, 5, 0, 0, 0, 0, 4, 8}, 0},  // only where the mask is clear
      {{BRUSH_VS_BOX, 5, 0, 0, 0, 0, 5, 8}, 1},
      {{BRUSH_VS_BOX, 3, 10, 10, 10, 10, 1, 1}, 0},  // the alpha channel's first pixel is 0
      {{BRUSH_VS_BOX, 3, 10, 10, 11, 10, 1, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(collision(c.args), c.hit) << vxtest::result_text({0, c.args});
  // Layers as they are displayed, hidden ones included.
  ASSERT_EQ(p.call("DisplayBrush", {4, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {5, -4, 0, Arg::table({{"name", "right"}, {"hidden", 1}})}).code, 0);
  EXPECT_EQ(collision({LAYER, 1, "right"}), 1);
  ASSERT_EQ(p.call("ShowLayer", {2, 0, 0}).code, 0);
  EXPECT_EQ(collision({LAYER, 1, 2}), 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 2, 3, 0, 1, 1}), 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 2, 4, 7, 1, 1}), 1);
  // A part layer collides by the pixels it shows.
  ASSERT_EQ(p.call("DisplayBrushPart", {5, 4, 0, 20, 20, 4, 8}).code, 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 3, 20, 20, 1, 1}), 1);
  // The refusals.
  EXPECT_EQ(p.call("Collision", {5, 0, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("Collision", {LAYER, 1, 9}).code, ERR_LAYER_OUT_OF_RANGE);
  EXPECT_EQ(p.call("Collision", {LAYER, 1, "none"}).code, ERR_LAYER_NOT_FOUND);
  EXPECT_EQ(p.call("Collision", {BRUSH, 9, 0, 0, 1, 0, 0}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(p.call("Collision", {SPRITE, 1, 2}).code, ERR_SPRITE_ID_NOT_ON_SCREEN);
}

TEST_F(Collisions, ClipRegionsOfLayers) {
  // A region that misses the layer leaves nothing that could touch, even a
  // box over both.
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 40, 0, 10, 10}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("SetLayerStyle", {1, Arg::table({{"clipregion", 1}})}).code, 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 1, 4, 0, 40, 4}), 0);
  // A region over part of the layer: only that part collides.
  ASSERT_EQ(p.call("CreateClipRegion", {2, BOX, 4, 0, 10, 10}).code, 0);
  ASSERT_EQ(p.call("SetLayerStyle", {1, Arg::table({{"clipregion", 2}})}).code, 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 1, 0, 0, 4, 8}), 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 1, 3, 0, 2, 8}), 1);
  // A shaped region takes part with its shape.
  ASSERT_EQ(p.call("CreateClipRegion", {3, MASK, 2, 0, 0}).code, 0);  // brush 2's mask
  ASSERT_EQ(p.call("SetLayerStyle", {1, Arg::table({{"clipregion", 3}})}).code, 0);
  EXPECT_EQ(collision({LAYER_VS_BOX, 1, 0, 0, 1, 1}), 0);  // (0, 0) is clear in the shape
  EXPECT_EQ(collision({LAYER_VS_BOX, 1, 1, 0, 1, 1}), 1);
}

TEST_F(Collisions, SpritesAsShown) {
  ASSERT_EQ(p.call("DisableLayers").code, 0);
  half_brush(4, 4, true);
  ASSERT_EQ(p.call("CreateSprite", {1, BRUSH, 4}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {2, BRUSH, 1}).code, 0);
  EXPECT_EQ(p.call("Collision", {SPRITE, 1, 2}).code, ERR_SPRITE_ID_NOT_ON_SCREEN);
  ASSERT_EQ(p.call("DisplaySprite", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {2, 4, 0}).code, 0);
  EXPECT_EQ(collision({SPRITE, 1, 2}), 0);
  ASSERT_EQ(p.call("DisplaySprite", {2, 3, 7}).code, 0);
  EXPECT_EQ(collision({SPRITE, 1, 2}), 1);
  EXPECT_EQ(collision({SPRITE_VS_BOX, 1, 5, 0, 3, 8}), 0);
  EXPECT_EQ(collision({SPRITE_VS_BOX, 1, 3, 7, 1, 1}), 1);
}

}  // namespace
