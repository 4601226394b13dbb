// The Motion-JPEG AVI writer. Every size in the file is known from the
// writer's counters, so the header and the index chunks are written as
// placeholders first and rewritten in place when a segment or the file is
// finished; the legacy index of the first segment is collected in memory and
// appended at the end of that segment.
#include "objects/avi_writer.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/plane_set.h"
#include "osdep/os.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr int kBytesPerSampleFrame = 4;  // two channels of 16 bits
constexpr uint32_t kStdIndexChunkSize = 16384;
constexpr uint32_t kKeyFrame = 0x10;
// The credit text of the ICMT tag: exactly 144 characters.
constexpr char kCredit[] =
    "Recorded by VantrixPlayer, the player of the Vantrix multimedia scripting system: Motion-JPEG video "
    "with a silent PCM track and OpenDML indexes.";
static_assert(sizeof kCredit - 1 == 144, "the INFO list's size counts 144 characters of credit");

struct IndexEntry {
  uint32_t offset;
  uint32_t size;
};
struct SuperEntry {
  int64_t offset;
  uint32_t size;
  uint32_t duration;
};

// Little-endian bytes collected for one write.
struct Bytes {
  std::vector<uint8_t> b;
  void u8(unsigned v) { b.push_back(uint8_t(v)); }
  void u16(unsigned v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void id(const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(four[i]));
  }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  void text(const std::string& s, size_t padded) {
    for (char c : s) b.push_back(uint8_t(c));
    zeros(padded - s.size());
  }
};

size_t round4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace

struct vxAviWriter {
  vxStream* file = nullptr;
  std::string path, title;
  int width = 0, height = 0, fps = 0, quality = 90, smooth = 0, flags = 0;
  int64_t frames = 0, segFrames = 0;
  int64_t videoBytes = 0, segVideoBytes = 0;
  uint32_t largestChunk = 0;
  uint32_t usPerFrame = 0, samplesPerFrame = 0;
  int64_t segSamples = 0, totalSamples = 0;
  std::vector<uint8_t> audio;  // one frame of silence
  // The last frame's picture as the encoder made it, and whether its JFIF
  // segment's name is written as "AVI1".
  vxImageData* jpeg = nullptr;
  const uint8_t* jpegBytes = nullptr;
  size_t jpegLength = 0;
  bool avi1 = false;
  int indexChunks = 0, segIndexChunks = 0;
  SuperEntry videoSuper[VX_AVI_SUPER_ENTRIES] = {};
  SuperEntry audioSuper[VX_AVI_SUPER_ENTRIES] = {};
  int stdEntries = 0;
  IndexEntry videoStd[VX_AVI_STD_ENTRIES] = {};
  IndexEntry audioStd[VX_AVI_STD_ENTRIES] = {};
  bool pairOpen = false;
  int64_t pairBase = 0;        // the segment start the open pair's entries count from
  int64_t pairFirstFrame = 0;  // frames written when the open pair began
  int64_t firstLimit = VX_AVI_FIRST_SEGMENT_LIMIT, laterLimit = VX_AVI_SEGMENT_LIMIT;
  int64_t segmentLimit = VX_AVI_FIRST_SEGMENT_LIMIT;
  int64_t segStart = 0, moviStart = 0;
  bool legacy = true;
  std::vector<uint8_t> legacyIndex;  // the idx1 entries of the first segment
  bool failed = false;
};

namespace {

// Every write is checked: a file that lost bytes is reported, and the writer
// fails from then on, so that no size it writes later can contradict the data.
bool put(vxAviWriter* w, const Bytes& bytes) {
  if (w->failed) return false;
  if (!bytes.b.empty() && stream_write(w->file, bytes.b.data(), bytes.b.size()) != bytes.b.size()) w->failed = true;
  return !w->failed;
}
bool put_raw(vxAviWriter* w, const void* data, size_t n) {
  if (w->failed) return false;
  if (n && stream_write(w->file, data, n) != n) w->failed = true;
  return !w->failed;
}
int64_t tell(vxAviWriter* w) { return w->file->position; }
bool seek(vxAviWriter* w, int64_t pos) {
  if (w->failed) return false;
  // Output not taken yet is handed over first, so that its failure is seen.
  if (!stream_flush(w->file)) w->failed = true;
  if (!w->failed) stream_seek(w->file, pos, SEEK_FROM_START);
  if (w->file->position != pos) w->failed = true;
  return !w->failed;
}
// A 32-bit value written in place at pos; the position is kept.
bool patch_u32(vxAviWriter* w, int64_t pos, uint32_t v) {
  int64_t back = tell(w);
  Bytes b;
  b.u32(v);
  return seek(w, pos) && put(w, b) && seek(w, back);
}

vxErrorCode failure(vxAviWriter* w) {
  set_error_string(w->path.c_str());
  return ERR_WRITE_FILE;
}

size_t name_size(const vxAviWriter* w) { return round4(w->title.size() + 1); }

void super_index(Bytes& b, const char* chunk_id, const SuperEntry* entries, int in_use) {
  b.id("indx");
  b.u32(16376);
  b.u16(4);
  b.u8(0);
  b.u8(0);
  b.u32(uint32_t(in_use));
  b.id(chunk_id);
  b.zeros(12);
  for (int i = 0; i < VX_AVI_SUPER_ENTRIES; ++i) {
    b.u64(uint64_t(entries[i].offset));
    b.u32(entries[i].size);
    b.u32(entries[i].duration);
  }
}

// The header list from offset 12 (its size never changes).
Bytes header_list(const vxAviWriter* w) {
  size_t na = name_size(w), ns = round4(std::strlen(VX_AVI_SOFTWARE) + 1), t = na + ns;
  Bytes b;
  b.b.reserve(33300 + t);
  b.id("LIST");
  b.u32(uint32_t(33268 + t));
  b.id("hdrl");
  b.id("avih");
  b.u32(56);
  b.u32(w->usPerFrame);
  uint64_t per_second = w->frames ? uint64_t(w->videoBytes / w->frames) * 1000000u / w->usPerFrame : 0;
  b.u32(uint32_t(per_second));
  b.u32(0);
  b.u32(0x10);
  b.u32(uint32_t(w->frames));
  b.u32(0);
  b.u32(2);
  b.u32(0);
  b.u32(uint32_t(w->width));
  b.u32(uint32_t(w->height));
  b.zeros(16);
  // The audio stream.
  b.id("LIST");
  b.u32(16476);
  b.id("strl");
  b.id("strh");
  b.u32(56);
  b.id("auds");
  b.zeros(4);
  b.u32(0);
  b.u32(0);
  b.u32(0);
  b.u32(kBytesPerSampleFrame);
  b.u32(kSampleRate * kBytesPerSampleFrame);
  b.u32(0);
  b.u32(uint32_t(w->totalSamples));
  b.u32(w->samplesPerFrame * kBytesPerSampleFrame);
  b.u32(0xFFFFFFFFu);
  b.u32(kBytesPerSampleFrame);
  b.zeros(8);
  b.id("strf");
  b.u32(16);
  b.u16(1);
  b.u16(2);
  b.u32(kSampleRate);
  b.u32(kSampleRate * kBytesPerSampleFrame);
  b.u16(kBytesPerSampleFrame);
  b.u16(16);
  super_index(b, "00wb", w->audioSuper, w->indexChunks);
  // The video stream.
  b.id("LIST");
  b.u32(16500);
  b.id("strl");
  b.id("strh");
  b.u32(56);
  b.id("vids");
  b.id("MJPG");
  b.zeros(12);
  b.u32(w->usPerFrame);
  b.u32(1000000);
  b.u32(0);
  b.u32(uint32_t(w->frames));
  b.u32(w->largestChunk);
  b.u32(0);
  b.u32(0);
  b.u16(0);
  b.u16(0);
  b.u16(unsigned(w->width));
  b.u16(unsigned(w->height));
  b.id("strf");
  b.u32(40);
  b.u32(40);
  b.u32(uint32_t(w->width));
  b.u32(uint32_t(w->height));
  b.u16(1);
  b.u16(24);
  b.id("MJPG");
  b.u32(uint32_t(int64_t(w->width) * w->height * 3));
  b.zeros(16);
  super_index(b, "01dc", w->videoSuper, w->indexChunks);
  // OpenDML's total and the tags.
  b.id("LIST");
  b.u32(16);
  b.id("odml");
  b.id("dmlh");
  b.u32(4);
  b.u32(uint32_t(w->frames));
  b.id("LIST");
  b.u32(uint32_t(t + 176));
  b.id("INFO");
  b.id("INAM");
  b.u32(uint32_t(na));
  b.text(w->title, na);
  b.id("ISFT");
  b.u32(uint32_t(ns));
  b.text(VX_AVI_SOFTWARE, ns);
  b.id("ICMT");
  b.u32(148);
  b.text(kCredit, 148);
  return b;
}

Bytes std_index(const char* fourcc, const char* chunk_id, const IndexEntry* entries, int in_use, int64_t base) {
  Bytes b;
  b.b.reserve(kStdIndexChunkSize);
  b.id(fourcc);
  b.u32(kStdIndexChunkSize - 8);
  b.u16(2);
  b.u8(0);
  b.u8(1);
  b.u32(uint32_t(in_use));
  b.id(chunk_id);
  b.u64(uint64_t(base));
  b.u32(0);
  for (int i = 0; i < VX_AVI_STD_ENTRIES; ++i) {
    b.u32(i < in_use ? entries[i].offset : 0);
    b.u32(i < in_use ? entries[i].size : 0);
  }
  return b;
}

// Rewrites the open pair with its entries and gives its super index entries
// their durations.
bool complete_pair(vxAviWriter* w) {
  if (!w->pairOpen) return true;
  int k = w->indexChunks - 1;
  int64_t back = tell(w);
  bool ok = seek(w, w->audioSuper[k].offset) &&
            put(w, std_index("ix00", "00wb", w->audioStd, w->stdEntries, w->pairBase)) &&
            seek(w, w->videoSuper[k].offset) &&
            put(w, std_index("ix01", "01dc", w->videoStd, w->stdEntries, w->pairBase)) && seek(w, back);
  int64_t covered = w->frames - w->pairFirstFrame;
  w->videoSuper[k].duration = uint32_t(covered);
  w->audioSuper[k].duration = uint32_t(covered * w->samplesPerFrame);
  w->stdEntries = 0;
  w->pairOpen = false;
  return ok;
}

bool open_pair(vxAviWriter* w) {
  int k = w->indexChunks;
  int64_t pos = tell(w);
  w->audioSuper[k] = {pos, kStdIndexChunkSize, uint32_t(w->frames)};
  w->videoSuper[k] = {pos + kStdIndexChunkSize, kStdIndexChunkSize, uint32_t(w->frames)};
  if (!put(w, std_index("ix00", "00wb", w->audioStd, 0, w->segStart)) ||
      !put(w, std_index("ix01", "01dc", w->videoStd, 0, w->segStart)))
    return false;
  w->pairOpen = true;
  w->pairBase = w->segStart;
  w->pairFirstFrame = w->frames;
  w->stdEntries = 0;
  ++w->indexChunks;
  ++w->segIndexChunks;
  return true;
}

bool append_legacy_index(vxAviWriter* w) {
  Bytes b;
  b.id("idx1");
  b.u32(uint32_t(w->legacyIndex.size()));
  return put(w, b) && put_raw(w, w->legacyIndex.data(), w->legacyIndex.size());
}

// The sizes of the current segment's RIFF and movi lists, in place.
bool close_segment_sizes(vxAviWriter* w) {
  int64_t end = tell(w);
  uint64_t movi = 4 + uint64_t(w->segSamples) * kBytesPerSampleFrame +
                  uint64_t(w->segIndexChunks) * 2 * kStdIndexChunkSize + uint64_t(w->segVideoBytes) +
                  16 * uint64_t(w->segFrames);
  return patch_u32(w, w->segStart + 4, uint32_t(end - w->segStart - 8)) &&
         patch_u32(w, w->moviStart + 4, uint32_t(movi));
}

bool begin_movi(vxAviWriter* w) {
  w->moviStart = tell(w);
  Bytes b;
  b.id("LIST");
  b.u32(0);
  b.id("movi");
  return put(w, b);
}

// The JPEG of a bitmap of the file's size, patched with "AVI1".
vxErrorCode encode_frame(vxAviWriter* w, vxBitmap* bitmap) {
  vxOwnedPlanes scaled;
  if (bitmap->width != w->width || bitmap->height != w->height) {
    vxErrorCode rc = scale_image_set(bitmap, nullptr, nullptr, 0, 0, nullptr, bitmap->width, bitmap->height, w->width,
                                     w->height, w->smooth, &scaled.bitmap, nullptr, nullptr);
    if (rc) return rc;
    if (!scaled.bitmap) return ERR_OUT_OF_MEMORY;
    bitmap = scaled.bitmap;
  }
  vxBitmapLock lock;
  if (!bitmap_lock(bitmap, &lock)) return ERR_LOCK_BITMAP;
  vxImageData* data = nullptr;
  vxErrorCode rc = os_encode_jpeg(static_cast<const uint32_t*>(lock.base), lock.pixels_per_row * lock.bytes_per_pixel,
                                  w->width, w->height, w->quality, 0, &data);
  bitmap_unlock(&lock);
  if (rc) return rc;
  os_free_image_data(w->jpeg);
  w->jpeg = data;
  w->jpegLength = os_get_image_data(data, &w->jpegBytes);
  // Players know Motion-JPEG frames by "AVI1" in the JFIF segment; it is
  // written only where the encoder put that segment, so that a frame that
  // starts otherwise stays a valid picture.
  static const uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
  w->avi1 =
      w->jpegLength >= 11 && std::memcmp(w->jpegBytes, kJfif, 4) == 0 && std::memcmp(w->jpegBytes + 6, "JFIF", 5) == 0;
  return 0;
}

void legacy_entry(vxAviWriter* w, const char* id, int64_t header_pos, uint32_t size) {
  Bytes b;
  b.id(id);
  b.u32(kKeyFrame);
  b.u32(uint32_t(header_pos));
  b.u32(size);
  w->legacyIndex.insert(w->legacyIndex.end(), b.b.begin(), b.b.end());
}

}  // namespace

vxErrorCode avi_open(const char* path, int fps, int flags, int width, int height, int quality, int smooth,
                     const char* title, vxAviWriter** out_writer) {
  *out_writer = nullptr;
  // No rate above the sample rate divides it; checking first also keeps the
  // divisions below from dividing by 0.
  if (fps <= 0 || fps > VX_AVI_MAX_FPS) return ERR_WRONG_USAGE;
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return ERR_WRONG_USAGE;
  uint32_t us = 1000000u / unsigned(fps);
  uint32_t rate = 1000000u / us;
  if (rate == 0 || kSampleRate % rate != 0) return ERR_WRONG_USAGE;
  auto* w = new (std::nothrow) vxAviWriter;
  if (!w) return ERR_OUT_OF_MEMORY;
  try {
    w->path = path ? path : "";
    w->title = title ? title : "";
    w->usPerFrame = us;
    w->samplesPerFrame = uint32_t(kSampleRate) / rate;
    w->audio.assign(size_t(w->samplesPerFrame) * kBytesPerSampleFrame, 0);
  } catch (const std::bad_alloc&) {
    delete w;
    return ERR_OUT_OF_MEMORY;
  }
  w->fps = fps;
  w->flags = flags;
  w->width = width;
  w->height = height;
  w->quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;
  w->smooth = smooth;
  w->file = stream_open(w->path.c_str(), STREAM_WRITE);
  if (!w->file) {
    vxErrorCode rc = failure(w);
    delete w;
    return rc;
  }
  Bytes riff;
  riff.id("RIFF");
  riff.u32(0);
  riff.id("AVI ");
  if (!put(w, riff) || !put(w, header_list(w)) || !begin_movi(w) || !stream_flush(w->file)) {
    vxErrorCode rc = failure(w);
    stream_close(w->file);
    os_delete_file(w->path.c_str());
    delete w;
    return rc;
  }
  *out_writer = w;
  return 0;
}

vxErrorCode avi_write_frame(vxAviWriter* w, vxBitmap* bitmap, int, int, int) {
  if (w->failed) return failure(w);
  if (!bitmap && !w->jpeg) return ERR_WRONG_USAGE;
  bool split = tell(w) - w->segStart > w->segmentLimit;
  bool new_pair = split || w->stdEntries >= VX_AVI_STD_ENTRIES || w->segFrames == 0;
  // The super indexes have no room for another pair: the frame is refused
  // and the file stays as it was, complete once it is closed.
  if (new_pair && w->indexChunks >= VX_AVI_SUPER_ENTRIES) return ERR_INTERNAL_LIMIT;
  // The picture first, so that a frame that cannot be made writes nothing.
  if (bitmap) {
    if (vxErrorCode rc = encode_frame(w, bitmap)) return rc;
  }

  // 1. A new segment.
  if (split) {
    if (!complete_pair(w)) return failure(w);
    if (w->legacy) {
      if (!append_legacy_index(w)) return failure(w);
      w->legacy = false;
      w->legacyIndex.clear();
      w->legacyIndex.shrink_to_fit();
    }
    if (!close_segment_sizes(w)) return failure(w);
    w->segFrames = w->segVideoBytes = w->segSamples = 0;
    w->segIndexChunks = 0;
    w->segStart = tell(w);
    Bytes b;
    b.id("RIFF");
    b.u32(0);
    b.id("AVIX");
    if (!put(w, b) || !begin_movi(w)) return failure(w);
    w->segmentLimit = w->laterLimit;
  }

  // 2. Index chunks.
  if (new_pair) {
    if (!complete_pair(w) || !open_pair(w)) return failure(w);
  }

  // 3. Audio, then video.
  int64_t audio_header = tell(w);
  Bytes a;
  a.id("00wb");
  a.u32(uint32_t(w->audio.size()));
  if (!put(w, a) || !put_raw(w, w->audio.data(), w->audio.size())) return failure(w);
  w->audioStd[w->stdEntries] = {uint32_t(audio_header + 8 - w->segStart), uint32_t(w->audio.size())};
  int64_t video_header = tell(w);
  uint32_t padded = uint32_t(round4(w->jpegLength));
  Bytes v;
  v.id("01dc");
  v.u32(padded);
  static const uint8_t kPad[4] = {0, 0, 0, 0};
  // The picture goes out as the encoder made it, with "AVI1" in place of
  // the JFIF name (bytes 6 to 9).
  const uint8_t* jpeg = w->jpegBytes;
  size_t n = w->jpegLength;
  bool ok = put(w, v);
  if (w->avi1) ok = ok && put_raw(w, jpeg, 6) && put_raw(w, "AVI1", 4) && put_raw(w, jpeg + 10, n - 10);
  else ok = ok && put_raw(w, jpeg, n);
  if (!ok || !put_raw(w, kPad, padded - n)) return failure(w);
  w->videoStd[w->stdEntries] = {uint32_t(video_header + 8 - w->segStart), padded};
  ++w->stdEntries;
  if (padded > w->largestChunk) w->largestChunk = padded;
  if (w->legacy) {
    try {
      legacy_entry(w, "00wb", audio_header, uint32_t(w->audio.size()));
      legacy_entry(w, "01dc", video_header, padded);
    } catch (const std::bad_alloc&) {
      w->failed = true;
      return ERR_OUT_OF_MEMORY;
    }
  }

  // 4. Counters.
  ++w->frames;
  ++w->segFrames;
  w->videoBytes += padded;
  w->segVideoBytes += padded;
  w->segSamples += w->samplesPerFrame;
  w->totalSamples += w->samplesPerFrame;
  return 0;
}

vxErrorCode avi_close(vxAviWriter* w) {
  if (!w) return 0;
  bool ok = !w->failed;
  if (ok && w->frames > 0) ok = complete_pair(w);
  if (ok && w->legacy) ok = append_legacy_index(w);
  if (ok) ok = close_segment_sizes(w);
  if (ok) ok = seek(w, 12) && put(w, header_list(w));
  int closed = stream_close(w->file);
  w->file = nullptr;
  vxErrorCode rc = ok && closed ? 0 : failure(w);
  os_free_image_data(w->jpeg);
  delete w;
  return rc;
}

void avi_free(vxAviWriter* w) {
  if (!w) return;
  if (w->file) stream_close(w->file);
  os_free_image_data(w->jpeg);
  delete w;
}

void avi_set_segment_limits(vxAviWriter* w, int64_t first, int64_t later) {
  w->firstLimit = first;
  w->laterLimit = later;
  w->segmentLimit = w->segStart == 0 ? first : later;
}

int64_t avi_frames_written(const vxAviWriter* w) { return w->frames; }
