// Anim records: creation, look-up, copies, freeing or detaching, frame
// access for memory and disk anims, scaling, inserting and deleting frames,
// realisation of frames kept raw during preloads.
#include "objects/anim.h"

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/anim_decoder.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/anim_frames.h"
#include "objects/object_rules.h"
#include "objects/plane_set.h"
#include "objects/shutdown.h"

// Keeps the anim records in one list and does the work on their frames. A memory anim has parallel
// tables of bitmaps, masks, alphas, raw pixels and delays, one slot per frame; a disk anim has a
// decoder, a file name and delays instead. Creators build the tables and hand them to add_anim,
// which links the record. Copying, scaling and inserting fill a FrameTables first and pass it to a
// record only when all has worked, so a failure frees the new parts and spares the old. Code that
// changes an anim looks it up with find_anim_for_change.
vxAnim* anim_list = nullptr;

namespace {

// The frames go first, because the table pointers and the frame count that frees them are in the
// record itself.
void destroy_anim(vxAnim* a) {
  free_anim_frames(a);
  mem_free(a);
}

// The slots have to start out null: a half-filled table is freed slot by slot, and a null bitmap
// or raw pointer is how the other code knows that a frame lacks one.
template <typename T>
T** new_table(int n) {
  return static_cast<T**>(mem_alloc(size_t(n) * sizeof(T*), 1));
}

// Null comes back for a null text as well as for a failed allocation; duplicate_anim treats both
// as out of memory.
char* copy_text(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  auto* c = static_cast<char*>(mem_alloc(n, 0));
  if (c) std::memcpy(c, s, n);
  return c;
}

// Four frame tables and their delays, freed with everything in them unless
// handed over.
struct FrameTables {
  // How many slots the destructor empties. With 0 it frees the tables but none of the planes they
  // point to, which modify_anim_frames relies on while it borrows the anim's frames.
  int count = 0;
  vxBitmap** bitmaps = nullptr;
  vxMask** masks = nullptr;
  vxAlphaChannel** alphas = nullptr;
  uint32_t** pending = nullptr;
  int* delays = nullptr;
  FrameTables() = default;
  FrameTables(const FrameTables&) = delete;
  FrameTables& operator=(const FrameTables&) = delete;
  // When one of the allocations fails, the others stay in their fields and the destructor frees
  // them, so a caller can simply return. The delays are not preset and must be filled before use.
  bool make(int n) {
    count = n;
    bitmaps = new_table<vxBitmap>(n);
    masks = new_table<vxMask>(n);
    alphas = new_table<vxAlphaChannel>(n);
    pending = new_table<uint32_t>(n);
    delays = static_cast<int*>(mem_alloc(size_t(n) * sizeof(int), 0));
    return bitmaps && masks && alphas && pending && delays;
  }
  // Count may keep its value here, since the destructor tests each table before it looks into it.
  void release() {
    bitmaps = nullptr;
    masks = nullptr;
    alphas = nullptr;
    pending = nullptr;
    delays = nullptr;
  }
  ~FrameTables() {
    for (int i = 0; i < count; ++i) {
      if (bitmaps && bitmaps[i]) bitmap_free(bitmaps[i]);
      if (masks) mask_free(masks[i]);
      if (alphas) alpha_free(alphas[i]);
      if (pending) mem_free(pending[i]);
    }
    mem_free(bitmaps);
    mem_free(masks);
    mem_free(alphas);
    mem_free(pending);
    mem_free(delays);
  }
};

}  // namespace

// Handles both kinds of anim by testing each table, as a disk anim has none. The pointers are
// cleared afterwards, but frameCount stays, so the record must not be used as an anim with frames
// until it has tables again.
void free_anim_frames(vxAnim* a) {
  mem_free(a->delays);
  a->delays = nullptr;
  if (a->disk) {
    animfile_free(a->decoder);
    a->decoder = nullptr;
    mem_free(a->fileName);
    a->fileName = nullptr;
  }
  for (int i = 0; i < a->frameCount; ++i) {
    if (a->bitmaps && a->bitmaps[i]) bitmap_free(a->bitmaps[i]);
    if (a->masks) mask_free(a->masks[i]);
    if (a->alphas) alpha_free(a->alphas[i]);
    if (a->pending) mem_free(a->pending[i]);
  }
  mem_free(a->bitmaps);
  mem_free(a->masks);
  mem_free(a->alphas);
  mem_free(a->pending);
  a->bitmaps = nullptr;
  a->masks = nullptr;
  a->alphas = nullptr;
  a->pending = nullptr;
}

int is_active_anim(vxObjectId id) { return is_selected_output(ANIM, id); }

vxErrorCode find_anim(vxObjectId id, vxAnim** out, int flags) {
  return find_object(anim_list, id, flags, ANIM, ERR_ANIM_NOT_FOUND, copy_anim_for_layers, out);
}

vxErrorCode find_anim_for_change(vxObjectId id, vxAnim** out) {
  *out = nullptr;
  // Tested ahead of the look-up, so that the output target is refused before a copy-on-write could
  // be made for it.
  if (is_active_anim(id)) return ERR_MODIFY_ACTIVE_ANIM;
  return find_anim(id, out, FINDF_MODIFY);
}

vxErrorCode free_anim(vxObjectId id, int report) {
  if (is_active_anim(id)) return ERR_MODIFY_ACTIVE_ANIM;
  return free_object(&anim_list, id, report, ANIM, ERR_ANIM_NOT_FOUND, destroy_anim);
}

// An automatic identifier has no number that could be taken, so there is nothing to free.
vxErrorCode clear_anim_number(const vxNewObjectId& id) { return id.isAuto ? 0 : free_anim({id.id, nullptr}, 0); }

vxErrorCode add_anim(vxNewObjectId* new_id, int width, int height, int frame_count, int disk, int transparent_colour,
                     vxBitmap** bitmaps, vxMask** masks, vxAlphaChannel** alphas, uint32_t** pending,
                     vxAnimFile* decoder, char* file_name, int* delays, vxAnim** out) {
  // The one step here that reports failure comes before any pointer is stored, which is what lets
  // the caller keep ownership on an error.
  auto* a = static_cast<vxAnim*>(mem_alloc(sizeof(vxAnim), 1));
  if (!a) return ERR_OUT_OF_MEMORY;
  a->width = a->frameWidth = width;
  a->height = a->frameHeight = height;
  a->frameCount = frame_count;
  a->disk = disk;
  a->transparentColor = transparent_colour;
  a->bitmaps = bitmaps;
  a->masks = masks;
  a->alphas = alphas;
  a->pending = pending;
  a->decoder = decoder;
  a->fileName = file_name;
  a->delays = delays;
  object_assign_id(a, new_id);
  object_list_append(&anim_list, a);
  if (out) *out = a;
  return 0;
}

vxErrorCode duplicate_anim(vxAnim* s, vxNewObjectId* new_id, vxAnim** out) {
  // Owns the copies made so far, so each early return below frees them. The decoder and the name
  // are outside it and are freed by hand.
  FrameTables t;
  vxAnimFile* decoder = nullptr;
  char* name = nullptr;
  int n = s->frameCount;
  if (s->disk) {
    int w = 0, h = 0, frames = 0;
    // The copy gets a decoder of its own, since each record frees its decoder when it goes. The
    // size and frame count reported here are not used; the source record's values are.
    if (vxErrorCode rc = animfile_open(s->fileName, &decoder, &w, &h, &frames)) return rc;
    name = copy_text(s->fileName);
    // Only the delays are allocated for a disk anim. The count in t stays 0 and the four frame
    // tables stay null, and that is how they reach add_anim.
    t.delays = static_cast<int*>(mem_alloc(size_t(n) * sizeof(int), 0));
    if (!name || !t.delays) {
      animfile_free(decoder);
      mem_free(name);
      return ERR_OUT_OF_MEMORY;
    }
  } else {
    if (!t.make(n)) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < n; ++i) {
      if (s->pending && s->pending[i]) {
        // Raw frames are one 32-bit word per pixel without row padding: 320 by 200 gives 64000
        // words, or 256000 bytes.
        size_t words = size_t(s->width) * size_t(s->height);
        t.pending[i] = static_cast<uint32_t*>(mem_alloc(words * 4, 0));
        if (!t.pending[i]) return ERR_OUT_OF_MEMORY;
        std::memcpy(t.pending[i], s->pending[i], words * 4);
      }
      // A frame still kept raw has no bitmap yet; its copy stays raw too, with empty plane slots.
      if (!s->bitmaps[i]) continue;
      vxErrorCode rc =
          bitmap_copy_region(s->bitmaps[i], s->masks[i], s->alphas[i], 0, 0, s->width, s->height, &t.bitmaps[i],
                             s->masks[i] ? &t.masks[i] : nullptr, s->alphas[i] ? &t.alphas[i] : nullptr);
      if (rc) return rc;
      if (!t.bitmaps[i]) return ERR_OUT_OF_MEMORY;
    }
  }
  std::memcpy(t.delays, s->delays, size_t(n) * sizeof(int));
  vxAnim* a = nullptr;
  vxErrorCode rc = add_anim(new_id, s->width, s->height, n, s->disk, s->transparentColor, t.bitmaps, t.masks, t.alphas,
                            t.pending, decoder, name, t.delays, &a);
  if (rc) {
    animfile_free(decoder);
    mem_free(name);
    return rc;  // t frees the copies
  }
  // From here the new record owns the tables; without this the destructor would free them under
  // it.
  t.release();
  // A disk anim's copy gets frames of the size its decoder delivers.
  a->frameWidth = s->frameWidth;
  a->frameHeight = s->frameHeight;
  if (out) *out = a;
  return 0;
}

// The identifier arrives by value, so what duplicate_anim writes to it stays local, and the caller
// learns of the copy through the handle alone.
vxErrorCode copy_anim_for_layers(void* record, vxNewObjectId new_id, void** out_copy_handle) {
  vxAnim* copy = nullptr;
  vxErrorCode rc = duplicate_anim(static_cast<vxAnim*>(record), &new_id, &copy);
  if (rc) return rc;
  *out_copy_handle = copy;
  return 0;
}

vxErrorCode copy_anim(vxObjectId source, vxNewObjectId id, vxAnim** out) {
  vxAnim* s = nullptr;
  // The source is looked up before the target number is cleared, so a missing source costs the
  // script nothing.
  if (vxErrorCode rc = find_anim(source, &s, 0)) return rc;
  // Clearing the number in the next step would free the very anim that is to be copied.
  if (!id.isAuto && !source.handle && source.id == id.id) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = clear_anim_number(id)) return rc;
  return duplicate_anim(s, &id, out);
}

vxErrorCode get_anim_frame_images(vxAnim* a, int index, int copy, int raw, vxBitmap** out_bitmap, vxMask** out_mask,
                                  vxAlphaChannel** out_alpha) {
  *out_bitmap = nullptr;
  if (out_mask) *out_mask = nullptr;
  if (out_alpha) *out_alpha = nullptr;
  if (index < 0 || index >= a->frameCount) return ERR_ANIM_FRAME_OUT_OF_RANGE;
  if (a->disk) {
    uint32_t* argb = animfile_get_frame(a->decoder, index);
    if (!argb) return ERR_LOAD_ANIM_FRAME;
    vxOwnedPlanes frame;
    // The decoded array becomes the frame's pixels: a disk anim decodes a
    // frame each time one is shown, so no copy is made of it.
    vxErrorCode rc =
        bitmap_take_argb(argb, a->transparentColor, a->frameWidth, a->frameHeight, &frame.bitmap, &frame.mask);
    if (rc) return rc;
    // The decoder's size and the current size differ only after a disk anim was scaled. For
    // example, 640 by 480 frames of an anim scaled to 320 by 240 are reduced here each time one is
    // fetched, unless the caller asks for them raw.
    if (!raw && (a->width != a->frameWidth || a->height != a->frameHeight)) {
      vxOwnedPlanes scaled;
      rc = scale_image_set(frame.bitmap, frame.mask, nullptr, 0, 0, nullptr, a->frameWidth, a->frameHeight, a->width,
                           a->height, a->smooth, &scaled.bitmap, frame.mask ? &scaled.mask : nullptr, nullptr);
      if (rc) return rc;
      if (!scaled.bitmap) return ERR_OUT_OF_MEMORY;
      // The unscaled planes have to be freed before frame takes the scaled ones, and scaled is
      // then emptied so that each plane has a single owner.
      frame.free_all();
      frame.bitmap = scaled.bitmap;
      frame.mask = scaled.mask;
      scaled.bitmap = nullptr;
      scaled.mask = nullptr;
    }
    *out_bitmap = frame.bitmap;
    // A caller that takes no mask would have no way to free it, so it is dropped here.
    if (out_mask) *out_mask = frame.mask;
    else mask_free(frame.mask);
    frame.bitmap = nullptr;
    frame.mask = nullptr;
    return 0;
  }
  vxBitmap* b = a->bitmaps[index];
  vxMask* m = a->masks[index];
  vxAlphaChannel* al = a->alphas[index];
  if (!b) return ERR_WRONG_USAGE;  // still kept raw by the preloads
  // Without copy the caller borrows the anim's own planes: it must not free them, and they last
  // only until the anim is scaled, changed or freed.
  if (!copy) {
    *out_bitmap = b;
    if (out_mask) *out_mask = m;
    if (out_alpha) *out_alpha = al;
    return 0;
  }
  vxOwnedPlanes c;
  // A mask or alpha the caller did not ask for is not copied, since nobody would take it over.
  vxErrorCode rc =
      bitmap_copy_region(b, out_mask ? m : nullptr, out_alpha ? al : nullptr, 0, 0, a->width, a->height, &c.bitmap,
                         out_mask && m ? &c.mask : nullptr, out_alpha && al ? &c.alpha : nullptr);
  if (rc) return rc;
  if (!c.bitmap) return ERR_OUT_OF_MEMORY;
  *out_bitmap = c.bitmap;
  if (out_mask) *out_mask = c.mask;
  if (out_alpha) *out_alpha = c.alpha;
  c.bitmap = nullptr;
  c.mask = nullptr;
  c.alpha = nullptr;
  return 0;
}

int get_anim_frame_delay(vxAnim* a, int index) {
  if (index < 0 || index >= a->frameCount || !a->delays) return 0;
  // With stored delays of 100 and -1, index 0 gives 100. Index 1 gives the decoder's value for a
  // disk anim and 0 for a memory anim. A stored 0 is a real delay and is returned as it is.
  int d = a->delays[index];
  if (d != -1) return d;
  return a->disk && a->decoder ? animfile_frame_delay(a->decoder, index) : 0;
}

vxErrorCode get_anim_frame_ref(vxObjectId id, int frame, int flags, int raw, vxAnimFrameRef* out) {
  *out = vxAnimFrameRef{};
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim(id, &a, flags)) return rc;
  if (frame < 0 || frame >= a->frameCount) return ERR_ANIM_FRAME_OUT_OF_RANGE;
  out->record = a;
  out->width = a->width;
  out->height = a->height;
  out->frameCount = a->frameCount;
  out->delay = get_anim_frame_delay(a, frame);
  out->disk = a->disk;
  out->transparentColor = a->transparentColor;
  if (a->disk) {
    vxBitmap* b = nullptr;
    vxMask* m = nullptr;
    if (vxErrorCode rc = get_anim_frame_images(a, frame, 0, raw, &b, &m, nullptr)) return rc;
    out->decodedBitmap = b;
    out->decodedMask = m;
    // Taken from the bitmap, so it is the decoder's size with raw and the anim's current size
    // without.
    out->decodedWidth = b->width;
    out->decodedHeight = b->height;
    return 0;
  }
  // These are addresses of table slots, not planes. They go stale when scale_anim or
  // modify_anim_frames replaces the tables, and the bitmap slot can hold null while the frame is
  // kept raw.
  out->bitmap = &a->bitmaps[frame];
  out->mask = &a->masks[frame];
  out->alpha = &a->alphas[frame];
  out->decodedWidth = a->width;
  out->decodedHeight = a->height;
  return 0;
}

vxErrorCode scale_anim(vxAnim* a, int w, int h, int smooth) {
  if (w == a->width && h == a->height) return 0;
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;
  // The product is formed in 64 bits: 70000 by 70000 is 4900000000, which an int cannot hold.
  if (int64_t(w) * int64_t(h) > VX_MAX_PLANE_PIXELS) return ERR_OUT_OF_MEMORY;
  if (!a->disk) {
    // Every frame is scaled into new tables first: a failure half-way leaves
    // the anim as it was, never with frames of two sizes.
    int n = a->frameCount;
    FrameTables t;
    if (!t.make(n)) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < n; ++i) {
      if (!a->bitmaps[i]) return ERR_WRONG_USAGE;  // still kept raw by the preloads
      vxErrorCode rc =
          scale_image_set(a->bitmaps[i], a->masks[i], a->alphas[i], 0, 0, nullptr, a->width, a->height, w, h, smooth,
                          &t.bitmaps[i], a->masks[i] ? &t.masks[i] : nullptr, a->alphas[i] ? &t.alphas[i] : nullptr);
      // A bitmap that could not be locked is reported as such; other scaling errors are folded
      // into out of memory.
      if (rc) return rc == ERR_LOCK_BITMAP ? rc : ERR_OUT_OF_MEMORY;
      // A plane missing from the result although the source frame has one counts as a failure, or
      // the anim would silently lose its mask or alpha.
      if (!t.bitmaps[i] || (a->masks[i] && !t.masks[i]) || (a->alphas[i] && !t.alphas[i])) return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(t.delays, a->delays, size_t(n) * sizeof(int));
    // The new tables take the old ones' place; the old frames go with t.
    std::swap(t.bitmaps, a->bitmaps);
    std::swap(t.masks, a->masks);
    std::swap(t.alphas, a->alphas);
    std::swap(t.pending, a->pending);
    std::swap(t.delays, a->delays);
    a->frameWidth = w;
    a->frameHeight = h;
  }
  // For a disk anim this is the whole change: frameWidth and frameHeight keep the decoder's size,
  // and get_anim_frame_images scales on delivery.
  a->width = w;
  a->height = h;
  a->smooth = smooth;
  return 0;
}

vxErrorCode modify_anim_frames(vxAnim* a, int64_t count, int64_t position) {
  if (a->disk) return ERR_DISK_ANIM;
  int64_t n = a->frameCount;
  // At least one frame has to remain, so with 10 frames a count of -10 is refused and -9 passes.
  // Position n + 1 is let through for inserting, where it means after the last frame, as 0 does.
  if (count == 0 || count <= -n || position < 0 || position > n + 1) return ERR_WRONG_USAGE;
  // The deleted range must end inside the anim. With 10 frames and a count of -3, position 8 gives
  // 11 and passes, removing frames 8 to 10; position 9 gives 12 and is refused.
  if (count < 0 && position > 0 && position - count > n + 1) return ERR_WRONG_USAGE;
  if (n + count > VX_MAX_ANIM_FRAMES) return ERR_WRONG_USAGE;
  int64_t nn = n + count;
  // The first frame of the change (0-based) in the old frames.
  int64_t first = position == 0 ? (count > 0 ? n : n + count) : position - 1;
  FrameTables t;
  if (!t.make(int(nn))) return ERR_OUT_OF_MEMORY;
  t.count = 0;  // until the new frames are made, t owns nothing of the anim's
  std::vector<int> made;
  if (count > 0) {
    // The first frame decides for the new ones: they get a mask or an alpha channel only if it has
    // one.
    vxMask* first_mask = a->masks[0];
    vxAlphaChannel* first_alpha = a->alphas[0];
    for (int64_t k = 0; k < count; ++k) {
      int64_t i = first + k;
      t.bitmaps[i] = bitmap_new(a->width, a->height);
      bool ok = t.bitmaps[i] != nullptr;
      if (ok) bitmap_fill_rect(t.bitmaps[i], 0, 0, a->width, a->height, 0);
      if (ok && first_mask) {
        t.masks[i] = mask_new(nullptr, a->width, a->height, 1);
        ok = t.masks[i] != nullptr;
        if (ok) mask_fill_rect(t.masks[i], 0, 0, a->width, a->height, MASKVISIBLE);
      }
      if (ok && first_alpha) {
        t.alphas[i] = alpha_new(a->width, a->height, 0);
        ok = t.alphas[i] != nullptr;
        // Whole rows are filled, padding included, which makes the new frame fully opaque.
        if (ok) std::memset(t.alphas[i]->data, 255, size_t(t.alphas[i]->bytes_per_row) * size_t(a->height));
      }
      t.delays[i] = -1;
      if (!ok) {
        // Only the frames made here go; the anim keeps all of its own.
        for (int64_t j = first; j <= i; ++j) {
          if (t.bitmaps[j]) bitmap_free(t.bitmaps[j]);
          mask_free(t.masks[j]);
          alpha_free(t.alphas[j]);
        }
        return ERR_OUT_OF_MEMORY;
      }
    }
    for (int64_t i = 0; i < n; ++i) {
      // Frames from the insertion point on move up by count. Inserting 2 frames at position 2 of 4
      // makes first 1: old index 0 stays, 1 to 3 become 3 to 5, and the new frames fill 1 and 2.
      int64_t to = i < first ? i : i + count;
      t.bitmaps[to] = a->bitmaps[i];
      t.masks[to] = a->masks[i];
      t.alphas[to] = a->alphas[i];
      t.pending[to] = a->pending[i];
      t.delays[to] = a->delays[i];
    }
  } else {
    // Kept frames close the gap. Deleting 2 frames at position 2 of 5 skips indices 1 and 2, so 0,
    // 3 and 4 become 0, 1 and 2. Nothing can fail after the tables were made, so the removed
    // planes can be freed at once.
    int64_t removed = -count;
    for (int64_t i = 0, to = 0; i < n; ++i) {
      if (i >= first && i < first + removed) continue;
      t.bitmaps[to] = a->bitmaps[i];
      t.masks[to] = a->masks[i];
      t.alphas[to] = a->alphas[i];
      t.pending[to] = a->pending[i];
      t.delays[to] = a->delays[i];
      ++to;
    }
    for (int64_t i = first; i < first + removed; ++i) {
      if (a->bitmaps[i]) bitmap_free(a->bitmaps[i]);
      mask_free(a->masks[i]);
      alpha_free(a->alphas[i]);
      mem_free(a->pending[i]);
    }
  }
  // Only the old arrays are freed; the planes they pointed to are now reached through the new
  // tables.
  mem_free(a->bitmaps);
  mem_free(a->masks);
  mem_free(a->alphas);
  mem_free(a->pending);
  mem_free(a->delays);
  a->bitmaps = t.bitmaps;
  a->masks = t.masks;
  a->alphas = t.alphas;
  a->pending = t.pending;
  a->delays = t.delays;
  a->frameCount = int(nn);
  t.release();
  return 0;
}

vxErrorCode realize_pending_anims() {
  for (vxAnim* a = anim_list; a; a = a->next) {
    if (a->disk || !a->pending) continue;
    for (int i = 0; i < a->frameCount; ++i) {
      if (!a->pending[i]) continue;
      vxBitmap* b = nullptr;
      vxMask* m = nullptr;
      // On failure the frames done so far stay converted and this one stays raw, so a later call
      // picks up where this one stopped.
      if (vxErrorCode rc = bitmap_from_argb(a->pending[i], a->transparentColor, a->width, a->height, &b, &m)) return rc;
      mem_free(a->pending[i]);
      a->pending[i] = nullptr;
      if (a->bitmaps[i]) bitmap_free(a->bitmaps[i]);
      mask_free(a->masks[i]);
      a->bitmaps[i] = b;
      a->masks[i] = m;
    }
  }
  return 0;
}

void collect_detached_anims() { collect_detached_objects(&anim_list, ANIM, destroy_anim); }

void free_all_anims() {
  // Streams are finished while the anim records still exist.
  finish_all_anim_streams();
  vxAnim* a = anim_list;
  // The list is emptied and the epoch raised before the first record goes, so no walk that starts
  // at anim_list can meet a freed one.
  anim_list = nullptr;
  ++g_object_list_epoch;
  while (a) {
    vxAnim* next = a->next;
    destroy_anim(a);
    a = next;
  }
}

int count_anims() { return count_objects(anim_list); }
