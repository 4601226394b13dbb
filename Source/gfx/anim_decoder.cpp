// The anim decoder handle: type detection and dispatch.
#include "gfx/anim_decoder.h"

#include <cstring>

#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "gfx/codec_common.h"
#include "gfx/gif_decoder.h"
#include "gfx/iff_anim.h"
#include "gfx/system.h"

vxErrorCode animfile_open(const char* path, vxAnimFile** out_handle, int* out_width, int* out_height, int* out_frames) {
  *out_handle = nullptr;
  // Set before anything can fail, so that every error return has the path to show.
  set_error_string(path);
  // This first open separates a file that cannot be read from one that no decoder knows; without
  // it both would end as ERR_ANIM_FORMAT.
  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) return ERR_READ_FILE;
  stream_close(s);
  uint8_t head[64] = {};
  size_t n = 0;
  if ((s = stream_open(path, STREAM_READ))) {
    n = stream_read(s, head, sizeof head);
    stream_close(s);
  }
  int type = 0;
  // An IFF file has its form type at byte 8, after "FORM" and a four-byte size, hence the 12 bytes
  // needed. The GIF test leaves out the version's last letter.
  if (n >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "ANIM", 4) == 0) type = ANIMFILE_IFF;
  else if (n >= 5 && (std::memcmp(head, "GIF87", 5) == 0 || std::memcmp(head, "GIF89", 5) == 0)) type = ANIMFILE_GIF;

  auto* h = static_cast<vxAnimFile*>(mem_alloc(sizeof(vxAnimFile), 1));
  if (!h) return ERR_OUT_OF_MEMORY;
  int width = 0, height = 0, frames = 0;
  // Stays in place when the type is unknown, so such a file goes to the platform decoder below, as
  // does one whose own decoder turned it down.
  vxErrorCode rc = ERR_ANIM_FORMAT;
  if (type == ANIMFILE_IFF) rc = iffanim_open(path, &width, &height, &frames, &h->iff);
  else if (type == ANIMFILE_GIF) rc = gif_decoder_open(path, &width, &height, &frames, 0, &h->gif);
  if (rc == ERR_OUT_OF_MEMORY) {
    // Memory, or a picture beyond the size limit: no other decoder would do
    // better.
    mem_free(h);
    return rc;
  }
  if (rc) {
    h->platform = gfx_system().open_anim ? gfx_system().open_anim(path) : nullptr;
    if (!h->platform) {
      mem_free(h);
      return ERR_ANIM_FORMAT;
    }
    type = ANIMFILE_PLATFORM;
  }
  h->type = type;
  *out_handle = h;
  if (out_width) *out_width = width;
  if (out_height) *out_height = height;
  if (out_frames) *out_frames = frames;
  return 0;
}

uint32_t* animfile_get_frame(vxAnimFile* h, int n) {
  if (!h) return nullptr;
  switch (h->type) {
    case ANIMFILE_IFF: return iffanim_get_frame(h->iff, n);
    case ANIMFILE_GIF: return gif_decoder_get_frame(h->gif, n);
    default: return nullptr;  // the platform gives no frames
  }
}

int animfile_frame_delay(vxAnimFile* h, int n) {
  if (!h) return 0;
  switch (h->type) {
    // Multiplied in 64 bits because the product can exceed an int; the division then truncates, so
    // a reltime of 5 gives 83 ms.
    case ANIMFILE_IFF: return int(int64_t(iffanim_frame_reltime(h->iff, n)) * 1000 / 60);
    case ANIMFILE_GIF: return gif_decoder_frame_delay(h->gif, n) * 10;
    default: return 0;
  }
}

void animfile_free(vxAnimFile* h) {
  if (!h) return;
  switch (h->type) {
    case ANIMFILE_IFF: iffanim_free(h->iff); break;
    case ANIMFILE_GIF: gif_decoder_free(h->gif); break;
    default:
      if (gfx_system().free_anim) gfx_system().free_anim(h->platform);
      break;
  }
  mem_free(h);
}

int animfile_probe(const char* path) {
  vxAnimFile* h = nullptr;
  // Goes through the full open, so the answer matches what animfile_open would do, and the error
  // string is left set to the path.
  if (animfile_open(path, &h, nullptr, nullptr, nullptr)) return 0;
  animfile_free(h);
  return 1;
}
