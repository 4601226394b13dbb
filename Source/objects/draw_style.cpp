// The draw library's state: the current draw style with its defaults and
// invariants, and the scratch point buffers that all shape drawing shares
// (drawing is single-threaded and never nested, so one set serves every
// shape).
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/font.h"
#include "objects/draw.h"
#include "objects/text_style.h"

namespace {

vxDrawStyle g_style{};
vxDPoint* g_double_points[3] = {nullptr, nullptr, nullptr};
vxPoint* g_int_points[3] = {nullptr, nullptr, nullptr};

void set_defaults(vxDrawStyle* s) {
  std::memset(s, 0, sizeof *s);
  s->fillStyle = FILLNONE;
  s->formStyle = NORMAL;
  s->gradientStyle = GRADIENT_LINEAR;
  s->gradientStartColour = 0x0000FF;
  s->gradientEndColour = 0x000000;
  s->gradientAngle = 0;
  s->textureBrush = {0, nullptr};
  s->edgeSize = TEXTSTYLE_DEFAULT_EDGE_SIZE;
  s->edgeColour = int(TEXTSTYLE_DEFAULT_EDGE_COLOUR);
  s->shadowSize = TEXTSTYLE_DEFAULT_SHADOW_SIZE;
  s->shadowDirection = SHDWSOUTHEAST;
  s->shadowColour = 0;
  s->outlineThickness = 1;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

vxErrorCode init_draw_library() {
  set_defaults(&g_style);
  // The integer buffers first, then the double ones; what was made before a
  // failure stays until shutdown.
  for (vxPoint*& p : g_int_points) {
    if (!p) p = static_cast<vxPoint*>(mem_alloc(sizeof(vxPoint) * VX_DRAW_POINTS, 0));
    if (!p) return ERR_OUT_OF_MEMORY;
  }
  for (vxDPoint*& p : g_double_points) {
    if (!p) p = static_cast<vxDPoint*>(mem_alloc(sizeof(vxDPoint) * VX_DRAW_POINTS, 0));
    if (!p) return ERR_OUT_OF_MEMORY;
  }
  return 0;
}

void free_draw_library() {
  for (vxPoint*& p : g_int_points) {
    mem_free(p);
    p = nullptr;
  }
  for (vxDPoint*& p : g_double_points) {
    mem_free(p);
    p = nullptr;
  }
}

vxDrawStyle* get_draw_style() { return &g_style; }

vxDrawStyle* clamp_draw_style(vxDrawStyle* s) {
  s->outlineThickness = clamp_int(s->outlineThickness, 1, VX_OUTLINE_MAX_THICKNESS);
  s->edgeSize = clamp_int(s->edgeSize, VX_DRAW_MIN_SIZE, VX_DRAW_MAX_SIZE);
  s->shadowSize = clamp_int(s->shadowSize, VX_DRAW_MIN_SIZE, VX_DRAW_MAX_SIZE);
  if (uint32_t(s->shadowDirection) > uint32_t(SHDWNORTHWEST)) s->shadowDirection = SHDWSOUTHEAST;
  if (uint32_t(s->fillStyle) > uint32_t(FILLTEXTURE)) s->fillStyle = FILLNONE;
  return s;
}

vxDPoint* draw_double_points(int which) { return which >= 0 && which < 3 ? g_double_points[which] : nullptr; }
vxPoint* draw_int_points(int which) { return which >= 0 && which < 3 ? g_int_points[which] : nullptr; }
