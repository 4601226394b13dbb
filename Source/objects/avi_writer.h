// The Motion-JPEG AVI writer behind recorded anims: a RIFF AVI file with a
// silent 16-bit stereo 44100 Hz PCM stream and a Motion-JPEG video stream,
// with OpenDML super and standard indexes (so that a file can grow past the
// first RIFF segment into "AVIX" segments) and the legacy "idx1" index of
// the first segment.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxAviWriter;
struct vxBitmap;

// The software tag of every file.
constexpr const char* VX_AVI_SOFTWARE = "Vantrix by Quenmark";
// Standard index chunk pairs a file can have (its super indexes' size), and
// the frames one pair covers.
constexpr int VX_AVI_SUPER_ENTRIES = 1022;
constexpr int VX_AVI_STD_ENTRIES = 2044;
// Where the first RIFF segment and each later one end.
constexpr int64_t VX_AVI_FIRST_SEGMENT_LIMIT = 1000000000;
constexpr int64_t VX_AVI_SEGMENT_LIMIT = 2000000000;
// The highest frame rate: no rate above the audio's sample rate can give a
// whole number of samples per frame.
constexpr int VX_AVI_MAX_FPS = 44100;

// Creates the file. 0; 1055 for a frame rate of 0 or less, above 44100, or
// one whose whole microseconds per frame do not give a rate that divides
// 44100; 1052 "Cannot write to file %s !" (the file is removed again when
// it was created); 1000. flags: the callers pass 1.
vxErrorCode avi_open(const char* path, int fps, int flags, int width, int height, int quality, int smooth,
                     const char* title, vxAviWriter** out_writer);
// Appends the bitmap (scaled to the file's size when it differs) as one JPEG
// frame with one frame of silent audio; none repeats the previous frame
// (1055 before the first). A frame whose picture cannot be prepared writes
// nothing (its error; the writer stays usable); 1066 once the super indexes
// are full (the file stays valid); 1052 when the file refused output, after
// which the writer only fails. keep: the callers pass 0.
vxErrorCode avi_write_frame(vxAviWriter* writer, vxBitmap* bitmap, int width, int height, int keep);
// Writes the indexes and the final header, closes the file and frees the
// writer. 0, or 1052 when anything could not be written.
vxErrorCode avi_close(vxAviWriter* writer);
// Closes the file and frees the writer without finishing the file.
void avi_free(vxAviWriter* writer);

// For tests: where the current and later segments end (bytes from their
// start), so that segment splits can be checked on small files.
void avi_set_segment_limits(vxAviWriter* writer, int64_t first, int64_t later);
int64_t avi_frames_written(const vxAviWriter* writer);
