// What the pixel engine asks of the system: its picture decoder for the
// formats the engine does not read itself, its anim decoder and its fonts.
// The platform layer fills this in when the program starts (every program
// that links it); without it, those pictures are of an unknown format, there
// is no system anim decoder and no system font is found.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxAlphaChannel;
struct vxFont;
struct vxImageData;
struct vxTextClip;
struct vxTextExtent;
struct vxTextMeasure;

struct vxGfxSystem {
  vxErrorCode (*load_image)(const char* path, const vxImageData* memory_source, int* out_width, int* out_height,
                            uint32_t** out_pixels, vxAlphaChannel** out_alpha, int* out_has_alpha);
  void* (*open_anim)(const char* path);
  void (*free_anim)(void* decoder);
  int (*find_font_file)(const char* name);
  int (*open_font)(const char* name, int size, vxFont* font);
  void (*close_font)(vxFont* font);
  vxErrorCode (*draw_text)(vxFont* font, void* target, void* unused, int x, int y, const char* text, int length,
                           int style, const vxTextClip& clip, int32_t colour);
  vxErrorCode (*measure_text)(vxFont* font, const char* text, int length, int style, vxTextExtent* extent);
  vxErrorCode (*measure_append)(vxFont* font, vxTextMeasure* measure, const char* text, int length, int style);
  void (*measure_extent)(vxFont* font, const vxTextMeasure& measure, int style, vxTextExtent* extent);
  int (*font_is_native)(const vxFont* font);
};

void set_gfx_system(const vxGfxSystem& system);
// The registered services (all none before).
const vxGfxSystem& gfx_system();
