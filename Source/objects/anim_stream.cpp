// Anim streams and anim saving into animated GIF and Motion-JPEG AVI files.
#include "objects/anim_stream.h"

#include <memory>
#include <new>

#include "core/errors.h"
#include "core/mem.h"
#include "core/stream.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/gif_writer.h"
#include "gfx/quantise.h"
#include "objects/anim.h"
#include "objects/avi_writer.h"
#include "objects/brush.h"
#include "objects/object_rules.h"
#include "objects/plane_set.h"

// Writes bitmaps as frames of an animated GIF or a Motion-JPEG AVI, either one at a time through a
// stream or a whole anim in one call. A stream is begun, given frames and finished; between begin
// and finish it sits in this global list, where it is looked up by id, and it owns exactly one
// open writer, GIF or AVI. Saving a whole anim uses the same open and frame helpers but makes no
// stream. GIF frames are first reduced to palette indices, while AVI frames go to their writer as
// bitmaps.
vxAnimStream* anim_stream_list = nullptr;

namespace {

// Memory from mem_alloc has to go back through mem_free, not through delete.
struct FreeWith {
  void operator()(void* p) const { mem_free(p); }
};
using Indices = std::unique_ptr<uint8_t, FreeWith>;

// width x height bytes, or none; the size is a size_t product of sides that
// the callers keep to 16 bits.
Indices new_indices(int w, int h) { return Indices(static_cast<uint8_t*>(mem_alloc(size_t(w) * size_t(h), 1))); }

// Reduces the frame to palette indices and writes it. The indices buffer must hold w x h bytes and
// the frame must be at least that large. The bitmap is unlocked before the result is tested, so
// that a failure leaves no lock behind.
vxErrorCode gif_frame(vxGifWriter* writer, uint8_t* indices, vxBitmap* frame, int w, int h,
                      const vxGifFrameOptions& o) {
  vxBitmapLock lock;
  if (!frame || !bitmap_lock(frame, &lock)) return ERR_LOCK_BITMAP;
  uint32_t palette[256];
  // Goes in as the number of colours wanted and comes back as the number used; it must not exceed
  // the 256 palette entries.
  int count = o.colours;
  int ok = quantize_colors(lock.base, lock.format, lock.bytes_per_pixel, w, h, lock.pixels_per_row, indices, palette,
                           &count, o.transparency, o.transparency == -1 ? 1 : 0, o.dither);
  bitmap_unlock(&lock);
  if (!ok) return ERR_OUT_OF_MEMORY;
  // The transparent colour is the last palette entry: with 16 colours its index is 15. -1 means
  // that there is none.
  return gif_write_frame(writer, indices, w, h, o.delay, palette, count, o.transparency == -1 ? -1 : count - 1,
                         o.optimise);
}

// Closes whichever writer is open and clears both pointers; rc may be null if the result does not
// matter.
void close_writer(vxAnimStream* s, vxErrorCode* rc) {
  vxErrorCode r = 0;
  if (s->gif) r = gif_write_close(s->gif);
  if (s->avi) r = avi_close(s->avi);
  s->gif = nullptr;
  s->avi = nullptr;
  if (rc) *rc = r;
}

// On success exactly one of the two outputs is set, and callers tell the format by which one it
// is.
vxErrorCode open_writer(const char* file, int w, int h, int format, int quality, int fps, vxGifWriter** gif,
                        vxAviWriter** avi) {
  *gif = nullptr;
  *avi = nullptr;
  if (format == ANMFMT_MJPEG) return avi_open(file, fps, 1, w, h, quality, 0, file_part(file), avi);
  if (format != ANMFMT_GIF) return ERR_WRONG_USAGE;
  // The GIF header holds 16-bit sides.
  if (w > VX_GIF_MAX_SIDE || h > VX_GIF_MAX_SIDE) return ERR_WRONG_USAGE;
  return gif_write_open(file, w, h, gif);
}

}  // namespace

vxErrorCode find_anim_stream(vxObjectId id, vxAnimStream** out) {
  *out = nullptr;
  // Number and handle must both match; a stream known by number is looked up with a null handle.
  for (vxAnimStream* s = anim_stream_list; s; s = s->next)
    if (s->id == id.id && s->handle == id.handle) {
      *out = s;
      return 0;
    }
  return object_not_found(id, ERR_ANIM_STREAM_NOT_FOUND);
}

vxErrorCode begin_anim_stream(vxNewObjectId id, const char* file, int w, int h, int format, int quality, int fps,
                              vxAnimStream** out) {
  *out = nullptr;
  if (!file || !*file || w <= 0 || h <= 0) return ERR_WRONG_USAGE;
  if (!id.isAuto) {
    vxAnimStream* old = nullptr;
    // A stream with the same number is finished before the new file is opened, so its writer is
    // already closed if both use the same path. Its closing error is dropped, and it stays gone
    // even if the new stream fails.
    if (find_anim_stream({id.id, nullptr}, &old) == 0) finish_anim_stream({id.id, nullptr});
  }
  vxGifWriter* gif = nullptr;
  vxAviWriter* avi = nullptr;
  if (vxErrorCode rc = open_writer(file, w, h, format, quality, fps, &gif, &avi)) return rc;
  auto* s = static_cast<vxAnimStream*>(mem_alloc(sizeof(vxAnimStream), 1));
  if (!s) {
    // The stream does not exist yet, so the writer just opened has to be closed here.
    if (gif) gif_write_close(gif);
    if (avi) avi_close(avi);
    return ERR_OUT_OF_MEMORY;
  }
  s->width = w;
  s->height = h;
  s->format = format;
  s->gif = gif;
  s->avi = avi;
  object_assign_id(s, &id);
  object_list_append(&anim_stream_list, s);
  *out = s;
  return 0;
}

vxErrorCode write_anim_stream_frame(vxAnimStream* s, vxBrush* brush, int x, int y, const vxGifFrameOptions& o) {
  if (!brush->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
  vxOwnedPlanes composed;
  vxBitmap* frame = brush->bitmap;
  // A brush of exactly the stream's size at 0,0 is written directly. Otherwise, such as a 320x200
  // brush in a 640x480 stream, it is first placed on a full-size bitmap.
  if (x != 0 || y != 0 || brush->width != s->width || brush->height != s->height) {
    composed.bitmap = bitmap_new(s->width, s->height);
    if (!composed.bitmap) return ERR_OUT_OF_MEMORY;
    // What the brush leaves uncovered becomes the transparent colour, or 0 if there is none.
    bitmap_fill_rect(composed.bitmap, 0, 0, s->width, s->height, o.transparency == -1 ? 0 : uint32_t(o.transparency));
    // An explicit blit: the frame is composed whether or not a display exists,
    // so that no black frame is written and reported as success.
    SAFEBLT(brush->bitmap, 0, 0, composed.bitmap, x, y, brush->width, brush->height, brush->width, brush->height,
            s->width, s->height, SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT, nullptr, nullptr, nullptr);
    frame = composed.bitmap;
  }
  if (s->format == ANMFMT_MJPEG) return avi_write_frame(s->avi, frame, s->width, s->height, 0);
  Indices indices = new_indices(s->width, s->height);
  if (!indices) return ERR_OUT_OF_MEMORY;
  return gif_frame(s->gif, indices.get(), frame, s->width, s->height, o);
}

// Unlinks the stream before closing it, so it is gone even when closing fails; pointers to it are
// invalid afterwards.
vxErrorCode finish_anim_stream(vxObjectId id) {
  vxAnimStream* s = nullptr;
  if (vxErrorCode rc = find_anim_stream(id, &s)) return rc;
  object_list_unlink(&anim_stream_list, s);
  vxErrorCode rc = 0;
  close_writer(s, &rc);
  mem_free(s);
  return rc;
}

vxErrorCode save_anim(vxAnim* a, const char* file, int format, const vxGifFrameOptions& options, int quality, int fps) {
  if (!file || !*file) return ERR_WRONG_USAGE;
  Indices indices;
  // Side check and buffer come before the writer is opened, so these failures have nothing to
  // close. The one buffer serves all frames.
  if (format == ANMFMT_GIF) {
    if (a->width > VX_GIF_MAX_SIDE || a->height > VX_GIF_MAX_SIDE) return ERR_WRONG_USAGE;
    indices = new_indices(a->width, a->height);
    if (!indices) return ERR_OUT_OF_MEMORY;
  }
  vxGifWriter* gif = nullptr;
  vxAviWriter* avi = nullptr;
  if (vxErrorCode rc = open_writer(file, a->width, a->height, format, quality, fps, &gif, &avi)) return rc;
  vxErrorCode rc = 0;
  for (int i = 0; i < a->frameCount && !rc; ++i) {
    vxBitmap* b = nullptr;
    rc = get_anim_frame_images(a, i, 0, 0, &b, nullptr, nullptr);
    if (rc) break;
    if (avi) {
      rc = avi_write_frame(avi, b, a->width, a->height, 0);
    } else {
      vxGifFrameOptions o = options;
      // Each GIF frame keeps the anim's own delay in place of the one in options; an AVI runs at
      // the fixed fps.
      o.delay = get_anim_frame_delay(a, i);
      rc = gif_frame(gif, indices.get(), b, a->width, a->height, o);
    }
    // Frames of a disk anim belong to the caller, and this is reached even after a failed write.
    if (a->disk) bitmap_free(b);
  }
  vxErrorCode closed = 0;
  // The writer is closed after an error too; the first frame error takes precedence over a closing
  // error.
  if (gif) closed = gif_write_close(gif);
  if (avi) closed = avi_close(avi);
  return rc ? rc : closed;
}

void finish_all_anim_streams() {
  // Each call unlinks the head it was given, so the loop ends even if closing a file fails.
  while (anim_stream_list) {
    vxAnimStream* s = anim_stream_list;
    finish_anim_stream({s->id, s->handle});
  }
}

int count_anim_streams() { return count_objects(anim_stream_list); }
