// The sprite library: creating sprites from brushes, anims, text objects,
// files and other sprites, showing and hiding them over the current
// background picture, and copying, scaling, mirroring and freeing them.
#include <cstring>
#include <memory>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/object_attributes.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/brush_ops.h"
#include "objects/bgpic.h"
#include "objects/frame_set.h"
#include "objects/output_selection.h"
#include "objects/sprite.h"
#include "objects/sprite_index.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Deleter for unique_ptr over mem_alloc memory, which has to go back through mem_free. It frees
// the block alone; what an array's entries point to is left as it is.
struct FreeWith {
  void operator()(void* p) const { mem_free(p); }
};

// What DisplaySprite, RemoveSprite and RemoveSprites refuse: a Select* or
// double-buffer output, and layers.
vxErrorCode check_sprite_output() {
  vxDisplay* d = current_display;
  if (!d || !current_bgpic) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = check_display_output(d)) return rc;
  // Either condition is enough to refuse: layers switched on with none made yet, or layers still
  // in the picture's list while the switch is off.
  if (d->layersOn || !list_is_empty(&current_bgpic->layers)) return ERR_LAYERS_MUST_BE_OFF;
  return 0;
}

vxBGPic* shown_bgpic() { return current_display ? current_display->bgpic : nullptr; }

// The refusals shared by ScaleSprite and FlipSprite: a sprite on screen,
// missing, locked, linked or the source of a linked sprite.
vxErrorCode find_sprite_for_change(vxObjectId id, vxSprite** out) {
  *out = nullptr;
  // The screen test goes by identifier and comes first, so a shown sprite answers with this error
  // before locks or links are looked at. The caller's pointer is set only after the last refusal
  // and is none on an error.
  if (sprite_index_find(current_bgpic, id)) return ERR_MODIFY_SHOWN_SPRITE;
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite(id, &s, FINDF_MODIFY)) return rc;
  if (s->links || is_sprite_link_source(s)) return ERR_MODIFY_LINKED_SPRITE;
  *out = s;
  return 0;
}

// New frame arrays of a sprite, freed with what they hold unless handed
// over.
struct NewFrames {
  int count = 0;
  vxBitmap** bitmaps = nullptr;
  vxMask** masks = nullptr;
  vxAlphaChannel** alphas = nullptr;
  uint32_t** pending = nullptr;
  bool make(int n) {
    // The count is set before the arrays are requested because the destructor walks it even when
    // only some requests succeeded, testing each array on its own. Entries must start as null,
    // since a half-filled set is freed by looking at each one.
    count = n;
    bitmaps = static_cast<vxBitmap**>(mem_alloc(size_t(n) * sizeof(vxBitmap*), 1));
    masks = static_cast<vxMask**>(mem_alloc(size_t(n) * sizeof(vxMask*), 1));
    alphas = static_cast<vxAlphaChannel**>(mem_alloc(size_t(n) * sizeof(vxAlphaChannel*), 1));
    pending = static_cast<uint32_t**>(mem_alloc(size_t(n) * sizeof(uint32_t*), 1));
    return bitmaps && masks && alphas && pending;
  }
  // Gives the arrays up without freeing them. Call it only once another owner has taken all four,
  // as after a successful add_sprite; the count can stay, since the destructor then finds no array
  // to read.
  void release() { bitmaps = nullptr, masks = nullptr, alphas = nullptr, pending = nullptr; }
  ~NewFrames() {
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
  }
};

int CreateSprite(vxVMState* L) {
  check_arg_count(L, 3, 0);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int type = vmaux_check_int(L, 2);
  int n = vm_get_top(L);
  vxFrameSetRequest r{};
  vxObjectId source{0, nullptr};
  // With a sprite as the source, the arguments from the third on are not read here;
  // build_frame_set receives the state and the argument count.
  if (type != SPRITE) {
    get_object_id(&source, L, 3);
    r.sourceId = &source;
    r.cellWidth = vmaux_opt_int(L, 4, 0);
    r.cellHeight = vmaux_opt_int(L, 5, 0);
    r.frameCount = vmaux_opt_int(L, 6, 0);
    r.framesPerRow = vmaux_opt_int(L, 7, 0);
    r.x = vmaux_opt_int(L, 8, 0);
    r.y = vmaux_opt_int(L, 9, 0);
  }
  // A chosen number replaces the sprite that has it, and that sprite goes before the new one is
  // built. An automatic identifier replaces nothing.
  if (!nid.isAuto) {
    if (vxErrorCode rc = free_sprite({nid.id, nullptr}, 0)) return rc;
  }
  r.newId = &nid;
  r.sourceType = type;
  r.targetType = SPRITE;
  r.argumentCount = n;
  r.transparentColor = -1;
  return build_frame_set(L, &r);
}

int DisplaySprite(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = vmaux_check_int(L, 2), y = vmaux_check_int(L, 3);
  int frame = vmaux_opt_int(L, 4, 0);
  if (vxErrorCode rc = check_sprite_output()) return rc;
  return update_sprite_instance(id, x, y, frame);
}

int RemoveSprite(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  if (vxErrorCode rc = check_sprite_output()) return rc;
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite(id, &s, FINDF_MODIFY)) return rc;
  vxBGPic* b = shown_bgpic();
  vxSpriteInstance* in = sprite_index_find(b, id);
  if (!in) {
    // A sprite addressed by handle has no number to report, so it gets the plain error. For a
    // numbered one the number is stored first, to go with the error returned.
    if (id.handle) return ERR_SPRITE_NOT_ON_SCREEN;
    set_error_number(id.id);
    return ERR_SPRITE_ID_NOT_ON_SCREEN;
  }
  remove_sprite_instance(b, in, 1);
  return 0;
}

int FreeSprite(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite(id, &s, FINDF_MODIFY)) return rc;
  return remove_sprite_record(id, s);
}

int LoadSprite(vxVMState* L) {
  check_arg_count(L, 2, 3);
  return load_anim(L, SPRITE);
}

int ScaleSprite(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite_for_change(id, &s)) return rc;
  int w = vmaux_double_to_int(get_number_or_percent(L, 2, s->width, 1, nullptr));
  int h = vmaux_double_to_int(get_number_or_percent(L, 3, s->height, 1, nullptr));
  int smooth = vmaux_opt_int(L, 4, 0);
  if (vxErrorCode rc = apply_keep_aspect(s->width, s->height, &w, &h)) return rc;
  if (w == s->width && h == s->height) return 0;
  // The product is taken in 64 bits because two ordinary ints can overflow 32: 70000 x 70000 is
  // 4,900,000,000. The test comes before a plane is requested.
  if (int64_t(w) * int64_t(h) > VX_MAX_PLANE_PIXELS) return ERR_OUT_OF_MEMORY;
  // Every frame is scaled into new arrays; the sprite changes only once all
  // of them are made.
  NewFrames f;
  if (!f.make(s->frameCount)) return ERR_OUT_OF_MEMORY;
  for (int i = 0; i < s->frameCount; ++i) {
    vxBitmap* b = s->bitmaps[i];
    vxMask* m = s->masks[i];
    vxAlphaChannel* a = s->alphas[i];
    if (!b) return ERR_WRONG_USAGE;
    vxErrorCode rc = scale_image_set(b, m, a, 0, 0, nullptr, s->width, s->height, w, h, smooth, &f.bitmaps[i],
                                     m ? &f.masks[i] : nullptr, a ? &f.alphas[i] : nullptr);
    if (rc) return rc;
    if (!f.bitmaps[i] || (m && !f.masks[i]) || (a && !f.alphas[i])) return ERR_OUT_OF_MEMORY;
  }
  // The swap gives the sprite the new arrays and leaves the old ones in f, whose destructor frees
  // them with their planes. Both sets have frameCount entries, so its count fits the old arrays
  // too. Width and height must follow to match the new planes.
  std::swap(s->bitmaps, f.bitmaps);
  std::swap(s->masks, f.masks);
  std::swap(s->alphas, f.alphas);
  s->width = w;
  s->height = h;
  return 0;
}

int CopySprite(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId src_id;
  get_object_id(&src_id, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  vxSprite* src = nullptr;
  if (vxErrorCode rc = find_sprite(src_id, &src, 0)) return rc;
  if (!nid.isAuto) {
    // Copying a numbered sprite onto its own number would free the source before it is read.
    if (!src->handle && src->id == nid.id) return ERR_WRONG_USAGE;
    // Freeing the sprite of the new number frees the linked sprites built
    // on it: a linked source built on it would go with it.
    vxSprite* old = nullptr;
    if (src->links && !find_sprite({nid.id, nullptr}, &old, 0))
      for (vxSprite** l = src->links; *l; ++l)
        if (*l == old) return ERR_WRONG_USAGE;
    if (vxErrorCode rc = free_sprite({nid.id, nullptr}, 0)) return rc;
  }
  vxSprite* copy = nullptr;
  if (src->links) {
    int n = 0;
    while (src->links[n]) ++n;
    // The extra entry ends the list with a null, the mark the counting loop stops at: 3 links take
    // 4 entries. The loop below fills only the first n, so the last one relies on the memory
    // starting as zero.
    std::unique_ptr<vxSprite*, FreeWith> links(
        static_cast<vxSprite**>(mem_alloc(size_t(n + 1) * sizeof(vxSprite*), 1)));
    if (!links) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < n; ++i) links.get()[i] = src->links[i];
    if (add_sprite(&nid, src->width, src->height, nullptr, nullptr, nullptr, nullptr, src->frameCount,
                   src->transparentColor, links.get(), &copy))
      return ERR_OUT_OF_MEMORY;
    // Until add_sprite succeeds the list is freed on return; now the new sprite holds it. Only the
    // list was duplicated, so the copy refers to the same linked sprites as its source.
    links.release();
  } else {
    NewFrames f;
    if (!f.make(src->frameCount)) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < src->frameCount; ++i) {
      // A frame can hold raw 32-bit pixels, which are copied as they are. At 64 x 48 that is 64 *
      // 48 * 4 = 12288 bytes; the factors are widened first so that the product cannot overflow an
      // int.
      if (src->pendingPixels && src->pendingPixels[i]) {
        size_t bytes = size_t(src->width) * size_t(src->height) * 4;
        f.pending[i] = static_cast<uint32_t*>(mem_alloc(bytes, 0));
        if (!f.pending[i]) return ERR_OUT_OF_MEMORY;
        std::memcpy(f.pending[i], src->pendingPixels[i], bytes);
      }
      vxBitmap* b = src->bitmaps[i];
      vxMask* m = src->masks[i];
      vxAlphaChannel* a = src->alphas[i];
      // A frame with neither bitmap nor alpha, such as one held only as pending pixels, has no
      // planes to copy and its new entries stay null.
      if (!b && !a) continue;
      if (vxErrorCode rc = bitmap_copy_region(b, m, a, 0, 0, src->width, src->height, b ? &f.bitmaps[i] : nullptr,
                                              m ? &f.masks[i] : nullptr, a ? &f.alphas[i] : nullptr))
        return rc;
    }
    if (add_sprite(&nid, src->width, src->height, f.pending, f.bitmaps, f.masks, f.alphas, src->frameCount,
                   src->transparentColor, nullptr, &copy))
      return ERR_OUT_OF_MEMORY;
    f.release();
  }
  // The script already knows a number it chose, so nothing is returned for it. An automatic
  // identifier is the address of the new sprite, handed back as light userdata.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, copy);
  return 1;
}

int FlipSprite(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int horizontal = vmaux_check_int(L, 2) != 0;
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite_for_change(id, &s)) return rc;
  // One row buffer serves every frame's mask: the frames share their size.
  std::unique_ptr<uint8_t, FreeWith> scratch;
  // Only a horizontal flip gets a row buffer, as long as the widest mask row. Without masks the
  // length stays 0 and no buffer is made.
  if (horizontal) {
    int row = 0;
    for (int i = 0; i < s->frameCount; ++i)
      if (s->masks[i] && s->masks[i]->bytes_per_row > row) row = s->masks[i]->bytes_per_row;
    if (row > 0) {
      scratch.reset(static_cast<uint8_t*>(mem_alloc(size_t(row), 0)));
      if (!scratch) return ERR_OUT_OF_MEMORY;
    }
  }
  for (int i = 0; i < s->frameCount; ++i) {
    vxBitmapLock lock;
    if (!s->bitmaps[i] || !bitmap_lock(s->bitmaps[i], &lock)) return ERR_LOCK_BITMAP;
    vxMask* m = s->masks[i];
    vxAlphaChannel* a = s->alphas[i];
    vxFlipParams p{};
    p.pixels = lock.base;
    p.width = lock.width;
    p.height = lock.height;
    p.pixels_per_row = lock.pixels_per_row;
    p.mask = m ? m->data : nullptr;
    p.mask_bytes_per_row = m ? m->bytes_per_row : 0;
    p.alpha = a ? a->data : nullptr;
    p.alpha_bytes_per_row = a ? a->bytes_per_row : 0;
    p.horizontal = horizontal;
    p.bytes_per_pixel = lock.bytes_per_pixel;
    p.scratch = scratch.get();
    pixels_flip(&p);
    bitmap_unlock(&lock);
  }
  return 0;
}

int RemoveSprites(vxVMState* L) {
  check_arg_count(L, 0, 1);
  int keep = vmaux_opt_int(L, 1, 0);
  if (vxErrorCode rc = check_sprite_output()) return rc;
  vxDisplay* d = current_display;
  vxBGPic* b = shown_bgpic();
  if (!b) return 0;
  // The whole list is checked before the first removal, so one locked sprite leaves them all on
  // screen.
  for (vxSpriteInstance* in = b->sprites; in; in = in->next)
    if (in->sprite->lockCount != 0) return ERR_OBJECT_LOCKED;
  if (!keep) {
    while (b->sprites) remove_sprite_instance(b, b->sprites, 1);
    return 0;
  }
  // The sprites as they are shown become part of the picture buffer, so
  // that later redraws keep showing them.
  refresh_area(0, 0, b->curWidth, b->curHeight);
  // The refresh above needs the instances still in the list to draw them, and this copy needs its
  // result in the back buffer. Freeing the list therefore comes last.
  if (d->backBuffer && d->pictureBuffer)
    BLTBITMAP(d->backBuffer, 0, 0, d->pictureBuffer, 0, 0, b->curWidth, b->curHeight);
  free_sprite_instances(b);
  return 0;
}

}  // namespace

int get_sprite_attribute(vxVMState* L, int id_index, int attribute, int) {
  // The count concerns no single sprite, so it is answered before an identifier is read.
  if (attribute == ATTRCOUNT) {
    vm_push_number(L, count_sprites());
    return 1;
  }
  vxObjectId id;
  get_object_id(&id, L, id_index);
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite(id, &s, 0)) return rc;
  vxSpriteInstance* in = nullptr;
  // These three values belong to the shown instance, not to the sprite record. Returning here when
  // there is none lets the switch below read the instance without a test.
  if (attribute == ATTRXPOS || attribute == ATTRYPOS || attribute == ATTRCURFRAME) {
    if (vxErrorCode rc = find_sprite_instance(id, &in)) return rc;
  }
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  get_sprite_frame(s, 0, nullptr, &mask, &alpha);
  double value = 0;
  switch (attribute) {
    case ATTRWIDTH: value = s->width; break;
    case ATTRHEIGHT: value = s->height; break;
    case ATTRTRANSPARENTCOLOR: value = s->transparentColor; break;
    case ATTRXPOS: value = in->x; break;
    case ATTRYPOS: value = in->y; break;
    case ATTRNUMFRAMES: value = s->frameCount; break;
    case ATTRCURFRAME: value = in->frame; break;
    case ATTRHASMASK: value = mask ? 1 : 0; break;
    case ATTRHASALPHA: value = alpha ? 1 : 0; break;
    // Unlike the position attributes, this one treats a sprite that is not shown as an ordinary
    // answer of 0, not as an error.
    case ATTRONSCREEN: value = sprite_index_find(current_bgpic, id) ? 1 : 0; break;
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
  vm_push_number(L, value);
  return 1;
}

namespace {

// The pair of nulls ends the table; new functions go before it.
const vxFunctionEntry kSpriteFunctions[] = {
    {"CreateSprite", CreateSprite},   {"DisplaySprite", DisplaySprite},
    {"RemoveSprite", RemoveSprite},   {"FreeSprite", FreeSprite},
    {"LoadSprite", LoadSprite},       {"ScaleSprite", ScaleSprite},
    {"CopySprite", CopySprite},       {"FlipSprite", FlipSprite},
    {"RemoveSprites", RemoveSprites}, {nullptr, nullptr},
};

}  // namespace

vxErrorCode open_sprite_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kSpriteFunctions, 0);
  return register_library_names(kSpriteFunctions, "sprite");
}
