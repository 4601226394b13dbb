// Frame sets of sprites and anims: the source checked, every frame made into
// arrays the new record takes over, and the loader that reads an animation
// file or a picture cut into cells. Nothing is left behind when any step
// fails.
#include "objects/frame_set.h"

#include <cstring>
#include <memory>

#include "core/args.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/image_save.h"
#include "gfx/anim_decoder.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/image_load.h"
#include "objects/anim.h"
#include "objects/anim_frames.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "objects/text_object.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// A setting that cannot be read counts as off. The answer decides whether frames keep their raw
// pixels or are made into bitmaps and masks at once.
bool preloading() {
  int v = 0;
  return get_setting(nullptr, SETTING_PRELOAD, &v) && v;
}

// Users of these arrays count on slots starting out null: ~Frames walks every slot, even those a
// failed build never reached.
template <typename T>
T** new_array(int n) {
  return static_cast<T**>(mem_alloc(size_t(n) * sizeof(T*), 1));
}

// The four frame arrays of a new record, freed with everything in them
// unless the record took them over.
struct Frames {
  // Stays 0 when make() is not called, as for linked sprites and disk anims, so the destructor
  // then has no slots to visit.
  int count = 0;
  uint32_t** pending = nullptr;
  vxBitmap** bitmaps = nullptr;
  vxMask** masks = nullptr;
  vxAlphaChannel** alphas = nullptr;
  // May fail partway. The arrays already made stay in the struct for the destructor, which is why
  // it tests each array before indexing it.
  bool make(int n) {
    count = n;
    pending = new_array<uint32_t>(n);
    bitmaps = new_array<vxBitmap>(n);
    masks = new_array<vxMask>(n);
    alphas = new_array<vxAlphaChannel>(n);
    return pending && bitmaps && masks && alphas;
  }
  // Only the pointers are dropped, so the destructor finds nothing to free. Call it once the new
  // record holds the arrays, not before.
  void release() { pending = nullptr, bitmaps = nullptr, masks = nullptr, alphas = nullptr; }
  ~Frames() {
    for (int i = 0; i < count; ++i) {
      if (pending) mem_free(pending[i]);
      if (bitmaps && bitmaps[i]) bitmap_free(bitmaps[i]);
      if (masks) mask_free(masks[i]);
      if (alphas) alpha_free(alphas[i]);
    }
    mem_free(pending);
    mem_free(bitmaps);
    mem_free(masks);
    mem_free(alphas);
  }
};

// Frees the block itself and nothing it points to: dropping the list of linked sprites leaves the
// sprites alone.
struct FreeWith {
  void operator()(void* p) const { mem_free(p); }
};

// A cell of a raw picture (width words per row) as a new raw array.
uint32_t* copy_raw_cell(const uint32_t* source, int source_width, int x, int y, int w, int h) {
  // The cell must lie inside the source, since nothing here checks it. With a source 128 wide and
  // a cell at x 32, y 16, row 0 starts at word 16 * 128 + 32 = 2080 and row 1 at 2208.
  auto* cell = static_cast<uint32_t*>(mem_alloc(size_t(w) * size_t(h) * 4, 0));
  if (!cell) return nullptr;
  for (int row = 0; row < h; ++row)
    std::memcpy(cell + size_t(row) * size_t(w), source + (size_t(y) + size_t(row)) * size_t(source_width) + size_t(x),
                size_t(w) * 4);
  return cell;
}

// Copies of the planes of a region into frame i.
vxErrorCode copy_frame(Frames& f, int i, vxBitmap* b, vxMask* m, vxAlphaChannel* a, int x, int y, int w, int h) {
  // A frame must have a bitmap, while mask and alpha are optional. An output slot is passed only
  // for a plane that exists, so the others stay null.
  if (!b) return ERR_WRONG_USAGE;
  return bitmap_copy_region(b, m, a, x, y, w, h, &f.bitmaps[i], m ? &f.masks[i] : nullptr, a ? &f.alphas[i] : nullptr);
}

}  // namespace

// Returns an error code, or the number of values pushed for the script (0 or 1). Whatever it takes
// over from the request is set to null there, so the caller can free all that remains, after
// success or failure.
int build_frame_set(vxVMState* L, vxFrameSetRequest* r) {
  bool anim_target = r->targetType == ANIM || r->targetType == FRAMESET_DISK_ANIM;
  if (!anim_target && r->targetType != SPRITE) return ERR_WRONG_USAGE;
  // A disk anim keeps its decoder and decodes each frame when it is shown.
  bool disk = anim_target && r->sourceType == ANIM && r->decoder && (r->disk || r->targetType == FRAMESET_DISK_ANIM);

  // 1. The source.
  vxBitmap* sb = r->bitmap;
  // These start as the request's own planes and are replaced when sourceId names an object. Planes
  // found that way belong to that object and are only copied.
  vxMask* sm = r->mask;
  vxAlphaChannel* sa = r->alpha;
  const uint32_t* raw = r->pendingPixels;
  int w = 0, h = 0, count = 1, per_row = 1;
  bool sheet = false;
  // Declared outside the switch because the list is filled there but handed over only in step 3;
  // any return in between frees it.
  std::unique_ptr<vxSprite*, FreeWith> links;
  switch (r->sourceType) {
    case BRUSH: {
      if (r->sourceId) {
        vxBrush* brush = nullptr;
        if (vxErrorCode rc = find_brush(*r->sourceId, &brush, 0)) return rc;
        sb = brush->bitmap;
        sm = brush->mask;
        sa = brush->alpha;
        // Raw pixels count only while the brush has no bitmap yet.
        raw = brush->bitmap ? nullptr : brush->pendingPixels;
        // Stored in the request because the bounds check and the row stride of copy_raw_cell both
        // read the size from there.
        r->sourceWidth = brush->width;
        r->sourceHeight = brush->height;
      }
      // With no cell arguments the whole picture is the single frame, and count stays 1.
      if (r->argumentCount <= 3) {
        w = r->sourceWidth;
        h = r->sourceHeight;
        break;
      }
      // Zero or less puts all frames in one row. If frameCount is 0 too, per_row becomes 0, so the
      // check on the next line has to come before the division.
      per_row = r->framesPerRow <= 0 ? r->frameCount : r->framesPerRow;
      if (r->argumentCount < 7 || r->cellWidth <= 0 || r->cellHeight <= 0 || r->frameCount <= 0) return ERR_WRONG_USAGE;
      if (r->x < 0 || r->y < 0) return ERR_NEGATIVE_COORDINATES;
      // Rounded up so that a partly filled last row counts: 10 frames at 4 per row give (10 + 3) /
      // 4 = 3 rows.
      int64_t rows = (int64_t(r->frameCount) + per_row - 1) / per_row;
      // Full rows must fit even when fewer frames are asked for: 3 frames 32 wide at 8 per row
      // still need 256 pixels after x. The 64-bit sums keep large arguments from wrapping past the
      // check.
      if (int64_t(r->x) + int64_t(r->cellWidth) * per_row > r->sourceWidth ||
          int64_t(r->y) + rows * r->cellHeight > r->sourceHeight)
        return ERR_BRUSH_SIZE_MISMATCH;
      w = r->cellWidth;
      h = r->cellHeight;
      count = r->frameCount;
      sheet = true;
      break;
    }
    case ANIM: {
      if (r->decoder) {
        w = r->sourceWidth;
        h = r->sourceHeight;
        count = r->frameCount;
        break;
      }
      if (r->argumentCount > 3) return ERR_TOO_MANY_ARGUMENTS;
      if (!r->sourceId) return ERR_WRONG_USAGE;
      vxAnimFrameRef ref{};
      // Frame 0 is fetched only to learn the size and the frame count.
      if (vxErrorCode rc = get_anim_frame_ref(*r->sourceId, 0, 0, 0, &ref)) return rc;
      // A disk anim decodes the frame for its caller, so these planes have to be freed here. Step
      // 2 decodes frame 0 again.
      if (ref.disk) {
        if (ref.decodedBitmap) bitmap_free(ref.decodedBitmap);
        mask_free(ref.decodedMask);
        alpha_free(ref.decodedAlpha);
      }
      w = ref.width;
      h = ref.height;
      count = ref.frameCount;
      break;
    }
    case TEXTOBJECT: {
      if (r->argumentCount > 3) return ERR_TOO_MANY_ARGUMENTS;
      if (!r->sourceId) return ERR_WRONG_USAGE;
      vxTextObject* t = nullptr;
      if (vxErrorCode rc = find_text_object(*r->sourceId, &t, 0)) return rc;
      sb = t->bitmap;
      sm = t->mask;
      sa = t->alpha;
      w = t->width;
      h = t->height;
      raw = nullptr;
      break;
    }
    case SPRITE: {
      if (anim_target || r->argumentCount <= 2) return ERR_WRONG_USAGE;
      // The sources start at script argument 3: five arguments mean three sprites, at positions 3,
      // 4 and 5.
      int n = r->argumentCount - 2;
      links.reset(new_array<vxSprite>(n + 1));
      if (!links) return ERR_OUT_OF_MEMORY;
      int64_t total = 0;
      for (int i = 0; i < n; ++i) {
        vxObjectId id;
        get_object_id(&id, L, 3 + i);
        vxSprite* s = nullptr;
        if (vxErrorCode rc = find_sprite(id, &s, 0)) return rc;
        // A linked sprite has no frame arrays of its own, as step 3 sets them to null, so it
        // cannot lend frames to another.
        if (s->links) return ERR_SPRITE_LINK_OF_LINK;
        if (i == 0) {
          w = s->width;
          h = s->height;
        } else if (s->width != w || s->height != h) {
          return ERR_SPRITE_SIZE_MISMATCH;
        }
        // Frames of all sources add up, so sprites of 4 and 6 frames make 10. The sum is 64-bit
        // and is checked against the int range after the loop.
        total += s->frameCount;
        links.get()[i] = s;
      }
      if (total > INT32_MAX) return ERR_WRONG_USAGE;
      count = int(total);
      break;
    }
    default: return ERR_WRONG_USAGE;
  }
  // Catches empty sizes and counts from the sources that were not checked above, before anything
  // is allocated from them.
  if (w <= 0 || h <= 0 || count <= 0) return ERR_WRONG_USAGE;

  // 2. The frames.
  Frames f;
  // Linked sprites borrow their sources' frames and disk anims decode while playing, so for both f
  // stays empty.
  if (r->sourceType != SPRITE && !disk) {
    if (!f.make(count)) return ERR_OUT_OF_MEMORY;
    if (sheet) {
      for (int i = 0; i < count; ++i) {
        // Cells run left to right, then down. With 4 per row and 32 by 32 cells from 0, 0, frame 6
        // is column 2, row 1, at 64, 32.
        int cx = r->x + (i % per_row) * w, cy = r->y + (i / per_row) * h;
        // A raw sheet gives raw cells, to be made into planes later. Its alpha is a separate plane
        // and is cut on its own.
        if (!sb && raw) {
          f.pending[i] = copy_raw_cell(raw, r->sourceWidth, cx, cy, w, h);
          if (!f.pending[i]) return ERR_OUT_OF_MEMORY;
          if (sa && bitmap_copy_region(nullptr, nullptr, sa, cx, cy, w, h, nullptr, nullptr, &f.alphas[i]))
            return ERR_OUT_OF_MEMORY;
        } else if (vxErrorCode rc = copy_frame(f, i, sb, sm, sa, cx, cy, w, h)) {
          return rc;
        }
      }
    } else if (r->sourceType == ANIM && r->decoder) {
      // While preloading, the decoder's buffer itself becomes the frame. Otherwise it is converted
      // and freed within the loop.
      bool keep_raw = preloading();
      for (int i = 0; i < count; ++i) {
        uint32_t* argb = animfile_get_frame(r->decoder, i);
        if (!argb) return ERR_LOAD_ANIM_FRAME;
        if (keep_raw) {
          f.pending[i] = argb;
          continue;
        }
        // A key of -1 means no transparent colour, so no mask is asked for.
        int key = r->transparentColor;
        vxErrorCode rc = bitmap_from_argb(argb, key, w, h, &f.bitmaps[i], key != -1 ? &f.masks[i] : nullptr);
        // Freed before rc is looked at, so a failed conversion does not leak the buffer.
        mem_free(argb);
        if (rc) return rc;
      }
    } else if (r->sourceType == ANIM) {
      for (int i = 0; i < count; ++i) {
        vxAnimFrameRef ref{};
        if (vxErrorCode rc = get_anim_frame_ref(*r->sourceId, i, 0, 0, &ref)) return rc;
        if (ref.disk) {
          // A disk anim's frame is decoded for the caller: it becomes the frame.
          f.bitmaps[i] = ref.decodedBitmap;
          f.masks[i] = ref.decodedMask;
          f.alphas[i] = ref.decodedAlpha;
          // Checked after all three slots are filled, so a mask or alpha that came without a
          // bitmap is freed with f.
          if (!f.bitmaps[i]) return ERR_LOAD_ANIM_FRAME;
          continue;
        }
        vxBitmap* b = nullptr;
        vxMask* m = nullptr;
        vxAlphaChannel* a = nullptr;
        // A frame held in memory still belongs to the source anim, so it is copied rather than
        // taken.
        anim_frame_planes(ref, &b, &m, &a);
        if (vxErrorCode rc = copy_frame(f, i, b, m, a, 0, 0, w, h)) return rc;
      }
    } else if (r->sourceId) {
      // One frame: a copy of the whole brush or text object.
      if (!sb && raw) {
        // The frame is the whole picture, so the frame width is also the source's row stride.
        f.pending[0] = copy_raw_cell(raw, w, 0, 0, w, h);
        if (!f.pending[0]) return ERR_OUT_OF_MEMORY;
        if (sa && bitmap_copy_region(nullptr, nullptr, sa, 0, 0, w, h, nullptr, nullptr, &f.alphas[0]))
          return ERR_OUT_OF_MEMORY;
      } else if (vxErrorCode rc = copy_frame(f, 0, sb, sm, sa, 0, 0, w, h)) {
        return rc;
      }
    } else {
      // The given picture becomes the only frame.
      if (!r->bitmap && !r->pendingPixels) return ERR_WRONG_USAGE;
      f.pending[0] = r->pendingPixels;
      f.bitmaps[0] = r->bitmap;
      f.masks[0] = r->mask;
      f.alphas[0] = r->alpha;
      // From here f owns the planes. Without these nulls a later failure would free them twice,
      // once in f and once in the caller.
      r->pendingPixels = nullptr;
      r->bitmap = nullptr;
      r->mask = nullptr;
      r->alpha = nullptr;
    }
  }

  // 3. The record.
  void* record = nullptr;
  if (anim_target) {
    std::unique_ptr<int, FreeWith> delays(static_cast<int*>(mem_alloc(size_t(count) * sizeof(int), 0)));
    std::unique_ptr<char, FreeWith> name;
    if (!delays) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < count; ++i)
      // An anim made from a file's decoder gets the file's delays; a disk
      // anim asks its decoder as it plays.
      delays.get()[i] = r->sourceType == ANIM && r->decoder && !disk ? animfile_frame_delay(r->decoder, i) : -1;
    if (disk) {
      // The name is copied because fileName belongs to the caller, while the anim keeps its own
      // string.
      if (!r->fileName) return ERR_WRONG_USAGE;
      name.reset(mem_strdup(r->fileName));
      if (!name) return ERR_OUT_OF_MEMORY;
    }
    vxAnim* a = nullptr;
    if (vxErrorCode rc = add_anim(r->newId, w, h, count, disk ? 1 : 0, r->transparentColor, f.bitmaps, f.masks,
                                  f.alphas, f.pending, disk ? r->decoder : nullptr, name.get(), delays.get(), &a))
      return rc;
    // Let go only after add_anim has succeeded; on its error return the guards and f still free
    // everything.
    delays.release();
    name.release();
    if (disk) r->decoder = nullptr;  // the anim's now
    record = a;
  } else {
    vxSprite* s = nullptr;
    // Any failure is reported as out of memory. A linked sprite passes the summed count, since
    // f.count is 0 for it.
    if (add_sprite(r->newId, w, h, f.pending, f.bitmaps, f.masks, f.alphas, r->sourceType == SPRITE ? count : f.count,
                   r->transparentColor, links.get(), &s))
      return ERR_OUT_OF_MEMORY;
    if (r->sourceType == SPRITE) {
      // A linked sprite's frames are its sources'.
      s->bitmaps = nullptr;
      s->masks = nullptr;
      s->alphas = nullptr;
      s->pendingPixels = nullptr;
    }
    links.release();
    record = s;
  }
  // The record holds the arrays now; without this the destructor of f would free them under it.
  f.release();

  // 4. The result.
  if (!r->newId || !r->newId->isAuto) return 0;
  // Only an automatic id gives the script a value. The 1 returned is the number of values pushed.
  vm_push_light_userdata(L, record);
  return 1;
}

// Reads two argument layouts. A disk anim has the file first and the transparent colour sixth; the
// others have id, file, then either an option table or a plain transparent colour.
int load_anim(vxVMState* L, int kind) {
  vxNewObjectId nid{0, 1};
  const char* file = nullptr;
  vxAnimLoadOptions o;
  // The options only point at these buffers, so they must live until load_anim_file returns.
  char cache[VX_PATH_MAX] = "", cachedload[VX_PATH_MAX] = "";
  if (kind == FRAMESET_DISK_ANIM) {
    file = get_file_arg(L, 1, 0);
    if (vm_get_top(L) >= 6 && vm_type(L, 6) != VM_TNIL)
      o.transparency = vmaux_double_to_int_pattern(vmaux_check_number(L, 6));
    o.fromdisk = 1;
  } else {
    get_new_object_id(&nid, L, 1);
    file = get_file_arg(L, 2, 0);
    if (vm_get_top(L) >= 3) {
      if (vm_type(L, 3) == VM_TTABLE) {
        get_field_uint(L, 3, "transparency", &o.transparency);
        get_field_int(L, 3, "loadalpha", &o.loadalpha);
        get_field_int(L, 3, "x", &o.x);
        get_field_int(L, 3, "y", &o.y);
        get_field_int(L, 3, "width", &o.width);
        get_field_int(L, 3, "height", &o.height);
        get_field_int(L, 3, "fpr", &o.fpr);
        get_field_int(L, 3, "frames", &o.frames);
        if (kind == ANIM) get_field_int(L, 3, "fromdisk", &o.fromdisk);
        get_field_string(L, 3, "cache", cache, sizeof cache);
        get_field_string(L, 3, "cachedload", cachedload, sizeof cachedload);
        get_field_int(L, 3, "cachealpha", &o.cachealpha);
        // cachealpha makes the loader drop the alpha plane once the cache is written, which would
        // undo loadalpha.
        if (o.loadalpha) o.cachealpha = 0;
        o.cache = cache;
        o.cachedload = cachedload;
      } else {
        o.transparency = vmaux_double_to_int_pattern(vmaux_check_number(L, 3));
      }
    }
  }
  return load_anim_file(L, kind, nid, file, o);
}

// Returns what build_frame_set returns: an error code or the number of values pushed. The request
// r owns everything loaded, and both exits go through release().
int load_anim_file(vxVMState* L, int kind, vxNewObjectId nid, const char* file, const vxAnimLoadOptions& o) {
  const int transparency = o.transparency, loadalpha = o.loadalpha, x = o.x, y = o.y, width = o.width,
            height = o.height, per_row = o.fpr, frames = o.frames, fromdisk = o.fromdisk, cachealpha = o.cachealpha;
  const char* cache = o.cache ? o.cache : "";
  const char* cachedload = o.cachedload ? o.cachedload : "";
  if (kind != FRAMESET_DISK_ANIM) {
    if (loadalpha && transparency != -1) return ERR_MASK_AND_ALPHA;
    // A frame count asks for a picture cut into cells, which has no decoder to play from.
    if (frames && fromdisk) return ERR_WRONG_USAGE;
    // An object under a fixed id is freed before loading starts, so a load that fails later does
    // not bring it back. The option checks therefore come first.
    if (!nid.isAuto) {
      vxErrorCode rc = kind == SPRITE ? free_sprite({nid.id, nullptr}, 0) : free_anim({nid.id, nullptr}, 0);
      if (rc) return rc;
    }
  }
  progress_begin(kind == SPRITE ? "Loading sprite %s" : "Loading animation %s", file, 0);
  bool preload = preloading();

  vxFrameSetRequest r{};
  r.newId = &nid;
  r.targetType = kind;
  r.transparentColor = transparency;
  r.fileName = file;
  // Emptying the request at the end makes a second call harmless.
  auto release = [&]() {
    mem_free(r.pendingPixels);
    if (r.bitmap) bitmap_free(r.bitmap);
    mask_free(r.mask);
    alpha_free(r.alpha);
    animfile_free(r.decoder);
    r = vxFrameSetRequest{};
  };
  auto fail = [&](vxErrorCode rc) {
    release();
    progress_failed();
    return rc;
  };

  uint32_t* pixels = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int iw = 0, ih = 0;
  // A cached picture replaces opening the file, so r.decoder stays null and the picture path below
  // is taken.
  if (preload && cachedload[0]) {
    if (vxErrorCode rc = get_gfx_cache_image(cachedload, loadalpha, &iw, &ih, &pixels, loadalpha ? &alpha : nullptr))
      return fail(rc);
  } else {
    int dw = 0, dh = 0, dn = 0;
    // The file is tried as an animation only when no frame count is given. If that fails, it is
    // loaded as a picture instead.
    if (frames == 0 && animfile_open(file, &r.decoder, &dw, &dh, &dn) == 0) {
      r.sourceType = ANIM;
      r.sourceWidth = dw;
      r.sourceHeight = dh;
      r.frameCount = dn;
      r.disk = fromdisk;
      r.argumentCount = 3;
    } else {
      r.decoder = nullptr;
      // Alpha is also loaded when it is wanted only for the cache being written.
      int want = loadalpha || (preload && cache[0] && cachealpha) ? 1 : 0;
      if (vxErrorCode rc = load_image_file(file, nullptr, 0, 0, want, &pixels, &alpha, nullptr, nullptr, &iw, &ih))
        return fail(rc);
    }
  }
  if (!r.decoder) {
    // From here on fail() frees the pixels and the alpha through the request.
    r.pendingPixels = pixels;
    r.alpha = alpha;
    if (preload && cache[0]) {
      // Must come before the conversion below, which frees the raw pixels the cache is written
      // from.
      if (vxErrorCode rc = put_gfx_cache_image(cache, iw, ih, pixels, alpha)) return fail(rc);
      if (cachealpha) {
        alpha_free(r.alpha);
        r.alpha = nullptr;
      }
    }
    if (!preload) {
      // Outside the preloads the picture is made into planes at once.
      if (vxErrorCode rc =
              bitmap_from_argb(pixels, transparency, iw, ih, &r.bitmap, transparency != -1 ? &r.mask : nullptr))
        return fail(rc);
      mem_free(r.pendingPixels);
      r.pendingPixels = nullptr;
    }
    r.sourceType = BRUSH;
    r.sourceWidth = iw;
    r.sourceHeight = ih;
    // Both sizes are needed to cut cells; otherwise the picture is one frame. For 32 by 32 cells
    // with 10 frames and fpr 0, the picture must be at least 320 wide.
    if (width > 0 && height > 0) {
      r.argumentCount = 7;
      r.cellWidth = width;
      r.cellHeight = height;
      r.frameCount = frames;
      r.framesPerRow = per_row;
      r.x = x;
      r.y = y;
    } else {
      r.argumentCount = 3;
    }
  }
  int result = build_frame_set(L, &r);
  // Result counts and error codes share one int; values from ERR_OUT_OF_MEMORY upward are errors.
  if (result >= ERR_OUT_OF_MEMORY) return fail(result);
  // What the new object did not take over (a sheet's picture, a decoder of
  // frames decoded into memory) goes.
  if (r.disk) r.decoder = nullptr;
  release();
  progress_done();
  return result;
}
