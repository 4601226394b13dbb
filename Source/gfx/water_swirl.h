// Per-frame kernels of the distortion transitions: the ripple (WATER1 to
// WATER4) and the swirl (STRUDEL), their table builders and the integer
// square root both builders use. Without alpha a frame mixes the old picture
// into the new one at a fade level that rises over the frames, both distorted
// alike; with alpha (an effect on a layer) it distorts the new picture and
// fades its alpha in (or out, with reverse). New, old and output have the same
// size; the effect owns every plane and table; the kernels never clip.
#pragma once

#include <cstdint>

// The largest r with r * r <= x for 0 <= x < 2^31; -1 for x < 0.
int32_t isqrt(int32_t x);

struct vxWaterParams {
  const void* new_pixels;
  const void* old_pixels;  // none in the alpha variant
  void* output_pixels;
  int32_t new_pixels_per_row, old_pixels_per_row, output_pixels_per_row;
  int32_t* wave;      // frames x height entries, frame after frame
  int32_t* distance;  // height x width entries, row after row
  int32_t* columns;   // width entries
  int32_t* rows;      // height entries
  int32_t mode;       // 1: radial ripple, 2: horizontal wave
  int32_t width, height, frames;
  int32_t format;
  int32_t reverse;
  const uint8_t* new_alpha;  // row 0, or none for the variant without alpha
  int32_t new_alpha_bytes_per_row;
  uint8_t* output_alpha;
  int32_t output_alpha_bytes_per_row;
};

// Fills the four tables for an amplitude and a phase step in degrees.
void fx_water_tables(const vxWaterParams* p, int amplitude, int phase_step);
// One frame, 0 <= frame < frames.
void fx_water_32(const vxWaterParams* p, int frame);
void fx_water_24(const vxWaterParams* p, int frame);
void fx_water_16(const vxWaterParams* p, int frame);

struct vxSwirlParams {
  const void* new_pixels;
  const void* old_pixels;
  void* output_pixels;
  int32_t new_pixels_per_row, old_pixels_per_row, output_pixels_per_row;
  double* falloff;  // width x height, row after row
  double* sine;     // 630 entries
  double* cosine;   // 630 entries
  int32_t format;
  int32_t width, height;
  int32_t reverse;
  const uint8_t* new_alpha;  // row 0, or none
  int32_t new_alpha_bytes_per_row;
  uint8_t* output_alpha;
  int32_t output_alpha_bytes_per_row;
  // Optional, width x height, row after row: each pixel's distance from the
  // centre (the integer square root the falloff is made of). With it the
  // frame kernels take each pixel's falloff from its radius, as
  // fx_swirl_tables makes both, instead of reading the falloff table.
  uint16_t* radius;
};

constexpr int VX_SWIRL_TABLE_SIZE = 630;

// Fills the falloff, sine and cosine tables, and the radius table when there
// is one (pictures whose corner lies within 65535 pixels of the centre).
void fx_swirl_tables(const vxSwirlParams* p);
// One frame, 0 <= frame <= 719.
void fx_swirl_32(const vxSwirlParams* p, int frame);
void fx_swirl_24(const vxSwirlParams* p, int frame);
void fx_swirl_16(const vxSwirlParams* p, int frame);
// For tests on processors with AVX-512: the swirl keeps to its AVX2 code
// (the code of processors without it), so that both give the same bits.
void fx_swirl_avx2_only(bool on);
