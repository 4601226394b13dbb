// Text objects through the script machine: identity and the object rules
// (replacing, locks, detaching while a layer shows one, copy-on-write),
// drawing with layers off and on, rotation and scaling rendered again from
// the text (never compounding), copies, and memory running out.
#include "objects/text_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/text_style.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The code from the lookup is dropped and an unknown number is expected to leave null, so callers
// dereference the result only for objects they have just created.
vxTextObject* object(int n) {
  vxTextObject* o = nullptr;
  find_text_object({n, nullptr}, &o, 0);
  return o;
}

// The pixels of a picture that its mask or alpha channel shows (0 elsewhere).
std::vector<uint32_t> shown_pixels(vxBitmap* b, vxMask* m, vxAlphaChannel* a, int w, int h) {
  std::vector<uint32_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A mask decides before an alpha channel, and with neither the whole picture counts as
      // shown. Hidden pixels become 0, so two pictures compare equal whatever colours lie under
      // their transparent parts.
      bool on = m ? bitmap_read_pixel(m, x, y, 1) != 0 : a ? bitmap_read_pixel(a, x, y, 2) != 0 : true;
      v.push_back(on ? bitmap_read_pixel(b, x, y, 0) : 0);
    }
  return v;
}
std::vector<uint32_t> shown_pixels(const vxTextObject* o) {
  return shown_pixels(o->bitmap, o->mask, o->alpha, o->width, o->height);
}

// Each test starts on display 1, which has layers off. Tests about layers open display 2 with
// layers on, and from then on d, screen() and the helpers built on it follow that display.
struct TextObjects : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  void SetUp() override { open_display(1, 0); }
  // A failed ASSERT in here leaves only this helper, not the test that called it, and d then keeps
  // its previous value.
  void open_display(int id, int layers) {
    ASSERT_EQ(
        p.call("CreateDisplay", {id, Arg::table({{"width", 200}, {"height", 120}, {"color", 0}, {"layers", layers}})})
            .code,
        0);
    // The display must be opened before d is read, because d is taken from current_display.
    ASSERT_EQ(p.call("OpenDisplay", {id}).code, 0);
    d = current_display;
  }
  vxErrorCode call(const char* name, const std::vector<Arg>& args = {}) { return p.call(name, args).code; }
  // With layers on the composed picture is read from the back buffer, otherwise drawing is looked
  // for in the display's own picture.
  vxBitmap* screen() { return d->layersOn ? d->backBuffer : d->pictureBuffer; }
  // The screen's w x h pixels at x, y.
  std::vector<uint32_t> screen_at(int x, int y, int w, int h) {
    std::vector<uint32_t> v;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) v.push_back(bitmap_read_pixel(screen(), x + i, y + j, 0));
    return v;
  }
  // The display is created with colour 0, so every pixel that is not 0 was drawn by something.
  int ink() {
    int n = 0;
    for (int y = 0; y < screen()->height; ++y)
      for (int x = 0; x < screen()->width; ++x) n += bitmap_read_pixel(screen(), x, y, 0) != 0;
    return n;
  }
};

TEST_F(TextObjects, IdentityReplacingAndLocks) {
  // A null number asks for an automatic identity: the call returns a handle, and the object is
  // found by that handle with number 0. With a number, as further down, nothing is returned.
  auto r = p.call("CreateTextObject", {nullptr, "auto"});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r[0].kind, Arg::HANDLE);
  vxTextObject* a = nullptr;
  ASSERT_EQ(find_text_object({0, r[0].handle}, &a, 0), 0);
  // Four characters of 8 pixels make 32, and one line of 8 is 9 pixels high because a text picture
  // has one row more than its lines need.
  EXPECT_EQ(a->width, 32);
  EXPECT_EQ(a->height, 9);
  EXPECT_EQ(std::string(a->params->text), "auto");

  ASSERT_EQ(call("CreateTextObject", {1, "one"}), 0);
  // Creating under a number in use replaces the object: the width goes from 3 * 8 = 24 to 6 * 8 =
  // 48, and the count stays 2 together with the automatic object.
  ASSERT_EQ(p.call("CreateTextObject", {1, "longer"}).values.size(), 0u);
  EXPECT_EQ(object(1)->width, 48);  // replaced
  EXPECT_EQ(count_text_objects(), 2);
  // The lock is set directly on the object. While it holds, replacing, freeing, scaling and
  // rotating are all refused with 1314 and the width stays 48.
  object(1)->lockCount = 1;
  EXPECT_EQ(call("CreateTextObject", {1, "x"}), 1314);
  EXPECT_EQ(call("FreeTextObject", {1}), 1314);
  EXPECT_EQ(call("ScaleTextObject", {1, 10, 10}), 1314);
  EXPECT_EQ(call("RotateTextObject", {1, 90}), 1314);
  EXPECT_EQ(object(1)->width, 48);
  // Unlocked before the table below, whose cases on object 1 expect codes other than that of a
  // lock.
  object(1)->lockCount = 0;

  struct Case {
    const char* function;
    std::vector<Arg> args;
    vxErrorCode code;
  };
  // Numbers 2 and 7 never name an object here, and the address of r is no text object's handle.
  // Copying an object onto itself is refused, as is KEEPASPRAT on both axes, which leaves no side
  // to derive the other from.
  const Case errors[] = {
      {"CreateTextObject", {2, "x", POS_LEFT, -1}, 1055},
      {"CreateTextObject", {2}, 1014},
      {"CreateTextObject", {2, "x[bold]"}, 1251},
      {"DisplayTextObject", {7, 0, 0}, 1175},
      {"DisplayTextObject", {Arg::of_handle(&r), 0, 0}, 1041},
      {"FreeTextObject", {7}, 1175},
      {"CopyTextObject", {1, 1}, 1055},
      {"CopyTextObject", {7, 2}, 1175},
      {"ScaleTextObject", {1, 0, 10}, 1218},
      {"ScaleTextObject", {1, KEEPASPRAT, KEEPASPRAT}, 1055},
      {"RotateTextObject", {7, 10}, 1175},
  };
  for (const Case& c : errors) EXPECT_EQ(call(c.function, c.args), c.code) << c.function;
  EXPECT_EQ(count_text_objects(), 2);  // nothing made by a failing call
  EXPECT_EQ(call("FreeTextObject", {Arg::of_handle(r[0].handle)}), 0);
  EXPECT_EQ(count_text_objects(), 1);
}

TEST_F(TextObjects, DrawnWhereTheScriptSaysWithLayersOff) {
  ASSERT_EQ(call("SetFontColor", {0x40C0FF}), 0);
  ASSERT_EQ(call("CreateTextObject", {1, "Hi all", POS_LEFT}), 0);
  vxTextObject* o = object(1);
  ASSERT_EQ(call("DisplayTextObject", {1, 10, 20}), 0);
  // The whole rectangle can be compared, hidden pixels included: shown_pixels gives 0 for them and
  // the display's background is 0 too.
  EXPECT_EQ(screen_at(10, 20, o->width, o->height), shown_pixels(o));
  // Position constants against the object's size; an option table's
  // rotation is not applied with layers off.
  std::fill(static_cast<uint32_t*>(screen()->pixels),
            static_cast<uint32_t*>(screen()->pixels) + screen()->width * screen()->height, 0);
  ASSERT_EQ(call("DisplayTextObject", {1, POS_RIGHT, POS_BOTTOM, Arg::table({{"rotate", 90}})}), 0);
  // "Hi all" is 48 by 9, so the object is expected at 152, 111, flush with the right and bottom
  // edges and still upright.
  EXPECT_EQ(screen_at(200 - o->width, 120 - o->height, o->width, o->height), shown_pixels(o));
  EXPECT_EQ(count_layers(current_bgpic), 0);
}

TEST_F(TextObjects, RotatedAndScaledFromTheirTextNeverCompounding) {
  ASSERT_EQ(call("SetFontStyle", {SHADOW, 0x808080, 2, SHDWSOUTHEAST}), 0);
  ASSERT_EQ(call("CreateTextObject", {1, "Turn me"}), 0);
  vxTextObject* o = object(1);
  // Size, offsets and pixels are kept from before the first transform, to be compared once the
  // rotation is back at 0.
  const int w = o->width, h = o->height, xoff = o->xOffset, yoff = o->yOffset;
  const std::vector<uint32_t> plain = shown_pixels(o);
  // Seven characters give 56 by 9, and a shadow of size 2 towards the southeast adds 2 pixels on
  // both axes: 58 by 11.
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(56 + 2, 9 + 2));

  // Angles are reduced to less than a full turn, 370 to 10, and are absolute: the call with -90
  // that follows gives -90, not 10 - 90 = -80.
  ASSERT_EQ(call("RotateTextObject", {1, 370}), 0);
  EXPECT_EQ(o->transform.rotation, 10);
  EXPECT_EQ(o->xOffset, 0);
  ASSERT_EQ(call("RotateTextObject", {1, -90}), 0);
  EXPECT_EQ(o->transform.rotation, -90);
  // A quarter turn swaps the sides exactly, 58 by 11 becoming 11 by 58.
  EXPECT_EQ(std::make_pair(o->width, o->height), std::make_pair(h, w));
  ASSERT_EQ(call("RotateTextObject", {1, 0}), 0);
  EXPECT_EQ(std::make_pair(o->width, o->height), std::make_pair(w, h));
  EXPECT_EQ(std::make_pair(o->xOffset, o->yOffset), std::make_pair(xoff, yoff));
  // Turning the stored picture back from an angle would lose detail. Equal pixels show that it was
  // rendered from the text again.
  EXPECT_EQ(shown_pixels(o), plain);
  EXPECT_EQ(std::make_pair(o->unscaledWidth, o->unscaledHeight), std::make_pair(w, h));

  // 200 % of the size at creation, twice: the second call changes nothing.
  ASSERT_EQ(call("ScaleTextObject", {1, "200%", "200%"}), 0);
  const std::vector<uint32_t> once = shown_pixels(o);
  EXPECT_EQ(std::make_pair(o->width, o->height), std::make_pair(2 * w, 2 * h));
  ASSERT_EQ(call("ScaleTextObject", {1, "200%", "200%"}), 0);
  EXPECT_EQ(std::make_pair(o->width, o->height), std::make_pair(2 * w, 2 * h));
  EXPECT_EQ(shown_pixels(o), once);
  // The stored style keeps the shadow size from creation. If the scaled size were written back,
  // the next call would enlarge it a second time.
  EXPECT_EQ(o->params->style.shadow_size, 2);
  ASSERT_EQ(call("ScaleTextObject", {1, "50%", KEEPASPRAT}), 0);
  // Half of 58 by 11 is 29 by 5.5, and the derived height rounds up to 6.
  EXPECT_EQ(std::make_pair(o->width, o->height), std::make_pair(w / 2, (h + 1) / 2));

  // The copy of a rotated object scales like its source.
  ASSERT_EQ(call("RotateTextObject", {1, 90}), 0);
  ASSERT_EQ(call("CopyTextObject", {1, 2}), 0);
  vxTextObject* c = object(2);
  EXPECT_EQ(shown_pixels(c), shown_pixels(o));
  // Source and copy get the same call while both are turned by 90 degrees. They are compared with
  // each other only, which shows that the copy took over the text and the transform as well as the
  // picture.
  ASSERT_EQ(call("ScaleTextObject", {1, 100, 30}), 0);
  ASSERT_EQ(call("ScaleTextObject", {2, 100, 30}), 0);
  EXPECT_EQ(std::make_pair(c->width, c->height), std::make_pair(o->width, o->height));
  EXPECT_EQ(shown_pixels(c), shown_pixels(o));
}

TEST_F(TextObjects, ScaledWithASystemFontItBreaksAtTheWordsItWasMadeWith) {
  // The built-in font is not scalable, so this case needs a system font and is skipped where that
  // is absent.
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  ASSERT_EQ(call("SetFont", {"DejaVu Sans", 16}), 0);
  ASSERT_EQ(call("SetFontStyle", {SHADOW, 0, 3, SHDWSOUTH}), 0);
  ASSERT_EQ(call("CreateTextObject", {1, "The quick brown fox jumps over the lazy dog", POS_LEFT, 120}), 0);
  vxTextObject* o = object(1);
  const int h = o->height;
  ASSERT_NE(o->params->breakTable, nullptr);
  // A copy of the table, so that the comparison after each scaling does not read the object's own
  // array on both sides.
  const std::vector<int> breaks(o->params->breakTable, o->params->breakTable + o->params->breakCount);
  // At least three lines are wanted, otherwise keeping the breaks would prove little.
  ASSERT_GE(breaks.size(), 2u);
  const int lines = int(breaks.size()) + 1;
  // Three lines, for example, give 3 * 16 + 1 + 3 = 52: the extra row and the shadow below the
  // last line are added once, not per line.
  EXPECT_EQ(h, lines * 16 + 1 + 3);
  // The font is scaled (the glyphs are hinted anew, a little wider than
  // twice), the lines stay the lines it was made with, and the shadow grows
  // with the font once per call.
  for (int call_number = 0; call_number < 2; ++call_number) {
    ASSERT_EQ(call("ScaleTextObject", {1, "200%", "200%"}), 0);
    EXPECT_EQ(std::vector<int>(o->params->breakTable, o->params->breakTable + o->params->breakCount), breaks);
    // With three lines this is 3 * 32 + 1 + 6 = 103. A shadow that compounded would make the
    // second round higher by another 6.
    EXPECT_EQ(o->height, lines * 32 + 1 + 6) << call_number;
    EXPECT_EQ(o->params->style.shadow_size, 3);
  }
  // Scaling the object must not leave its mark on the font of the current style, which later texts
  // are drawn with.
  EXPECT_EQ(get_text_style()->font->height, 16);
}

TEST_F(TextObjects, ALayerKeepsShowingAnObjectFreedOrChanged) {
  open_display(2, 1);
  ASSERT_EQ(call("CreateTextObject", {1, "Layer"}), 0);
  const std::vector<uint32_t> original = shown_pixels(object(1));
  const int w = object(1)->width, h = object(1)->height;
  ASSERT_EQ(call("DisplayTextObject", {1, 30, 40}), 0);
  ASSERT_EQ(count_layers(current_bgpic), 1);
  vxLayer* layer = first_layer(&current_bgpic->layers);
  EXPECT_EQ(layer->type, TEXTOBJECT);
  EXPECT_EQ(screen_at(30, 40, w, h), original);

  // Scaled while shown: the layer keeps a copy of the object as it was.
  ASSERT_EQ(call("ScaleTextObject", {1, "200%", "200%"}), 0);
  // The layer now refers to its source by handle, because number 1 belongs to the scaled object.
  // The count of 2 is that object and the copy kept for the layer.
  EXPECT_NE(layer->source.handle, nullptr);
  EXPECT_EQ(count_text_objects(), 2);
  vxBitmap* b = nullptr;
  vxMask* m = nullptr;
  vxAlphaChannel* a = nullptr;
  int lw = 0, lh = 0;
  ASSERT_EQ(get_layer_image(layer, layer->display, 0, &b, &m, &a, &lw, &lh), 0);
  EXPECT_EQ(shown_pixels(b, m, a, lw, lh), original);

  // Freed while a layer shows it: it stays for the layer, gone for the script.
  ASSERT_EQ(call("DisplayTextObject", {1, 0, 0}), 0);
  ASSERT_EQ(count_layers(current_bgpic), 2);
  // Displayed after the scaling, so this layer refers to object 1 at double size, while the first
  // one has the copy.
  vxLayer* second = next_layer(layer);
  ASSERT_EQ(call("FreeTextObject", {1}), 0);
  EXPECT_EQ(call("DisplayTextObject", {1, 0, 0}), 1175);
  // Both objects are still there, each held by one layer, although number 1 can no longer be
  // found.
  EXPECT_EQ(count_text_objects(), 2);
  ASSERT_EQ(get_layer_image(second, second->display, 0, &b, &m, &a, &lw, &lh), 0);
  EXPECT_EQ(lw, 2 * w);
  // The second layer lies at 0, 0 and is 80 by 18, so it ends above row 40 and cannot cover the
  // first layer's pixels compared next.
  REDRAW(d, current_bgpic, d->backBuffer, 0, 0, 200, 120, 0, 0);
  EXPECT_EQ(screen_at(30, 40, w, h), original);
  // Collected with the last layer that shows it.
  remove_layer(p.L, second, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Each removal releases the one object that only this layer still held, first the freed one and
  // then the copy.
  EXPECT_EQ(count_text_objects(), 1);
  remove_layer(p.L, layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count_text_objects(), 0);
}

TEST_F(TextObjects, WithLayersOnARotationIsALayerTransform) {
  open_display(2, 1);
  ASSERT_EQ(call("CreateTextObject", {1, "Up"}), 0);
  const int w = object(1)->width, h = object(1)->height;
  // The same option that is ignored with layers off is applied here, to the layer and not to the
  // object.
  ASSERT_EQ(call("DisplayTextObject", {1, 50, 50, Arg::table({{"rotate", 90}, {"name", "up"}})}), 0);
  vxLayer* layer = first_layer(&current_bgpic->layers);
  ASSERT_NE(layer, nullptr);
  EXPECT_STREQ(layer->name, "up");
  EXPECT_EQ(layer->transform.rotation, 90);
  // Rendered again from the text: on its side.
  EXPECT_EQ(std::make_pair(layer->display->width, layer->display->height), std::make_pair(h, w));
  ASSERT_NE(layer->display->bitmap, nullptr);
  // The object itself is unchanged.
  EXPECT_EQ(object(1)->transform.rotation, 0);
  EXPECT_EQ(object(1)->width, w);
  // The layer engine renders it again (a display-scale copy, as a resized
  // display would).
  ASSERT_EQ(render_layer(p.L, layer, 0), 0);
  // The sides are swapped once, as before. A second quarter turn on top of the first would have
  // swapped them back.
  EXPECT_EQ(std::make_pair(layer->display->width, layer->display->height), std::make_pair(h, w));
  // Only a rough lower bound, enough to show that the rotated text reached the screen at all.
  EXPECT_GT(ink(), 20);
}

TEST_F(TextObjects, Attributes) {
  ASSERT_EQ(call("CreateTextObject", {1, "Hi [b]there[/b]"}), 0);
  ASSERT_EQ(call("CreateTextObject", {2, "Second"}), 0);
  // Results and failures both come back as text, a failure as "error" and its code, so one
  // comparison covers either.
  auto attribute = [&](Arg id, const char* name) {
    return vxtest::result_text(p.call("GetAttribute", {TEXTOBJECT, id, int(p.constant(name))}));
  };
  EXPECT_EQ(attribute(1, "ATTRWIDTH"), "65");  // 8 characters, the bold run one pixel wider
  EXPECT_EQ(attribute(1, "ATTRHEIGHT"), "9");
  // The text is reported with its tags, in the form in which the script gave it.
  EXPECT_EQ(attribute(1, "ATTRTEXT"), "\"Hi [b]there[/b]\"");
  EXPECT_EQ(attribute(1, "ATTRFONTSIZE"), "8");
  EXPECT_EQ(attribute(1, "ATTRFONTSCALABLE"), "0");
  // The count concerns all text objects, so it is asked for with 0 in place of a number.
  EXPECT_EQ(attribute(0, "ATTRCOUNT"), "2");
  EXPECT_EQ(attribute(3, "ATTRWIDTH"), "error 1175");
  EXPECT_EQ(attribute(1, "ATTRNUMFRAMES"), "error 1080");
}

TEST_F(TextObjects, ConvertedToABrushAndASprite) {
  ASSERT_EQ(call("CreateTextObject", {1, "Brush"}), 0);
  ASSERT_EQ(call("ConvertToBrush", {TEXTOBJECT, 1, 5}), 0);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({5, nullptr}, &b, 0), 0);
  vxTextObject* o = object(1);
  EXPECT_EQ(std::make_pair(b->width, b->height), std::make_pair(o->width, o->height));
  EXPECT_EQ(shown_pixels(b->bitmap, b->mask, b->alpha, b->width, b->height), shown_pixels(o));
  // There is no text object 2, so the source is what is missing; the same holds for the second
  // sprite below.
  EXPECT_EQ(call("ConvertToBrush", {TEXTOBJECT, 2, 6}), 1175);
  // A sprite of one frame, the object's picture.
  ASSERT_EQ(call("CreateSprite", {1, TEXTOBJECT, 1}), 0);
  EXPECT_EQ(vxtest::result_text(p.call("GetAttribute", {SPRITE, 1, int(p.constant("ATTRWIDTH"))})),
            std::to_string(o->width));
  EXPECT_EQ(call("CreateSprite", {2, TEXTOBJECT, 2}), 1175);
}

TEST_F(TextObjects, MemoryRunningOutCreatesNothing) {
  for (const char* function : {"CreateTextObject", "CopyTextObject"}) {
    // Object 1 is the source for the copying round. The second pass of the outer loop replaces it,
    // so the count before each attempt stays 1.
    ASSERT_EQ(call("CreateTextObject", {1, "[b]Out of[/b] memory"}), 0);
    int failures = 0;
    // The allowance grows by one per attempt, so the failure moves on through the allocations of
    // the call until one attempt gets through. The 300 only keeps the loop finite.
    for (long n = 0; n < 300; ++n) {
      const int before = count_text_objects();
      mem_fail_after(n);
      vxErrorCode rc = std::string(function) == "CopyTextObject" ? call(function, {1, 2})
                                                                 : call(function, {2, "[i]Out of[/i] memory"});
      // Switched off before the checks, which may allocate memory themselves.
      mem_fail_after(-1);
      ASSERT_TRUE(rc == 0 || rc == 1000) << function << " " << rc;
      if (rc == 0) {
        EXPECT_EQ(count_text_objects(), before + 1);
        // The first success ends the round: a further call would replace object 2 and no longer
        // raise the count.
        break;
      }
      ++failures;
      EXPECT_EQ(count_text_objects(), before);
    }
    // More than one failure shows that the call was interrupted at several different allocations,
    // not just at its start.
    EXPECT_GT(failures, 1) << function;
    // Frees the object of the successful attempt, so that number 2 is unused when the next
    // function starts. It also fails if no attempt succeeded.
    ASSERT_EQ(call("FreeTextObject", {2}), 0);
  }
}

}  // namespace
