// IFF ILBM pictures: the reader (1 to 8 bitplanes with palette, extra
// half-brite, HAM6 and HAM8, 24 bitplanes; uncompressed or ByteRun1), the
// 24-plane writer, the IFF chunk search, and the planar, HAM and palette
// conversions that the IFF ANIM decoder shares.
//
// Pictures leave the decoders as arrays of width * height 32-bit words
// 0x00RRGGBB, rows top to bottom without gaps, allocated with mem_alloc and
// owned by the caller.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxStream;
class vxCodecReader;

// Reads an ILBM. With out_pixels none only the size is read. Returns 0, 1045
// (cannot open), 1000 (memory) or 1358 (not an ILBM this reader decodes:
// missing BMHD, BODY or, for palette pictures, CMAP; a size below 1; a plane
// count other than 1-8 or 24; a BODY that ends before the picture does).
vxErrorCode ilbm_load(const char* path, int* out_width, int* out_height, uint32_t** out_pixels);

// Writes the ARGB words as a 24-plane ByteRun1 ILBM. 0, 1052 (the path is
// then the error string parameter) or 1000.
vxErrorCode ilbm_save(const char* path, const uint32_t* pixels, int width, int height);

// Looks for the chunk name from the stream's position onwards, byte by byte
// (robust against chunks with wrong sizes or missing pad bytes), in at most
// two passes: a pass that meets "BODY" while another name is sought stops
// there, and the second pass goes on behind the BODY data; a pass that
// reaches the end restarts at byte 12. Returns 1 with the stream just behind
// the name (at the size field), or 0.
int iff_find_chunk(vxStream* stream, const char* name);

// Bytes per row of one bitplane of a picture width pixels wide.
constexpr int64_t ilbm_plane_row_bytes(int64_t width) { return ((width + 15) / 16) * 2; }

// Planes are plane-major: plane k's height rows of bytes_per_plane_row bytes
// follow each other. For 1-8 planes ORs bit k of each pixel's index from
// plane k into the byte array output (cleared beforehand by the caller); for
// 24 planes writes 0x00RRGGBB words (red from planes 0-7, green 8-15, blue
// 16-23, least significant bit first); any other count writes nothing.
// output_bytes_per_row is the distance between output rows in bytes.
void planar_to_chunky(const uint8_t* planes, int width, int height, int plane_count, int bytes_per_plane_row,
                      void* output, int output_bytes_per_row);
// Index pictures (width * height bytes) to ARGB words through a palette of
// 256 entries (HAM6: 16 used, HAM8: 64 used). HAM keeps red, green and blue
// from pixel to pixel within a row (each row starts with black); a modified
// channel becomes the index's low bits shifted up (HAM6: 0xF -> 0xF0, HAM8:
// 0x3F -> 0xFC).
void ham6_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height);
void ham8_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height);
void palette_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height);
// Extra half-brite: entries 32-63 become entries 0-31 with each channel halved.
void ilbm_apply_ehb(uint32_t* palette);

// BODY readers into plane-major planes (see planar_to_chunky): rows in file
// order, per row every plane's row, then (masking 1) one mask row that is
// read and dropped. Return 1, or 0 when the data ends before the last row.
int ilbm_read_body(vxCodecReader* reader, uint8_t* planes, int width, int height, int plane_count, int masking);
int ilbm_read_body_byterun1(vxCodecReader* reader, uint8_t* planes, int width, int height, int plane_count,
                            int masking);
