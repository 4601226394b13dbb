// The text style record: its defaults and the clamps every style change ends
// with.
#include "objects/text_style.h"

#include <gtest/gtest.h>

namespace {

// Both default sizes already lie within the clamp's 1 to 64, so a fresh record needs no correction
// there.
TEST(TextStyle, DefaultsAreThoseOfAFreshRun) {
  vxTextStyle s;
  EXPECT_EQ(s.flags, NORMAL);
  EXPECT_EQ(s.colour, 0xFFFFFFu);
  EXPECT_EQ(s.shadow_colour, 0u);
  EXPECT_EQ(s.edge_colour, 0x0093DDu);
  EXPECT_EQ(s.shadow_size, 4);
  EXPECT_EQ(s.shadow_direction, SHDWSOUTHEAST);
  EXPECT_EQ(s.edge_size, 2);
  EXPECT_EQ(s.font, nullptr);
}

TEST(TextStyle, ClampKeepsSizesAndDirectionInRange) {
  struct Case {
    int32_t shadow_size, direction, edge_size;
    int32_t want_shadow, want_direction, want_edge;
  };
  // Sizes go to the nearest end of 1 to 64: 0 gives 1 and 100 gives 64. A direction outside 0 to 7
  // goes to 3 instead of the nearest end, so 8 and -1 both give 3.
  const Case cases[] = {
      {4, 3, 2, 4, 3, 2},
      {0, 0, 0, 1, 0, 1},
      {100, 9, 65, 64, 3, 64},
      {-5, -1, -100, 1, 3, 1},
      {64, 7, 64, 64, 7, 64},
      {1, 8, 1, 1, 3, 1},
      {INT32_MIN, INT32_MIN, INT32_MAX, 1, 3, 64},
  };
  for (const Case& c : cases) {
    vxTextStyle s;
    s.shadow_size = c.shadow_size;
    s.shadow_direction = c.direction;
    s.edge_size = c.edge_size;
    clamp_text_style(&s);
    EXPECT_EQ(s.shadow_size, c.want_shadow) << c.shadow_size;
    EXPECT_EQ(s.shadow_direction, c.want_direction) << c.direction;
    EXPECT_EQ(s.edge_size, c.want_edge) << c.edge_size;
  }
}

TEST(TextStyle, EqualityComparesEveryField) {
  vxTextStyle a, b;
  EXPECT_TRUE(text_style_equal(a, b));
  int32_t vxTextStyle::*ints[] = {&vxTextStyle::flags, &vxTextStyle::shadow_size, &vxTextStyle::shadow_direction,
                                  &vxTextStyle::edge_size};
  for (auto f : ints) {
    // A fresh record each round leaves the one changed field as the only difference from a.
    vxTextStyle c;
    c.*f += 1;
    EXPECT_FALSE(text_style_equal(a, c));
  }
  uint32_t vxTextStyle::*colours[] = {&vxTextStyle::colour, &vxTextStyle::shadow_colour, &vxTextStyle::edge_colour};
  for (auto f : colours) {
    vxTextStyle c;
    // Flips the top byte only, which a comparison of the low 24 bits would miss.
    c.*f ^= 0xFF000000u;
    EXPECT_FALSE(text_style_equal(a, c));
  }
  vxTextStyle c;
  // No font object stands behind this address; it serves only as a pointer that differs from the
  // default nullptr.
  c.font = reinterpret_cast<vxFont*>(&c);
  EXPECT_FALSE(text_style_equal(a, c));
}

}  // namespace
