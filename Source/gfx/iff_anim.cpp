// The IFF ANIM decoder.
#include "gfx/iff_anim.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/byteorder.h"
#include "core/mem.h"
#include "core/stream.h"
#include "gfx/codec_common.h"
#include "gfx/ilbm.h"

// Decodes an animation stored as one complete bitplane picture plus deltas, each of which only
// makes sense on the planes left by earlier ones. Opening reads the first picture, keeps an
// untouched copy of its planes and palette, locates and counts the delta FORMs and rewinds. A
// frame request then applies deltas one by one until held equals the wanted number, and converts
// the planes to colours. The reader's position, the two buffers, turn and the palette form one
// shared state that must move together, so going back means restoring all of it with rewind and
// replaying.
struct vxIffAnim {
  vxStream* file = nullptr;
  std::unique_ptr<vxCodecReader> reader;
  int width = 0, height = 0, planes = 0, masking = 0, compression = 0;
  bool ehb = false, ham6 = false, ham8 = false;
  uint32_t palette[256] = {};
  // The first frame's colours with half-brite entries already filled in; palette starts as a copy
  // and is changed by later CMAPs.
  uint32_t first_palette[256] = {};
  // Bytes per plane row, per plane and for all planes: 320 x 200 with 5 planes gives 40, 8000 and
  // 40000.
  int64_t bpr = 0, plane_bytes = 0, all_bytes = 0;
  // Never changed once the BODY is read, because rewind restores both buffers from it.
  uint8_t* first_planes = nullptr;
  uint8_t* buffers[2] = {nullptr, nullptr};
  int turn = 0;  // the buffer the next delta changes
  int last = 0;  // the buffer the last delta changed
  uint8_t* chunky = nullptr;
  int held = 0;         // the frame the last changed buffer holds
  bool broken = false;  // a delta failed: the next request starts over
  int frame_count = 0;
  // File position of the first delta's FORM, where rewind puts the reader.
  int64_t second_form = 0;
  // Filled as ANHD chunks are read and kept across rewinds; frames from 4096 on have no entry.
  uint32_t reltime[4096] = {};
  std::vector<uint8_t> delta;

  ~vxIffAnim() {
    // The reader was built on the file's stream, so it goes before the stream is closed.
    reader.reset();
    if (file) stream_close(file);
    mem_free(first_planes);
    mem_free(buffers[0]);
    mem_free(buffers[1]);
    mem_free(chunky);
  }
};

namespace {

// name has no terminating zero, so it may only be compared as four bytes.
struct Chunk {
  char name[4];
  uint32_t size;
  int64_t data;  // position of the data
  int64_t next;  // position of the next chunk (behind the pad byte)
};

// Reads the chunk header at pos; false when it does not fit before limit.
bool read_chunk(vxCodecReader& r, int64_t pos, int64_t limit, Chunk* c) {
  // Only the 8 header bytes are checked against limit. The data may run past it, so callers that
  // need all of it compare data + size themselves. On success the reader stands at the data.
  if (pos + 8 > limit || !r.seek(pos)) return false;
  if (r.read(c->name, 4) != 4) return false;
  c->size = r.u32_be();
  c->data = pos + 8;
  // Odd sizes are followed by a pad byte that size does not count: a chunk at 100 with size 5 has
  // its data at 108 and next at 114. The 64-bit sum cannot overflow.
  c->next = c->data + int64_t(c->size) + (c->size & 1);
  return true;
}

bool is(const char* name, const char* text) { return std::memcmp(name, text, 4) == 0; }

// Moves the reader, so a position still needed must be saved before the call.
bool form_at(vxCodecReader& r, int64_t pos) {
  char name[4];
  return pos >= 0 && pos + 8 <= r.size() && r.seek(pos) && r.read(name, 4) == 4 && is(name, "FORM");
}

void read_cmap(vxCodecReader& r, uint32_t size, uint32_t* palette) {
  uint8_t rgb[768] = {};
  size_t n = std::min<uint32_t>(size / 3, 256);
  // Counts only whole triples that were really read; entries beyond them keep their previous
  // colours, which matters for a short CMAP in a later frame.
  n = r.read(rgb, n * 3) / 3;
  for (size_t i = 0; i < n; ++i)
    palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
}

// Byte-vertical delta (operation 5) into the plane buffer: per plane an
// offset (0 = unchanged), per byte column an op count and ops walking down
// the column. Every read stays within the data and every write within the
// column; anything else makes the delta damaged.
bool apply_delta(const vxIffAnim* a, const uint8_t* data, size_t size, uint8_t* buffer, bool xor_mode) {
  // The data opens with sixteen 4-byte offsets, so the offset reads below need no check of their
  // own.
  if (size < 64) return false;
  const uint8_t* end = data + size;
  const int64_t bpr = a->bpr, height = a->height;
  for (int p = 0; p < a->planes && p < 16; ++p) {
    uint32_t off = peek_u32_be(data + 4 * p);
    if (!off) continue;
    if (off >= size) return false;
    const uint8_t* q = data + off;
    uint8_t* plane = buffer + p * a->plane_bytes;
    for (int64_t col = 0; col < bpr; ++col) {
      if (q >= end) return false;
      int ops = *q++;
      uint8_t* dst = plane + col;
      int64_t row = 0;
      for (int i = 0; i < ops; ++i) {
        if (q >= end) return false;
        int b = *q++;
        if (b & 0x80) {
          // Top bit set: n literal bytes for the next n rows. With row at 0, the ops 0x03 0x82 A B
          // skip three rows and put A in row 3 and B in row 4.
          int n = b & 0x7F;
          if (end - q < n || row + n > height) return false;
          for (int k = 0; k < n; ++k, ++row) dst[row * bpr] = xor_mode ? uint8_t(dst[row * bpr] ^ *q++) : *q++;
        } else if (b == 0) {
          // A zero op is followed by a count and one value that is repeated down the column.
          if (end - q < 2) return false;
          int n = q[0];
          uint8_t v = q[1];
          q += 2;
          if (row + n > height) return false;
          for (int k = 0; k < n; ++k, ++row) dst[row * bpr] = xor_mode ? uint8_t(dst[row * bpr] ^ v) : v;
        } else {
          // A skip beyond the bottom is not an error by itself: row stops at height, and a later
          // op that writes at least one byte then fails its range check.
          row = std::min<int64_t>(row + b, height);
        }
      }
    }
  }
  return true;
}

void rewind(vxIffAnim* a) {
  // Both buffers start as frame 0, because with interleave 0 the first delta changes one and the
  // second delta the other. From the third on, each delta finds the frame two back in its buffer.
  std::memcpy(a->buffers[0], a->first_planes, size_t(a->all_bytes));
  std::memcpy(a->buffers[1], a->first_planes, size_t(a->all_bytes));
  // Later frames' palette changes apply again as their deltas come by.
  std::memcpy(a->palette, a->first_palette, sizeof a->palette);
  a->reader->seek(a->second_form);
  a->held = 0;
  a->turn = 0;
  a->last = 0;
  a->broken = false;
}

}  // namespace

// Once the stream belongs to the object, every early return closes it and frees the buffers
// through the destructor. The output sizes are set only on success.
vxErrorCode iffanim_open(const char* path, int* out_width, int* out_height, int* out_frames, vxIffAnim** out_anim) {
  *out_anim = nullptr;
  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) return ERR_READ_FILE;
  std::unique_ptr<vxIffAnim> a(new (std::nothrow) vxIffAnim);
  if (!a) {
    stream_close(s);
    return ERR_OUT_OF_MEMORY;
  }
  a->file = s;
  try {
    a->reader = std::make_unique<vxCodecReader>(s);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  vxCodecReader& r = *a->reader;
  const int64_t file_size = r.size();
  uint8_t h[24];
  // The outer FORM header takes bytes 0 to 11 and the first picture's FORM starts at 12, so its
  // size is at 16 and its first chunk at 24.
  if (r.read(h, 24) != 24 || std::memcmp(h, "FORM", 4) || std::memcmp(h + 8, "ANIMFORM", 8) ||
      std::memcmp(h + 20, "ILBM", 4))
    return ERR_ANIM_FORMAT;
  const uint32_t first_size = peek_u32_be(h + 16);
  const int64_t first_end = std::min<int64_t>(20 + int64_t(first_size), file_size);

  bool have_bmhd = false, have_dpan = false;
  int dpan_frames = 0;
  Chunk c{};
  int64_t pos = 24;
  for (;;) {
    // The loop ends only at BODY, so chunks behind it are not looked at and a picture without one
    // fails here.
    if (!read_chunk(r, pos, first_end, &c)) return ERR_ANIM_FORMAT;
    if (is(c.name, "BODY")) break;
    // The fields read here take 11 bytes: width, height, 4 skipped bytes, planes, masking and
    // compression.
    if (is(c.name, "BMHD") && c.size >= 11) {
      a->width = int16_t(r.u16_be());
      a->height = int16_t(r.u16_be());
      r.skip(4);
      a->planes = r.getc();
      a->masking = r.getc();
      a->compression = r.getc();
      have_bmhd = true;
    } else if (is(c.name, "ANHD") && c.size >= 18) {
      r.skip(14);
      a->reltime[0] = r.u32_be();
    } else if (is(c.name, "CMAP")) {
      read_cmap(r, c.size, a->palette);
    } else if (is(c.name, "DPAN") && c.size >= 4) {
      r.skip(2);
      dpan_frames = r.u16_be();
      have_dpan = true;
    } else if (is(c.name, "CAMG") && c.size >= 4) {
      uint32_t mode = r.u32_be();
      a->ehb = (mode & 0x80) != 0;
      a->ham6 = a->ham8 = false;
      if (mode & 0x800) (a->planes > 6 ? a->ham8 : a->ham6) = true;
    }
    pos = c.next;
  }
  if (!have_bmhd || a->planes < 1 || a->planes > 8) return ERR_ANIM_FORMAT;
  if (vxErrorCode rc = picture_size_check(a->width, a->height, ERR_ANIM_FORMAT)) return rc;
  // CAMG may come before BMHD: decide HAM6 or HAM8 by the plane count now.
  if (a->ham6 || a->ham8) {
    a->ham8 = a->planes > 6;
    a->ham6 = !a->ham8;
  }
  // Done after the loop because CMAP and CAMG may come in either order; the copy below must
  // already hold the halved colours.
  if (a->ehb) ilbm_apply_ehb(a->palette);
  std::memcpy(a->first_palette, a->palette, sizeof a->palette);

  a->bpr = ilbm_plane_row_bytes(a->width);
  a->plane_bytes = a->bpr * a->height;
  a->all_bytes = a->plane_bytes * a->planes;
  a->first_planes = static_cast<uint8_t*>(mem_alloc(size_t(a->all_bytes), 1));
  a->buffers[0] = static_cast<uint8_t*>(mem_alloc(size_t(a->all_bytes), 0));
  a->buffers[1] = static_cast<uint8_t*>(mem_alloc(size_t(a->all_bytes), 0));
  a->chunky = static_cast<uint8_t*>(mem_alloc(size_t(a->width) * size_t(a->height), 1));
  if (!a->first_planes || !a->buffers[0] || !a->buffers[1] || !a->chunky) return ERR_OUT_OF_MEMORY;
  r.seek(c.data);
  int ok = a->compression ? ilbm_read_body_byterun1(&r, a->first_planes, a->width, a->height, a->planes, a->masking)
                          : ilbm_read_body(&r, a->first_planes, a->width, a->height, a->planes, a->masking);
  if (!ok) return ERR_ANIM_FORMAT;
  // Taken before form_at moves the reader away from the end of the decoded data.
  const int64_t decoded_end = r.tell();

  // The first delta's FORM follows the first FORM; some writers got the
  // first FORM's size wrong, so directly behind the BODY is tried as well.
  const int64_t candidates[3] = {20 + int64_t(first_size) + (first_size & 1), c.next, decoded_end};
  a->second_form = -1;
  for (int64_t p : candidates)
    if (form_at(r, p)) {
      a->second_form = p;
      break;
    }
  if (a->second_form < 0) return ERR_ANIM_FORMAT;

  // Count the delta FORMs; one whose data runs past the end of the file is
  // not a frame.
  int deltas = 0;
  for (int64_t p = a->second_form; p + 8 <= file_size;) {
    Chunk f{};
    if (!read_chunk(r, p, file_size, &f)) break;
    if (!is(f.name, "FORM")) {
      // With a DPAN, something other than a FORM just ends the count; without one the file is
      // refused.
      if (have_dpan) break;
      return ERR_ANIM_FORMAT;
    }
    if (f.data + int64_t(f.size) > file_size) break;
    ++deltas;
    p = f.next;
  }
  a->frame_count = 1 + deltas;
  // A DPAN count of 0 is ignored, and a larger one cannot promise frames the file does not hold.
  if (have_dpan && dpan_frames > 0) a->frame_count = std::min(a->frame_count, dpan_frames);
  // Fills the buffers and puts the reader on the first delta; no frame may be requested before
  // this.
  rewind(a.get());
  *out_width = a->width;
  *out_height = a->height;
  *out_frames = a->frame_count;
  *out_anim = a.release();
  return 0;
}

// Expects the reader on the next delta's FORM, where rewind or the previous call left it. A
// failure can leave the reader inside the FORM and the target half changed, so iffanim_get_frame
// marks the decoder broken and the next valid request rewinds.
const uint8_t* iffanim_next_frame(vxIffAnim* a) {
  vxCodecReader& r = *a->reader;
  Chunk form{};
  const int64_t start = r.tell();
  if (!read_chunk(r, start, r.size(), &form) || !is(form.name, "FORM")) return nullptr;
  const int64_t form_end = std::min(form.data + int64_t(form.size), r.size());
  bool have_anhd = false;
  int interleave = 0;
  const int frame = a->held + 1;
  for (int64_t pos = form.data + 4;;) {
    Chunk c{};
    if (!read_chunk(r, pos, form_end, &c)) return nullptr;
    if (c.data + int64_t(c.size) > form_end) return nullptr;
    if (is(c.name, "ANHD")) {
      // The operation is at byte 0, the relative time at 14 and the interleave at 18, hence at
      // least 19 bytes.
      if (c.size < 19) return nullptr;
      if (r.getc() != 5) return nullptr;
      r.skip(13);
      uint32_t rel = r.u32_be();
      if (frame < 4096) a->reltime[frame] = rel;
      interleave = r.getc();
      have_anhd = true;
    } else if (is(c.name, "CMAP")) {
      read_cmap(r, c.size, a->palette);
      // The new CMAP may have changed entries 0 to 31, so their halved copies are made again.
      if (a->ehb) ilbm_apply_ehb(a->palette);
    } else if (is(c.name, "DLTA")) {
      if (!have_anhd) return nullptr;
      try {
        // The size was checked against the FORM's end above, so a wrong size cannot ask for more
        // memory than the file is long.
        a->delta.resize(c.size);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      if (r.read(a->delta.data(), c.size) != c.size) return nullptr;
      uint8_t* target = a->buffers[a->turn];
      if (!apply_delta(a, a->delta.data(), c.size, target, interleave == 1)) return nullptr;
      a->last = a->turn;
      // Interleave 0: each delta changes the frame two back, so the buffers
      // take turns.
      if (interleave == 0) a->turn ^= 1;
      a->held = frame;
      // Skips whatever follows the DLTA, so the next call starts at a FORM.
      r.seek(std::min(form.next, r.size()));
      return target;
    }
    pos = c.next;
  }
}

uint32_t* iffanim_get_frame(vxIffAnim* a, int n) {
  if (!a || n < 0 || n >= a->frame_count) return nullptr;
  // Deltas cannot be undone, so an earlier frame is reached by replaying from the first one.
  if (a->broken || n < a->held) rewind(a);
  while (a->held < n)
    if (!iffanim_next_frame(a)) {
      a->broken = true;
      return nullptr;
    }
  // Frame 0 comes from the untouched copies, as no delta has produced it.
  const uint8_t* planes = a->held == 0 ? a->first_planes : a->buffers[a->last];
  const uint32_t* palette = a->held == 0 ? a->first_palette : a->palette;
  const size_t count = size_t(a->width) * size_t(a->height);
  auto* out = static_cast<uint32_t*>(mem_alloc(count * 4, 0));
  if (!out) return nullptr;
  // planar_to_chunky only ORs bits in, so the previous frame's indices must be cleared.
  std::memset(a->chunky, 0, count);
  planar_to_chunky(planes, a->width, a->height, a->planes, int(a->bpr), a->chunky, a->width);
  if (a->ham6) ham6_to_argb(a->chunky, out, palette, a->width, a->height);
  else if (a->ham8) ham8_to_argb(a->chunky, out, palette, a->width, a->height);
  else palette_to_argb(a->chunky, out, palette, a->width, a->height);
  // Makes a loop back to frame 0 ready at once. It must follow the conversion, since it overwrites
  // the planes and palette used there; asking for the last frame twice replays all deltas.
  if (a->held == a->frame_count - 1) rewind(a);
  return out;
}

int iffanim_frame_reltime(const vxIffAnim* a, int n) {
  if (!a || n < 0 || n >= 4096) return 0;
  // Capped at 2147483 so that the result times 1000 still fits a signed 32-bit int.
  return int(std::min<uint32_t>(a->reltime[n], 0x7FFFFFFF / 1000));
}

void iffanim_free(vxIffAnim* a) { delete a; }
