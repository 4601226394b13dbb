// The identifier maps of sprites and the cell index of each background
// picture's sprite instances. Every change of an instance list goes through
// sprite.cpp, which keeps the index in step; whenever memory runs out the
// index is dropped and made again later from the list.
#include "objects/sprite_index.h"

#include <algorithm>
#include <cstring>

#include "core/mem.h"
#include "objects/bgpic.h"
#include "objects/sprite.h"

namespace {

// Below this many instances a walk of the list is as fast as the index.
constexpr int kIndexThreshold = 32;
// The cells are 64 pixels square, larger for pictures that would need more
// than this many of them.
constexpr int kCellShift = 6;
constexpr int64_t kMaxCells = 16384;
// Candidates gathered on the stack before the gathering needs a block.
constexpr int kStackCandidates = 128;

uint32_t home_slot(vxObjectId key, uint32_t capacity) {
  uint64_t h = uint64_t(uint32_t(key.id)) * 0x9E3779B97F4A7C15ull;
  h ^= uint64_t(reinterpret_cast<uintptr_t>(key.handle)) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return uint32_t(h) & (capacity - 1);
}

bool same_key(const vxIdMap::Slot& s, vxObjectId key) { return s.id == key.id && s.handle == key.handle; }

bool grow_map(vxIdMap* map) {
  uint32_t capacity = map->capacity ? map->capacity * 2 : 16;
  if (capacity < map->capacity) return false;
  auto* slots = static_cast<vxIdMap::Slot*>(mem_alloc(size_t(capacity) * sizeof(vxIdMap::Slot), 1));
  if (!slots) return false;
  for (uint32_t i = 0; i < map->capacity; ++i) {
    const vxIdMap::Slot& s = map->slots[i];
    if (!s.value) continue;
    uint32_t j = home_slot({s.id, s.handle}, capacity);
    while (slots[j].value) j = (j + 1) & (capacity - 1);
    slots[j] = s;
  }
  mem_free(map->slots);
  map->slots = slots;
  map->capacity = capacity;
  return true;
}

struct Cell {
  vxSpriteInstance** items;
  int count, capacity;
};

bool cell_push(Cell* c, vxSpriteInstance* s) {
  if (c->count == c->capacity) {
    int capacity = c->capacity ? c->capacity * 2 : 4;
    auto* items = static_cast<vxSpriteInstance**>(mem_alloc(size_t(capacity) * sizeof(vxSpriteInstance*), 0));
    if (!items) return false;
    if (c->count) std::memcpy(items, c->items, size_t(c->count) * sizeof(vxSpriteInstance*));
    mem_free(c->items);
    c->items = items;
    c->capacity = capacity;
  }
  c->items[c->count++] = s;
  return true;
}

void cell_erase(Cell* c, vxSpriteInstance* s) {
  for (int i = 0; i < c->count; ++i)
    if (c->items[i] == s) {
      c->items[i] = c->items[--c->count];
      return;
    }
}

bool overlaps(const vxSpriteInstance* s, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  int64_t sx2 = int64_t(s->x) + s->width - 1, sy2 = int64_t(s->y) + s->height - 1;
  return !(x2 < s->x || sx2 < x1 || y2 < s->y || sy2 < y1);
}

}  // namespace

struct vxSpriteIndex {
  vxIdMap ids;
  bool idsValid;
  uint64_t nextOrder;
  int count;  // the instances in the list
  Cell* cells;
  int shift, columns, rows;
  int gridWidth, gridHeight;  // the picture size the cells were made for
};

void* idmap_find(const vxIdMap* map, vxObjectId key) {
  if (!map->capacity) return nullptr;
  for (uint32_t i = home_slot(key, map->capacity);; i = (i + 1) & (map->capacity - 1)) {
    const vxIdMap::Slot& s = map->slots[i];
    if (!s.value) return nullptr;
    if (same_key(s, key)) return s.value;
  }
}

bool idmap_insert(vxIdMap* map, vxObjectId key, void* value) {
  if (!value) return false;
  if ((uint64_t(map->count) + 1) * 2 > map->capacity && !grow_map(map)) return false;
  uint32_t i = home_slot(key, map->capacity);
  while (map->slots[i].value && !same_key(map->slots[i], key)) i = (i + 1) & (map->capacity - 1);
  if (!map->slots[i].value) ++map->count;
  map->slots[i] = {key.id, key.handle, value};
  return true;
}

void idmap_erase(vxIdMap* map, vxObjectId key) {
  if (!map->capacity) return;
  uint32_t mask = map->capacity - 1;
  uint32_t i = home_slot(key, map->capacity);
  while (map->slots[i].value && !same_key(map->slots[i], key)) i = (i + 1) & mask;
  if (!map->slots[i].value) return;
  // The slots after it that probed past it move up, so that every probe
  // still finds its key before a free slot.
  for (uint32_t j = (i + 1) & mask; map->slots[j].value; j = (j + 1) & mask) {
    uint32_t k = home_slot({map->slots[j].id, map->slots[j].handle}, map->capacity);
    bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (between) continue;
    map->slots[i] = map->slots[j];
    i = j;
  }
  map->slots[i] = {};
  --map->count;
}

void idmap_clear(vxIdMap* map) {
  mem_free(map->slots);
  *map = {};
}

namespace {

vxSpriteIndex* index_of(vxBGPic* b) { return b ? b->spriteIndex : nullptr; }

void drop_cells(vxSpriteIndex* x) {
  if (!x->cells) return;
  for (int i = 0; i < x->columns * x->rows; ++i) mem_free(x->cells[i].items);
  mem_free(x->cells);
  x->cells = nullptr;
}

// The cells the instance covers inside the picture; false when it lies
// wholly outside.
bool cell_range(const vxSpriteIndex* x, const vxSpriteInstance* s, int* c1, int* r1, int* c2, int* r2) {
  int64_t x1 = std::max<int64_t>(s->x, 0), y1 = std::max<int64_t>(s->y, 0);
  int64_t x2 = std::min<int64_t>(int64_t(s->x) + s->width - 1, x->gridWidth - 1);
  int64_t y2 = std::min<int64_t>(int64_t(s->y) + s->height - 1, x->gridHeight - 1);
  if (s->width <= 0 || s->height <= 0 || x2 < x1 || y2 < y1) return false;
  *c1 = int(x1 >> x->shift);
  *r1 = int(y1 >> x->shift);
  *c2 = int(x2 >> x->shift);
  *r2 = int(y2 >> x->shift);
  return true;
}

bool file_in_cells(vxSpriteIndex* x, vxSpriteInstance* s) {
  s->cellX1 = -1;
  int c1, r1, c2, r2;
  if (!cell_range(x, s, &c1, &r1, &c2, &r2)) return true;
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c)
      if (!cell_push(&x->cells[r * x->columns + c], s)) return false;
  s->cellX1 = c1;
  s->cellY1 = r1;
  s->cellX2 = c2;
  s->cellY2 = r2;
  return true;
}

void take_from_cells(vxSpriteIndex* x, vxSpriteInstance* s) {
  if (s->cellX1 < 0) return;
  for (int r = s->cellY1; r <= s->cellY2; ++r)
    for (int c = s->cellX1; c <= s->cellX2; ++c) cell_erase(&x->cells[r * x->columns + c], s);
  s->cellX1 = -1;
}

bool cells_match(const vxSpriteIndex* x, const vxBGPic* b) {
  return x->cells && x->gridWidth == b->curWidth && x->gridHeight == b->curHeight;
}

// The cells of the picture made again from the list; the drawing order is
// numbered afresh on the way.
bool build_cells(vxSpriteIndex* x, vxBGPic* b) {
  drop_cells(x);
  int w = b->curWidth, h = b->curHeight;
  if (w <= 0 || h <= 0) return false;
  int shift = kCellShift;
  auto cells_for = [&](int sh) { return ((int64_t(w) >> sh) + 1) * ((int64_t(h) >> sh) + 1); };
  while (cells_for(shift) > kMaxCells) ++shift;
  x->shift = shift;
  x->columns = int(((int64_t(w) - 1) >> shift) + 1);
  x->rows = int(((int64_t(h) - 1) >> shift) + 1);
  x->gridWidth = w;
  x->gridHeight = h;
  x->cells = static_cast<Cell*>(mem_alloc(size_t(x->columns) * size_t(x->rows) * sizeof(Cell), 1));
  if (!x->cells) return false;
  uint64_t order = 0;
  for (vxSpriteInstance* s = b->sprites; s; s = s->next) {
    s->order = ++order;
    if (!file_in_cells(x, s)) {
      drop_cells(x);
      return false;
    }
  }
  x->nextOrder = order;
  return true;
}

bool build_ids(vxSpriteIndex* x, vxBGPic* b) {
  idmap_clear(&x->ids);
  x->idsValid = false;
  for (vxSpriteInstance* s = b->sprites; s; s = s->next)
    if (!idmap_insert(&x->ids, {s->id, s->handle}, s)) {
      idmap_clear(&x->ids);
      return false;
    }
  x->idsValid = true;
  return true;
}

// The index of a picture that gets its first filed instance: made from the
// whole list, so that instances added while it could not be made are in it.
vxSpriteIndex* make_index(vxBGPic* b) {
  auto* x = static_cast<vxSpriteIndex*>(mem_alloc(sizeof(vxSpriteIndex), 1));
  if (!x) return nullptr;
  for (vxSpriteInstance* s = b->sprites; s; s = s->next) {
    s->order = ++x->nextOrder;
    s->cellX1 = -1;
    ++x->count;
  }
  build_ids(x, b);
  b->spriteIndex = x;
  return x;
}

}  // namespace

void sprite_index_add(vxBGPic* b, vxSpriteInstance* s) {
  s->cellX1 = -1;
  vxSpriteIndex* x = index_of(b);
  if (!x) {
    make_index(b);
    return;
  }
  s->order = ++x->nextOrder;
  ++x->count;
  if (x->idsValid) {
    if (!idmap_insert(&x->ids, {s->id, s->handle}, s)) idmap_clear(&x->ids), x->idsValid = false;
  } else if (x->count >= kIndexThreshold) {
    build_ids(x, b);
  }
  if (cells_match(x, b) && !file_in_cells(x, s)) drop_cells(x);
}

void sprite_index_remove(vxBGPic* b, vxSpriteInstance* s) {
  vxSpriteIndex* x = index_of(b);
  if (!x) return;
  --x->count;
  if (x->idsValid) idmap_erase(&x->ids, {s->id, s->handle});
  if (x->cells) take_from_cells(x, s);
}

void sprite_index_moved(vxBGPic* b, vxSpriteInstance* s) {
  vxSpriteIndex* x = index_of(b);
  if (!x || !x->cells) return;
  if (!cells_match(x, b)) {
    drop_cells(x);
    return;
  }
  take_from_cells(x, s);
  if (!file_in_cells(x, s)) drop_cells(x);
}

vxSpriteInstance* sprite_index_find(vxBGPic* b, vxObjectId id) {
  if (!b) return nullptr;
  vxSpriteIndex* x = index_of(b);
  if (x && (x->idsValid || (x->count >= kIndexThreshold && build_ids(x, b))))
    return static_cast<vxSpriteInstance*>(idmap_find(&x->ids, id));
  for (vxSpriteInstance* s = b->sprites; s; s = s->next)
    if (s->id == id.id && s->handle == id.handle) return s;
  return nullptr;
}

void sprite_index_free(vxBGPic* b) {
  vxSpriteIndex* x = index_of(b);
  if (!x) return;
  drop_cells(x);
  idmap_clear(&x->ids);
  mem_free(x);
  b->spriteIndex = nullptr;
}

bool visit_sprite_instances(vxBGPic* b, int x, int y, int width, int height, vxSpriteVisitFn fn, void* context) {
  if (!b || width <= 0 || height <= 0) return false;
  int64_t x1 = x, y1 = y, x2 = int64_t(x) + width - 1, y2 = int64_t(y) + height - 1;
  auto walk = [&]() {
    for (vxSpriteInstance* s = b->sprites; s; s = s->next)
      if (overlaps(s, x1, y1, x2, y2) && fn(s, context)) return true;
    return false;
  };
  vxSpriteIndex* ix = index_of(b);
  // The cells cover the picture only: a rectangle reaching beyond it may
  // meet instances that lie outside.
  if (!ix || ix->count < kIndexThreshold || x1 < 0 || y1 < 0 || x2 >= b->curWidth || y2 >= b->curHeight) return walk();
  if (!cells_match(ix, b) && !build_cells(ix, b)) return walk();
  int c1 = int(x1 >> ix->shift), r1 = int(y1 >> ix->shift), c2 = int(x2 >> ix->shift), r2 = int(y2 >> ix->shift);
  int64_t covered = int64_t(c2 - c1 + 1) * (r2 - r1 + 1);
  if (covered * 4 > int64_t(ix->columns) * ix->rows) return walk();

  vxSpriteInstance* stack[kStackCandidates];
  vxSpriteInstance** found = stack;
  int64_t total = 0;
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c) total += ix->cells[r * ix->columns + c].count;
  if (total > kStackCandidates) {
    found = static_cast<vxSpriteInstance**>(mem_alloc(size_t(total) * sizeof(vxSpriteInstance*), 0));
    if (!found) return walk();
  }
  int n = 0;
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c) {
      const Cell& cell = ix->cells[r * ix->columns + c];
      for (int i = 0; i < cell.count; ++i)
        if (overlaps(cell.items[i], x1, y1, x2, y2)) found[n++] = cell.items[i];
    }
  std::sort(found, found + n, [](const vxSpriteInstance* a, const vxSpriteInstance* c) { return a->order < c->order; });
  bool stopped = false;
  for (int i = 0; i < n && !stopped; ++i)
    if (i == 0 || found[i] != found[i - 1]) stopped = fn(found[i], context);
  if (found != stack) mem_free(found);
  return stopped;
}
