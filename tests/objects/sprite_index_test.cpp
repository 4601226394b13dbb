// The look-up structures behind sprites: the identifier map against a plain
// map through inserts and erases that wrap around the table, and the cell
// index of a picture's instances against a walk of the list, through moves,
// removals, a picture that changes size and memory that runs out.
#include "objects/sprite_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/mem.h"
#include "objects/bgpic.h"
#include "objects/sprite.h"

namespace {

TEST(SpriteIndex, IdMapAgreesWithAPlainMap) {
  vxIdMap map{};
  std::map<std::pair<int, void*>, void*> want;
  std::mt19937 rng(3);
  std::vector<int> values(64);
  for (int step = 0; step < 20000; ++step) {
    // Few distinct keys, so that probe chains collide and erases shift them.
    int id = int(rng() % 90) - 10;
    void* handle = (rng() % 3 == 0) ? &values[rng() % values.size()] : nullptr;
    vxObjectId key{handle ? 0 : id, handle};
    if (rng() % 3 == 0) {
      idmap_erase(&map, key);
      want.erase({key.id, key.handle});
    } else {
      void* value = &values[rng() % values.size()];
      ASSERT_TRUE(idmap_insert(&map, key, value));
      want[{key.id, key.handle}] = value;
    }
    if (step % 97 == 0) {
      ASSERT_EQ(map.count, want.size());
      for (const auto& [k, v] : want) ASSERT_EQ(idmap_find(&map, {k.first, k.second}), v);
    }
  }
  // A map that cannot grow keeps what it had.
  size_t before = map.count;
  mem_fail_after(0);
  bool grew = true;
  for (int i = 1000; i < 1000 + int(map.capacity) && grew; ++i) grew = idmap_insert(&map, {i, nullptr}, &values[0]);
  mem_fail_after(-1);
  EXPECT_FALSE(grew);
  EXPECT_GE(map.count, before);
  for (const auto& [k, v] : want) ASSERT_EQ(idmap_find(&map, {k.first, k.second}), v);
  idmap_clear(&map);
  EXPECT_EQ(idmap_find(&map, {1, nullptr}), nullptr);
}

struct Picture {
  vxBGPic b{};
  std::vector<vxSpriteInstance*> made;
  Picture(int w, int h) { b.curWidth = w, b.curHeight = h; }
  ~Picture() {
    sprite_index_free(&b);
    for (vxSpriteInstance* s : made) delete s;
  }
  vxSpriteInstance* add(int id, int x, int y, int w, int h) {
    auto* s = new vxSpriteInstance{};
    s->id = id;
    s->x = x, s->y = y, s->width = w, s->height = h;
    made.push_back(s);
    vxSpriteInstance** tail = &b.sprites;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    sprite_index_add(&b, s);
    return s;
  }
  void remove(vxSpriteInstance* s) {
    sprite_index_remove(&b, s);
    for (vxSpriteInstance** p = &b.sprites; *p; p = &(*p)->next)
      if (*p == s) {
        *p = s->next;
        break;
      }
  }
  // The visit's instances, and what a walk of the list gives.
  std::vector<vxSpriteInstance*> visit(int x, int y, int w, int h) {
    std::vector<vxSpriteInstance*> got;
    visit_sprite_instances(
        &b, x, y, w, h,
        [](vxSpriteInstance* s, void* c) {
          static_cast<std::vector<vxSpriteInstance*>*>(c)->push_back(s);
          return false;
        },
        &got);
    return got;
  }
  std::vector<vxSpriteInstance*> walk(int x, int y, int w, int h) {
    std::vector<vxSpriteInstance*> got;
    for (vxSpriteInstance* s = b.sprites; s; s = s->next)
      if (!(int64_t(x) + w <= s->x || int64_t(s->x) + s->width <= x || int64_t(y) + h <= s->y ||
            int64_t(s->y) + s->height <= y))
        got.push_back(s);
    return got;
  }
};

TEST(SpriteIndex, VisitsWhatAWalkFindsInListOrder) {
  Picture pic(640, 400);
  std::mt19937 rng(11);
  std::vector<vxSpriteInstance*> live;
  for (int i = 0; i < 300; ++i)
    live.push_back(pic.add(i, int(rng() % 700) - 40, int(rng() % 460) - 30, 1 + int(rng() % 90), 1 + int(rng() % 70)));
  for (int step = 0; step < 4000; ++step) {
    int op = int(rng() % 20);
    vxSpriteInstance* s = live[rng() % live.size()];
    if (op < 12) {
      s->x += int(rng() % 41) - 20;
      s->y += int(rng() % 41) - 20;
      sprite_index_moved(&pic.b, s);
    } else if (op < 14 && live.size() > 40) {
      pic.remove(s);
      live.erase(std::find(live.begin(), live.end(), s));
    } else if (op < 16) {
      live.push_back(
          pic.add(1000 + step, int(rng() % 640), int(rng() % 400), 1 + int(rng() % 40), 1 + int(rng() % 40)));
    } else if (op == 16 && step % 7 == 0) {
      // The picture is scaled: the cells are made again for the new size.
      pic.b.curWidth = 300 + int(rng() % 500);
      pic.b.curHeight = 200 + int(rng() % 300);
    } else if (op == 17) {
      // Memory runs out while the index files an instance: the index goes
      // and is made again later; nothing is lost meanwhile.
      mem_fail_after(0);
      s->x = int(rng() % 600);
      sprite_index_moved(&pic.b, s);
      live.push_back(pic.add(5000 + step, 10, 10, 30, 30));
      mem_fail_after(-1);
    }
    int x = int(rng() % pic.b.curWidth), y = int(rng() % pic.b.curHeight);
    int w = 1 + int(rng() % 80), h = 1 + int(rng() % 80);
    if (rng() % 5 == 0) x -= 50, w += 100;  // beyond the picture
    ASSERT_EQ(pic.visit(x, y, w, h), pic.walk(x, y, w, h)) << step;
    ASSERT_EQ(sprite_index_find(&pic.b, {s->id, nullptr}),
              std::find(live.begin(), live.end(), s) != live.end() ? s : nullptr);
  }
}

TEST(SpriteIndex, AVisitEndsWhenAsked) {
  Picture pic(200, 200);
  for (int i = 0; i < 50; ++i) pic.add(i, i * 2, i * 2, 40, 40);
  int calls = 0;
  bool stopped = visit_sprite_instances(
      &pic.b, 50, 50, 10, 10,
      [](vxSpriteInstance*, void* c) {
        ++*static_cast<int*>(c);
        return *static_cast<int*>(c) == 3;
      },
      &calls);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(visit_sprite_instances(
      &pic.b, 199, 0, 1, 1, [](vxSpriteInstance*, void*) { return true; }, nullptr));
}

}  // namespace
