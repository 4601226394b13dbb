// The brush script library: creating, loading, saving, copying, converting,
// changing and drawing brushes. Drawing goes through the central drawer;
// changes run the change protocol of brush.h before the kernels.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/display_options.h"
#include "display/image_save.h"
#include "display/layer_engine.h"
#include "display/layer_lookup.h"
#include "display/output.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/brush_ops.h"
#include "gfx/flood_fill.h"
#include "gfx/image_load.h"
#include "gfx/mask_ops.h"
#include "gfx/pixel_format.h"
#include "objects/anim_frames.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/object_rules.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"
#include "objects/sprite.h"
#include "objects/text_object.h"
#include "osdep/os.h"
#include "vm/vmaux.h"

namespace {

// Script functions for brushes read their arguments from the VM stack, resolve identifiers to
// records and return an error code, or else the number of results they pushed. Creators first free
// the brush under the wanted number, then build the planes and hand them to a new record, whose
// address becomes the handle for an automatic identifier. Changers look the brush up for
// modification, then either run a kernel on the locked pixels or build new planes and swap them
// in. Drawing, output selection and double buffering are passed on to other modules. The tables at
// the end tie script names to these functions and are registered by open_brush_library.
struct FreeWith {
  void operator()(void* p) const { mem_free(p); }
};

// Keeps all 32 bits of the pattern. Callers that need a plain colour mask it with 0xFFFFFF, while
// SetBrushTransparency first compares it with -1.
int colour_arg(vxVMState* L, int index) { return vmaux_double_to_int_pattern(vmaux_check_number(L, index)); }

// Pushes the handle of a brush made for a Nil identifier.
int creator_result(vxVMState* L, const vxNewObjectId& nid, vxBrush* b) {
  // The answer is the number of script results: none for a brush under a number, which the script
  // already knows, and one for an automatic identifier.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, b);
  return 1;
}

// The one-argument changes: the brush named by the only argument, after the
// change protocol.
vxErrorCode single_brush_change(vxVMState* L, vxBrush** out) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return find_brush_for_change(id, out);
}

// An automatic identifier cannot collide, so there is nothing to free. With report 0 a free number
// is no error, but the active output target still is, and the creator must then stop. Called
// before the new planes are allocated, so an error here leaves nothing to release.
vxErrorCode clear_number(const vxNewObjectId& nid) { return nid.isAuto ? 0 : free_brush({nid.id, nullptr}, 0); }

// A level: a number or a percent string of 255 (at most 100 percent),
// truncated and clamped.
int level_arg(vxVMState* L, int index) {
  double v = get_number_or_percent(L, index, 255, 0, nullptr);
  // Written as a negated test so that NaN gives 0 too. The cast below then sees only values
  // between 0 and 255: 127.9 gives 127, and 300 is cut to 255.
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : int(v);
}

// Locks the bitmap and runs the one kernel that fits its pixel size. Kernels cannot report an
// error, and another pixel size leaves the picture as it is and still gives 0. A missing bitmap
// gives ERR_LOCK_BITMAP, so callers may pass the pointer of a brush whose pixels are still
// pending.
template <typename F32, typename F24, typename F16>
vxErrorCode with_locked(vxBitmap* bitmap, F32 f32, F24 f24, F16 f16) {
  vxBitmapLock lock;
  if (!bitmap || !bitmap_lock(bitmap, &lock)) return ERR_LOCK_BITMAP;
  switch (lock.bytes_per_pixel) {
    case 4: f32(lock); break;
    case 3: f24(lock); break;
    case 2: f16(lock); break;
    default: break;
  }
  bitmap_unlock(&lock);
  return 0;
}

// Selects the three colour bytes of a 32-bit pixel, so that comparisons ignore the fourth. In
// ARGB32 that is the top byte; the other formats are taken to have it at the bottom. Used only
// where pixels have four bytes.
uint32_t colour_mask_of(int format) { return format == ARGB32 ? 0xFFFFFFu : 0xFFFFFF00u; }

// Replaces the brush's planes by new ones (a missing new mask or alpha
// channel removes the old one when replace_all).
void replace_planes(vxBrush* b, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int w, int h) {
  // The old planes are freed at once, so the new ones must be finished and must not share memory
  // with them. The transparent colour stays as it was.
  if (b->bitmap) bitmap_free(b->bitmap);
  mask_free(b->mask);
  alpha_free(b->alpha);
  b->bitmap = bitmap;
  b->mask = mask;
  b->alpha = alpha;
  b->width = w;
  b->height = h;
}

}  // namespace

int finish_brush_creation(vxVMState* L, vxNewObjectId nid, int w, int h, uint32_t* pending, vxBitmap* bitmap, int key,
                          vxMask* mask, vxAlphaChannel* alpha) {
  vxBrush* b = nullptr;
  // The identifier is this function's own copy, and creator_result reads the same copy afterwards.
  if (add_brush(&nid, w, h, pending, bitmap, key, mask, alpha, &b) != 0) {
    // Callers give the planes away with this call, whatever its result, and must not free them
    // again. Any failure of add_brush is reported as lack of memory.
    mem_free(pending);
    if (bitmap) bitmap_free(bitmap);
    mask_free(mask);
    alpha_free(alpha);
    return ERR_OUT_OF_MEMORY;
  }
  return creator_result(L, nid, b);
}

namespace {

// The planes of a brush through a transform: the change protocol without
// the active-target test (the callers make it), then the new planes.
vxErrorCode transform_brush(vxObjectId id, const vxTransform* t, int smooth) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush(id, &b, FINDF_MODIFY)) return rc;
  // A brush whose pixels are still pending has no bitmap to transform.
  if (!b->bitmap) return ERR_WRONG_USAGE;
  int nw = 0, nh = 0;
  // The size is computed up front so that an impossible one is refused before any plane is made.
  // bitmap_transform gets the same two variables by address, and the record takes their values
  // after that call.
  transformed_size(t, b->width, b->height, &nw, &nh);
  if (nw < 1 || nh < 1) return ERR_OUT_OF_MEMORY;  // larger than any picture can be
  double m[4] = {t->m11, t->m12, t->m21, t->m22};
  vxBitmap* nb = nullptr;
  vxMask* nm = nullptr;
  vxAlphaChannel* na = nullptr;
  // A mask or alpha channel is requested only when the brush has one, so the result has the same
  // kinds of planes.
  vxErrorCode rc = bitmap_transform(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height, m, smooth, &nb,
                                    b->mask ? &nm : nullptr, b->alpha ? &na : nullptr, &nw, &nh);
  if (rc) return rc;
  if (!nb) return ERR_OUT_OF_MEMORY;
  // Reached only with a complete result, so a failed transform leaves the brush's old planes in
  // place.
  replace_planes(b, nb, nm, na, nw, nh);
  return 0;
}

// The worker of ConvertToBrush and GetBrushLink: a new brush from a copy of
// another object's picture.
int brush_from_object(vxVMState* L, int type, int source_index, int id_index, int frame_index) {
  vxNewObjectId nid;
  get_new_object_id(&nid, L, id_index);
  int frame = vmaux_opt_int(L, frame_index, 1);
  vxObjectId src{0, nullptr};
  int layer_number = 0;
  // Layers are named by a string or a number and not by an object identifier, so src stays empty
  // for them.
  if (type == LAYER) {
    if (vm_type(L, source_index) == VM_TSTRING) layer_number = find_layer_index_by_name(vm_to_string(L, source_index));
    else layer_number = vmaux_check_int(L, source_index);
  } else {
    get_object_id(&src, L, source_index);
  }
  // Must come before clear_number: converting brush 5 into brush 5 would free the source before it
  // is copied. Other types are not tested, because clear_number frees only brushes.
  if (type == BRUSH && !nid.isAuto && !src.handle && src.id == nid.id) return ERR_WRONG_USAGE;
  // From here the number is free, even if the source turns out to be missing below.
  if (vxErrorCode rc = clear_number(nid)) return rc;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int x = 0, y = 0, w = 0, h = 0, key = -1;
  vxAnimFrameRef ref{};
  // Each case only borrows the planes of its source; the copy further down is what the new brush
  // will own. The look-ups use flags 0, as the source is read and not changed.
  switch (type) {
    case BGPIC: {
      vxBGPic* b = nullptr;
      if (vxErrorCode rc = find_bgpic(src, &b, 0)) return rc;
      bitmap = b->scaledBitmap;
      mask = b->scaledMask;
      alpha = b->scaledAlpha;
      w = b->scaledWidth;
      h = b->scaledHeight;
      key = b->transparentColor;
      break;
    }
    case BRUSH: {
      vxBrush* b = nullptr;
      if (vxErrorCode rc = find_brush(src, &b, 0)) return rc;
      bitmap = b->bitmap;
      mask = b->mask;
      alpha = b->alpha;
      w = b->width;
      h = b->height;
      key = b->transparentColor;
      break;
    }
    case ANIM: {
      // Scripts count frames from 1 and the frame functions from 0, so frame 1 becomes 0 in the
      // call below.
      if (frame < 1) return ERR_ANIM_FRAME_OUT_OF_RANGE;
      if (vxErrorCode rc = get_anim_frame_ref(src, frame - 1, 0, 0, &ref)) return rc;
      anim_frame_planes(ref, &bitmap, &mask, &alpha);
      w = ref.width;
      h = ref.height;
      key = ref.transparentColor;
      break;
    }
    case SPRITE: {
      vxSprite* s = nullptr;
      if (vxErrorCode rc = find_sprite(src, &s, 0)) return rc;
      int frames = 0;
      // The frame count is needed for the range test, and the size for the copy. A sprite supplies
      // no transparent colour, so key stays -1.
      sprite_dimensions(s, &w, &h, &frames);
      if (frame < 1 || frame > frames) return ERR_ANIM_FRAME_OUT_OF_RANGE;
      get_sprite_frame(s, frame - 1, &bitmap, &mask, &alpha);
      break;
    }
    case LAYER: {
      vxDisplay* d = current_display;
      if (!d || !d->layersOn) return ERR_LAYERS_REQUIRED;
      if (layer_number < 1 || !current_bgpic || layer_number > count_layers(current_bgpic))
        return ERR_LAYER_OUT_OF_RANGE;
      return ERR_LAYER_OUT_OF_RANGE;  // layer images come from the layer engine
    }
    case TEXTOBJECT: {
      vxTextObject* t = nullptr;
      if (vxErrorCode rc = find_text_object(src, &t, 0)) return rc;
      bitmap = t->bitmap;
      mask = t->mask;
      alpha = t->alpha;
      w = t->width;
      h = t->height;
      break;
    }
    default: return ERR_WRONG_USAGE;
  }
  // This also refuses a brush that holds only pending pixels.
  if (!bitmap) return ERR_WRONG_USAGE;
  vxBitmap* nb = nullptr;
  vxMask* nm = nullptr;
  vxAlphaChannel* na = nullptr;
  vxErrorCode rc =
      bitmap_copy_region(bitmap, mask, alpha, x, y, w, h, &nb, mask ? &nm : nullptr, alpha ? &na : nullptr);
  // Planes decoded from a disk animation belong to this function. They are freed after the copy
  // has read them and before rc is tested, so a failed copy releases them as well.
  if (ref.disk) {
    if (ref.decodedBitmap) bitmap_free(ref.decodedBitmap);
    mask_free(ref.decodedMask);
    alpha_free(ref.decodedAlpha);
  }
  if (rc) return rc;
  return finish_brush_creation(L, nid, w, h, nullptr, nb, key, nm, na);
}

int CreateBrush(vxVMState* L) {
  check_arg_count(L, 3, 5);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int w = vmaux_check_int(L, 2), h = vmaux_check_int(L, 3);
  // Tested before clear_number, so a bad size leaves an existing brush under that number alone.
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;
  int colour = vm_get_top(L) >= 4 ? colour_arg(L, 4) : 0;
  int with_alpha = 0, with_mask = 0, clear = 0;
  if (vm_get_top(L) >= 5) {
    if (vm_type(L, 5) != VM_TTABLE) {
      set_error_number(5);
      return ERR_TABLE_EXPECTED;
    }
    get_field_int(L, 5, "alphachannel", &with_alpha);
    get_field_int(L, 5, "mask", &with_mask);
    get_field_int(L, 5, "clear", &clear);
    // A brush gets one or the other. The failure path further down relies on this, since it has
    // only the bitmap to free.
    if (with_alpha && with_mask) return ERR_WRONG_USAGE;
  }
  if (vxErrorCode rc = clear_number(nid)) return rc;
  vxBitmap* bm = bitmap_new(w, h);
  if (!bm) return ERR_OUT_OF_MEMORY;
  // The fourth argument defaults to 0, so without it the picture is black.
  bitmap_fill_rect(bm, 0, 0, w, h, uint32_t(colour) & 0xFFFFFF);
  vxMask* m = nullptr;
  vxAlphaChannel* a = nullptr;
  int key = -1;
  if (with_mask) {
    m = mask_new(nullptr, w, h, 1);
    // Without "clear" the mask is inverted after creation; with it, the mask stays as mask_new
    // made it.
    if (m && !clear) plane_invert(m->data, m->height, m->bytes_per_row);
    key = BRUSH_MASK_ONLY_KEY;
  } else if (with_alpha) {
    a = alpha_new(w, h, 1);
    // Without "clear" each alpha value becomes 255, which is fully opaque.
    if (a && !clear) plane8_fill_rect(a->data, 0, 0, w, h, a->bytes_per_row, 255);
  }
  // Only the requested plane can be missing and the other was never made, so the bitmap is the
  // only thing to release.
  if ((with_mask && !m) || (with_alpha && !a)) {
    bitmap_free(bm);
    return ERR_OUT_OF_MEMORY;
  }
  return finish_brush_creation(L, nid, w, h, nullptr, bm, key, m, a);
}

int DisplayBrush(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = vmaux_check_int(L, 2), y = vmaux_check_int(L, 3);
  vxDrawOptions options;
  read_draw_options(L, 4, 0, &options);
  // The zeros stand for the part's corner and size, which only DisplayBrushPart fills in. The
  // drawer's answer goes back unchanged.
  return draw_image_object(L, nullptr, nullptr, BRUSH, id, 0, 0, 0, x, y, 0, 0, 0, &options, nullptr, nullptr, nullptr,
                           nullptr, 0);
}

int DisplayBrushPart(vxVMState* L) {
  check_arg_count(L, 7, 8);
  vxObjectId id;
  get_object_id(&id, L, 1);
  // The corner inside the brush comes first, then the position on the output, then the size of the
  // part. None of them is checked against the brush here.
  int px = vmaux_check_int(L, 2), py = vmaux_check_int(L, 3);
  int x = vmaux_check_int(L, 4), y = vmaux_check_int(L, 5);
  int w = vmaux_check_int(L, 6), h = vmaux_check_int(L, 7);
  vxDrawOptions options;
  read_draw_options(L, 8, 0, &options);
  return draw_image_object(L, nullptr, nullptr, BRUSHPART, id, 0, px, py, x, y, w, h, 0, &options, nullptr, nullptr,
                           nullptr, nullptr, 0);
}

int ScaleBrush(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int smooth = vmaux_opt_int(L, 4, 0);
  vxBrush* b = nullptr;
  // The brush has to be found before the sizes are read, because percentages refer to its present
  // width and height: "50%" of a width of 320 is 160.
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  double wv = get_number_or_percent(L, 2, b->width, 1, nullptr);
  double hv = get_number_or_percent(L, 3, b->height, 1, nullptr);
  // Sizes beyond any picture are refused before they become integers.
  if (!(std::fabs(wv) < 2147483647.0) || !(std::fabs(hv) < 2147483647.0)) return ERR_OUT_OF_MEMORY;
  // The fractions are cut off, so 99.9 becomes 99. The test above also refuses NaN, and it keeps
  // both casts inside the range of int, outside which their result is undefined.
  return scale_brush(b, int(wv), int(hv), smooth);
}

int FreeBrush(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  // With report 1 a missing brush is an error here, unlike in clear_number.
  return free_brush(id, 1);
}

int TintBrush(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int colour = colour_arg(L, 2);
  int level = level_arg(L, 3);
  vxBrush* b = nullptr;
  // Colour and level are read first, so a wrong argument is reported before the look-up can
  // trigger copy-on-write.
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  if (!b->bitmap) return ERR_WRONG_USAGE;
  // Only the bitmap is blended; the mask and the alpha channel keep the brush's shape.
  return bitmap_fill_rect_blend(b->bitmap, 0, 0, b->width, b->height, uint32_t(colour) & 0xFFFFFF, level);
}

int ReplaceColors(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  // The active test stands apart from the look-up, which waits until the table has been read and
  // found to hold at least one pair.
  if (is_active_brush(id)) return ERR_MODIFY_ACTIVE_BRUSH;
  if (vm_type(L, 2) != VM_TTABLE) {
    set_error_number(2);
    return ERR_TABLE_EXPECTED;
  }
  std::vector<int32_t> pairs;
  // The table counts from 0: entries 0 and 1 are the first pair of old and new colour, 2 and 3 the
  // second.
  for (int i = 0;; i += 2) {
    vm_raw_get_index(L, 2, i);
    vm_raw_get_index(L, 2, i + 1);
    int t1 = vm_type(L, -2), t2 = vm_type(L, -1);
    // Both values are read before the pop takes them off the stack.
    double from = vm_to_number(L, -2), to = vm_to_number(L, -1);
    vm_pop(L, 2);
    if (t1 == VM_TNIL) break;
    if (t1 != VM_TNUMBER || (t2 != VM_TNUMBER && t2 != VM_TNIL)) {
      set_error_string("colortable");
      return ERR_NUMBER_EXPECTED_IN_FIELD;
    }
    // A colour of -1 ends the list just as nil does. It is tested before the partner is required,
    // so the end mark may stand alone: 0xFF0000, 0x0000FF, -1 gives one pair.
    if (vmaux_double_to_int_pattern(from) == -1) break;
    if (t2 == VM_TNIL) return ERR_WRONG_USAGE;
    pairs.push_back(vmaux_double_to_int_pattern(from));
    pairs.push_back(vmaux_double_to_int_pattern(to));
  }
  // Nothing to replace is a success, and the brush is not even looked up.
  if (pairs.empty()) return 0;
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush(id, &b, FINDF_MODIFY)) return rc;
  if (!b->bitmap) return ERR_WRONG_USAGE;
  return with_locked(
      b->bitmap,
      [&](vxBitmapLock& l) {
        // The colours are turned into the bitmap's own pixel format, so the kernel can compare raw
        // pixels. The end mark is added after this loop, because the conversion would change it.
        // Only one of the three kernels runs, so the list is converted once.
        for (int32_t& c : pairs) c = int32_t(rgb_to_pixel(uint32_t(c) & 0xFFFFFF, l.format));
        pairs.push_back(-1);
        replace_colors_32(l.width, l.height, pairs.data(), l.base, l.pixels_per_row, colour_mask_of(l.format));
      },
      [&](vxBitmapLock& l) {
        for (int32_t& c : pairs) c = int32_t(rgb_to_pixel(uint32_t(c) & 0xFFFFFF, l.format));
        pairs.push_back(-1);
        replace_colors_24(l.width, l.height, pairs.data(), l.base, l.pixels_per_row);
      },
      [&](vxBitmapLock& l) {
        for (int32_t& c : pairs) c = int32_t(rgb_to_pixel(uint32_t(c) & 0xFFFFFF, l.format));
        pairs.push_back(-1);
        replace_colors_16(l.width, l.height, pairs.data(), l.base, l.pixels_per_row);
      });
}

int InvertBrush(vxVMState* L) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = single_brush_change(L, &b)) return rc;
  // Only the pixels are inverted; InvertMask and InvertAlphaChannel handle the other planes. A
  // missing bitmap is caught by with_locked.
  return with_locked(
      b->bitmap, [](vxBitmapLock& l) { invert_pixels_32(l.base, l.width, l.height, l.pixels_per_row); },
      [](vxBitmapLock& l) { invert_pixels_24(l.base, l.width, l.height, l.pixels_per_row); },
      [](vxBitmapLock& l) { invert_pixels_16(l.base, l.width, l.height, l.pixels_per_row); });
}

int BrushToGray(vxVMState* L) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = single_brush_change(L, &b)) return rc;
  // The mask and the alpha channel are not passed on, so the transparency stays the same.
  return with_locked(
      b->bitmap, [](vxBitmapLock& l) { gray_pixels_32(l.base, l.width, l.height, l.format, l.pixels_per_row); },
      [](vxBitmapLock& l) { gray_pixels_24(l.base, l.width, l.height, l.format, l.pixels_per_row); },
      [](vxBitmapLock& l) { gray_pixels_16(l.base, l.width, l.height, l.format, l.pixels_per_row); });
}

int FlipBrush(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int direction = vmaux_check_int(L, 2);
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  vxBitmapLock l;
  if (!b->bitmap || !bitmap_lock(b->bitmap, &l)) return ERR_LOCK_BITMAP;
  std::unique_ptr<uint8_t, FreeWith> scratch;
  // The spare mask row is needed only for a horizontal flip of a masked brush. Its owner frees it
  // on each way out.
  if (direction && b->mask) {
    scratch.reset(static_cast<uint8_t*>(mem_alloc(size_t(b->mask->bytes_per_row), 0)));
    if (!scratch) {
      // The bitmap is already locked, so this early exit has to unlock it.
      bitmap_unlock(&l);
      return ERR_OUT_OF_MEMORY;
    }
  }
  // Picture, mask and alpha channel go into one call, so that they are mirrored the same way and
  // still match afterwards. A missing plane is passed as null with a row size of 0.
  vxFlipParams p{};
  p.pixels = l.base;
  p.width = l.width;
  p.height = l.height;
  p.pixels_per_row = l.pixels_per_row;
  p.mask = b->mask ? b->mask->data : nullptr;
  p.mask_bytes_per_row = b->mask ? b->mask->bytes_per_row : 0;
  p.alpha = b->alpha ? b->alpha->data : nullptr;
  p.alpha_bytes_per_row = b->alpha ? b->alpha->bytes_per_row : 0;
  // Direction 0 flips vertically, and any other number horizontally.
  p.horizontal = direction != 0;
  p.bytes_per_pixel = l.bytes_per_pixel;
  p.scratch = scratch.get();
  pixels_flip(&p);
  bitmap_unlock(&l);
  return 0;
}

int MixBrush(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxObjectId id, src_id;
  get_object_id(&id, L, 1);
  get_object_id(&src_id, L, 2);
  int level = level_arg(L, 3);
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  vxBrush* s = nullptr;
  // The source is only read, so it may be the current output target, which the target of the mix
  // may not.
  if (vxErrorCode rc = find_brush(src_id, &s, 0)) return rc;
  if (!b->bitmap || !s->bitmap) return ERR_WRONG_USAGE;
  // Only the area common to both brushes is mixed, from the top left corner: 100 by 50 and 80 by
  // 60 give 80 by 50.
  int w = b->width < s->width ? b->width : s->width;
  int h = b->height < s->height ? b->height : s->height;
  // An alpha channel of the source takes precedence; its mask is passed only when there is none.
  return bitmap_blend(b->bitmap, s->bitmap, s->alpha ? nullptr : s->mask, 0, 0, 0, 0, w, h, level, s->alpha, s->width,
                      s->height);
}

int RotateBrush(vxVMState* L) {
  check_arg_count(L, 2, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  double angle = vmaux_check_number(L, 2);
  double sx = vmaux_opt_number(L, 3, 1), sy = vmaux_opt_number(L, 4, 1);
  int smooth = vmaux_opt_int(L, 5, 0);
  if (is_active_brush(id)) return ERR_MODIFY_ACTIVE_BRUSH;
  // A scale of zero would collapse the picture, and an infinite or NaN scale has no usable size.
  // Negative scales are let through.
  if (sx == 0 || sy == 0 || !std::isfinite(sx) || !std::isfinite(sy)) return ERR_WRONG_USAGE;
  vxTransform t;
  init_transform(&t);
  // Only whole degrees count, reduced to less than one turn: 450 becomes 90. The remainder keeps
  // its sign, so -450 becomes -90.
  set_transform(&t, 0, 0, 0, 0, sx, sy, vmaux_double_to_int(angle) % 360);
  return transform_brush(id, &t, smooth);
}

int TransformBrush(vxVMState* L) {
  check_arg_count(L, 5, 6);
  vxObjectId id;
  get_object_id(&id, L, 1);
  double m[4];
  // Arguments 2 to 5 are m11, m12, m21 and m22, in that order.
  for (int i = 0; i < 4; ++i) m[i] = vmaux_check_number(L, 2 + i);
  int smooth = vmaux_opt_int(L, 6, 0);
  // The matrix is judged before the brush is touched, so a useless one cannot cause a
  // copy-on-write.
  if (!user_matrix_usable(m)) return ERR_WRONG_USAGE;
  if (is_active_brush(id)) return ERR_MODIFY_ACTIVE_BRUSH;
  vxTransform t;
  // Gives the fields that are not set below a defined value, since transformed_size receives the
  // whole structure.
  init_transform(&t);
  t.m11 = m[0];
  t.m12 = m[1];
  t.m21 = m[2];
  t.m22 = m[3];
  return transform_brush(id, &t, smooth);
}

int GetBrushLink(vxVMState* L) {
  check_arg_count(L, 3, 4);
  int type = vmaux_check_int(L, 2);
  // The order here is new identifier, type, source, frame. Despite the name, the result has planes
  // of its own, and later changes of the source do not reach it.
  return brush_from_object(L, type, 3, 1, 4);
}

int ConvertToBrush(vxVMState* L) {
  check_arg_count(L, 3, 4);
  int type = vmaux_check_int(L, 1);
  // Same worker as GetBrushLink, but the order is type, source, new identifier, frame.
  return brush_from_object(L, type, 2, 3, 4);
}

int CopyBrush(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId src;
  get_object_id(&src, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  vxBrush* copy = nullptr;
  // The identifier is passed by value, so nid still tells creator_result whether a handle has to
  // be pushed.
  if (vxErrorCode rc = copy_brush(src, nid, &copy)) return rc;
  return creator_result(L, nid, copy);
}

int SetBrushTransparency(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int colour = colour_arg(L, 2);
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  vxMask* m = nullptr;
  // A colour of -1 asks for no transparency: m stays null, and the old mask is removed without a
  // new one.
  if (colour != -1) {
    // Built before the old planes are freed, so a lack of memory leaves the brush as it was.
    m = mask_from_color_key(b->bitmap, b->width, b->height, uint32_t(colour) & 0xFFFFFF);
    if (!m) return ERR_OUT_OF_MEMORY;
  }
  mask_free(b->mask);
  // The alpha channel goes in both cases, leaving the colour's mask as the only source of
  // transparency.
  alpha_free(b->alpha);
  b->alpha = nullptr;
  b->mask = m;
  b->transparentColor = colour;
  return 0;
}

int LoadBrush(vxVMState* L) {
  check_arg_count(L, 2, 5);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  const char* file = get_file_arg(L, 2, 0);
  int n = vm_get_top(L);
  vxBrushLoadOptions o = default_brush_load_options();
  // The options will point into these buffers, so they must live until load_brush has returned.
  char cache[1024] = "", cachedload[1024] = "";
  // load_brush expects the number to be free. This happens before the options are read, so the old
  // brush is gone even when one of them is wrong.
  if (vxErrorCode rc = clear_number(nid)) return rc;
  progress_begin("Loading brush %s", file, 0);
  if (n == 3) {
    // A third argument is either an option table or just the transparent colour. Fields missing
    // from the table are meant to keep the defaults set above.
    if (vm_type(L, 3) == VM_TTABLE) {
      get_field_uint(L, 3, "transparency", &o.transparency);
      get_field_int(L, 3, "loadalpha", &o.loadalpha);
      get_field_int(L, 3, "globalalpha", &o.globalalpha);
      get_field_int(L, 3, "x", &o.x);
      get_field_int(L, 3, "y", &o.y);
      get_field_int(L, 3, "width", &o.width);
      get_field_int(L, 3, "height", &o.height);
      get_field_string(L, 3, "cache", cache, sizeof cache);
      get_field_string(L, 3, "cachedload", cachedload, sizeof cachedload);
      get_field_int(L, 3, "cachealpha", &o.cachealpha);
      // Loading the alpha channel overrules the request to cache it.
      if (o.loadalpha) o.cachealpha = 0;
      o.cache = cache;
      o.cachedload = cachedload;
    } else {
      o.transparency = vmaux_double_to_int_pattern(vmaux_check_number(L, 3));
    }
  } else if (n == 5) {
    o.transparency = vmaux_double_to_int_pattern(vmaux_check_number(L, 3));
    vmaux_check_number(L, 4);
    vmaux_check_number(L, 5);
  }
  vxBrush* b = nullptr;
  if (vxErrorCode rc = load_brush(nid, file, o, &b)) return rc;
  progress_done();
  return creator_result(L, nid, b);
}

int SaveBrush(vxVMState* L) {
  check_arg_count(L, 2, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  const char* file = vmaux_check_string(L, 2, nullptr);
  int key = vm_get_top(L) >= 3 ? colour_arg(L, 3) : 0;
  int format = vmaux_opt_int(L, 4, IMGFMT_BMP);
  // These values apply unless the option table in argument 5 replaces them.
  int quality = 90, colors = 256, dither = 0;
  get_save_options(L, 5, &quality, &colors, &dither);
  vxBrush* b = nullptr;
  // Saving only reads, so the active output target is accepted and no copy-on-write is asked for.
  if (vxErrorCode rc = find_brush(id, &b, 0)) return rc;
  if (!b->bitmap) return ERR_WRONG_USAGE;
  return save_image(format, b->bitmap, b->width, b->height, file, b->mask, key, b->alpha, quality, colors, dither);
}

int DeleteAlphaChannel(vxVMState* L) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = single_brush_change(L, &b)) return rc;
  // The mask and the transparent colour are left alone.
  alpha_free(b->alpha);
  b->alpha = nullptr;
  return 0;
}

int DeleteMask(vxVMState* L) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = single_brush_change(L, &b)) return rc;
  mask_free(b->mask);
  b->mask = nullptr;
  // The transparent colour described the mask that is now gone, so it is reset to "none" along
  // with it.
  b->transparentColor = -1;
  return 0;
}

int InvertMask(vxVMState* L) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = single_brush_change(L, &b)) return rc;
  if (!b->mask) return ERR_WRONG_USAGE;
  // Works on whole rows of bytes, so unused bits at the end of a row are inverted too.
  plane_invert(b->mask->data, b->mask->height, b->mask->bytes_per_row);
  return 0;
}

int InvertAlphaChannel(vxVMState* L) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = single_brush_change(L, &b)) return rc;
  if (!b->alpha) return ERR_WRONG_USAGE;
  // The same routine as for masks: an alpha of 0 becomes 255, and 200 becomes 55.
  plane_invert(b->alpha->data, b->alpha->height, b->alpha->bytes_per_row);
  return 0;
}

int CropBrush(vxVMState* L) {
  check_arg_count(L, 5, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = vmaux_check_int(L, 2), y = vmaux_check_int(L, 3);
  int w = vmaux_check_int(L, 4), h = vmaux_check_int(L, 5);
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  // The position is resolved against the brush first, using the requested size before it is
  // clipped. The range tests below must see the resolved values.
  x = resolve_x_position(x, w, b->width, 0);
  y = resolve_y_position(y, h, b->height, 0);
  if (x < 0 || y < 0) return ERR_NEGATIVE_COORDINATES;
  // Together with the test for negative values this ensures that at least one pixel is left after
  // clipping.
  if (x >= b->width || y >= b->height) return ERR_COORDINATES_OUT_OF_RANGE;
  // Clips the region to the brush: with a width of 100, x 80 and w 50, the sum of 130 is too large
  // and w becomes 20. The sum is formed in 64 bits because a huge w would overflow an int.
  if (int64_t(x) + w > b->width) w = b->width - x;
  if (int64_t(y) + h > b->height) h = b->height - y;
  vxBitmap* nb = nullptr;
  vxMask* nm = nullptr;
  vxAlphaChannel* na = nullptr;
  vxErrorCode rc = bitmap_copy_region(b->bitmap, b->mask, b->alpha, x, y, w, h, &nb, b->mask ? &nm : nullptr,
                                      b->alpha ? &na : nullptr);
  if (rc) return rc;
  // The copies are complete by now, so the full-size planes can go. A failed copy returns earlier
  // and leaves the brush unchanged.
  replace_planes(b, nb, nm, na, w, h);
  return 0;
}

int FloodFill(vxVMState* L) {
  check_arg_count(L, 3, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = vmaux_check_int(L, 2), y = vmaux_check_int(L, 3);
  int border = colour_arg(L, 4), fill = colour_arg(L, 5);
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush_for_change(id, &b)) return rc;
  // The start point is resolved like an object one pixel wide and high. The kernels then get a
  // point inside the picture.
  x = resolve_x_position(x, 1, b->width, 0);
  y = resolve_y_position(y, 1, b->height, 0);
  if (x < 0 || y < 0) return ERR_NEGATIVE_COORDINATES;
  if (x >= b->width || y >= b->height) return ERR_COORDINATES_OUT_OF_RANGE;
  vxBitmapLock l;
  if (!b->bitmap || !bitmap_lock(b->bitmap, &l)) return ERR_LOCK_BITMAP;
  vxFloodFillParams p{};
  p.pixels = l.base;
  p.width = l.width;
  p.height = l.height;
  p.pixels_per_row = l.pixels_per_row;
  // Converted once to the bitmap's format, so the fill can compare and write raw pixels.
  p.border = rgb_to_pixel(uint32_t(border) & 0xFFFFFF, l.format);
  p.fill = rgb_to_pixel(uint32_t(fill) & 0xFFFFFF, l.format);
  vxErrorCode rc = 0;
  switch (l.bytes_per_pixel) {
    // Only 32-bit pixels have a byte besides the colour, so only this kernel needs a mask for
    // comparing.
    case 4: rc = flood_fill_32(&p, x, y, colour_mask_of(l.format)); break;
    case 3: rc = flood_fill_24(&p, x, y); break;
    case 2: rc = flood_fill_16(&p, x, y); break;
    default: break;
  }
  // The result is kept in rc so that the bitmap is unlocked after a failed fill too.
  bitmap_unlock(&l);
  return rc;
}

int GrabDesktop(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int sw = int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH)),
      sh = int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT));
  if (vxErrorCode rc = clear_number(nid)) return rc;
  // Without a table, and for fields it leaves out, the region is the whole screen.
  int x = 0, y = 0, w = sw, h = sh;
  if (vm_get_top(L) >= 2) {
    if (vm_type(L, 2) != VM_TTABLE) {
      set_error_number(2);
      return ERR_TABLE_EXPECTED;
    }
    get_field_int(L, 2, "x", &x);
    get_field_int(L, 2, "y", &y);
    get_field_int(L, 2, "width", &w);
    get_field_int(L, 2, "height", &h);
    if (x < 0 || y < 0) return ERR_WRONG_USAGE;
    // Clips to the screen: with a width of 1920, x 1900 and w 100, w becomes 20. Again the sum
    // needs 64 bits.
    if (int64_t(x) + w > sw) w = sw - x;
    if (int64_t(y) + h > sh) h = sh - y;
    // Also catches a corner beyond the screen: x 2000 on a width of 1920 turns w into -80.
    if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
  }
  vxBitmap* bm = os_grab_desktop(x, y, w, h, 0);
  if (!bm) return ERR_OUT_OF_MEMORY;
  return finish_brush_creation(L, nid, w, h, nullptr, bm, -1, nullptr, nullptr);
}

// The output selection's functions (objects/output_selection.h).
int SelectBrush(vxVMState* L) {
  // Once selected, the brush counts as active, and functions that change or free it answer
  // ERR_MODIFY_ACTIVE_BRUSH until the output goes elsewhere.
  check_arg_count(L, 1, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int mode = vmaux_opt_int(L, 2, SELMODE_NORMAL);
  return select_output_target(BRUSH, id, OUTPUT_OFFSCREEN, 0, mode);
}

// Shared by SelectMask and SelectAlphaChannel, which differ only in the output mode. Unlike
// SelectBrush, it offers no choice of selection mode.
int select_plane(vxVMState* L, int output_mode) {
  check_arg_count(L, 1, 3);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int type = vmaux_opt_int(L, 2, BRUSH);
  // An animation has many frames and no sensible default, so the third argument becomes
  // compulsory. Other types go on with frame 0.
  if (type == ANIM && vm_get_top(L) < 3) return ERR_NOT_ENOUGH_ARGUMENTS;
  int frame = vmaux_opt_int(L, 3, 0);
  return select_output_target(type, id, output_mode, frame, SELMODE_NORMAL);
}

int SelectMask(vxVMState* L) { return select_plane(L, OUTPUT_MASK); }

int BeginDoubleBuffer(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return begin_double_buffer();
}

int Flip(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // The wait for the vertical blank follows only a successful flip.
  if (vxErrorCode rc = flip_double_buffer()) return rc;
  wait_vblank(L);
  return 0;
}

int SelectAlphaChannel(vxVMState* L) { return select_plane(L, OUTPUT_ALPHA); }

int EndDoubleBuffer(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return end_double_buffer(current_display);
}

int SetMaskMode(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // The mode is a setting and not a property of a brush, so no identifier is needed. Its range is
  // not checked here.
  set_setting(L, SETTING_MASK_MODE, vmaux_check_int(L, 1));
  return 0;
}

int SetAlphaIntensity(vxVMState* L) {
  check_arg_count(L, 1, 1);
  double v = get_number_or_percent(L, 1, 255, 0, nullptr);
  // Unlike level_arg, this refuses values out of range instead of clamping them: 256 is an error.
  // The value -1 is let in because scripts know it as VANILLACOPY. The negated form refuses NaN as
  // well.
  if (!(v >= -1 && v <= 255)) return ERR_WRONG_USAGE;
  set_setting(L, SETTING_ALPHA_INTENSITY, vmaux_double_to_int(v));
  return 0;
}

// The null entry marks the end, as the table is passed on without a count. A new function must go
// above it.
const vxFunctionEntry kBrushFunctions[] = {
    {"CreateBrush", CreateBrush},
    {"DisplayBrush", DisplayBrush},
    {"DisplayBrushPart", DisplayBrushPart},
    {"ScaleBrush", ScaleBrush},
    {"FreeBrush", FreeBrush},
    {"TintBrush", TintBrush},
    {"ReplaceColors", ReplaceColors},
    {"InvertBrush", InvertBrush},
    {"FlipBrush", FlipBrush},
    {"MixBrush", MixBrush},
    {"BrushToGray", BrushToGray},
    {"RotateBrush", RotateBrush},
    {"GetBrushLink", GetBrushLink},
    {"SelectBrush", SelectBrush},
    {"CopyBrush", CopyBrush},
    {"SetBrushTransparency", SetBrushTransparency},
    {"LoadBrush", LoadBrush},
    {"SelectMask", SelectMask},
    {"SetMaskMode", SetMaskMode},
    {"SaveBrush", SaveBrush},
    {"SelectAlphaChannel", SelectAlphaChannel},
    {"SetAlphaIntensity", SetAlphaIntensity},
    {"DeleteAlphaChannel", DeleteAlphaChannel},
    {"CropBrush", CropBrush},
    {"InvertMask", InvertMask},
    {"InvertAlphaChannel", InvertAlphaChannel},
    {"FloodFill", FloodFill},
    {"DeleteMask", DeleteMask},
    {"BeginDoubleBuffer", BeginDoubleBuffer},
    {"EndDoubleBuffer", EndDoubleBuffer},
    {"Flip", Flip},
    {"ConvertToBrush", ConvertToBrush},
    {"GrabDesktop", GrabDesktop},
    {"TransformBrush", TransformBrush},
    {nullptr, nullptr},
};

// Makes the script name from the macro argument's spelling and stores the value as a double.
#define C(name, value) \
  { #name, nullptr, double(value) }
// The numbers are written out here, and scripts hand them back as plain integers, for example to
// SelectBrush. The SELMODE values must therefore agree with the constants of the same name used in
// the code above. The last entry ends the table.
const vxConstantEntry kBrushConstants[] = {
    C(MASKVISIBLE, 0),   C(MASKINVISIBLE, 1),  C(MASKVANILLACOPY, 2), C(MASKXOR, 3),
    C(MASKAND, 4),       C(MASKOR, 5),         C(VANILLACOPY, -1),    C(SELMODE_NORMAL, 0),
    C(SELMODE_COMBO, 1), C(SELMODE_LAYERS, 2), {nullptr, nullptr, 0},
};
#undef C

}  // namespace

vxErrorCode open_brush_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kBrushFunctions, 0);
  // The same table is used a second time to enter the names under "brush". If that fails, the
  // error is returned and the constants are not registered.
  vxErrorCode rc = register_library_names(kBrushFunctions, "brush");
  if (rc) return rc;
  vmaux_register_constants(L, kBrushConstants);
  return 0;
}
