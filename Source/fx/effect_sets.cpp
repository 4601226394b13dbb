// The named sets of effect numbers, the table that gives each number its
// routine, and the random draw of an effect number.
#include "fx/bands.h"
#include "fx/crush.h"
#include "fx/effect.h"
#include "fx/fades.h"
#include "fx/flows.h"
#include "fx/folds.h"
#include "fx/lines.h"
#include "fx/pixel_effects.h"
#include "fx/push_gates.h"
#include "fx/rects.h"
#include "fx/roll.h"
#include "fx/scroll.h"
#include "fx/shapes.h"
#include "fx/slides.h"
#include "fx/splits.h"
#include "libs/random.h"

namespace {

// Both ends count, so a table row whose first and last are the same number matches just that
// number. A range given backwards matches nothing.
bool in(int n, int first, int last) { return n >= first && n <= last; }

// A row covers a closed range of numbers. A routine serving several is called with just the
// request and a done flag, so it has to tell its variants apart by the request's effect number.
struct RoutineRow {
  int first, last;
  vxEffectRoutine routine;
  // Null where nothing needs releasing. fx_free_state calls a request's cleanup only while
  // private_data is set and frees that block itself afterwards, so a cleanup releases what the
  // block refers to, not the block.
  vxEffectCleanup cleanup;
};

// Every effect number has its routine here; the unnamed number (113) and
// RANDOMEFFECT (140) have none, as the engine resolves them first.
constexpr RoutineRow kRoutines[] = {
    {FX_HSTRIPES, FX_HSTRIPES64, fx_hstripes, nullptr},
    {FX_VSTRIPES, FX_VSTRIPES64, fx_vstripes, nullptr},
    {FX_HBLINDS8, FX_HBLINDS128, fx_hblinds, nullptr},
    {FX_VBLINDS8, FX_VBLINDS128, fx_vblinds, nullptr},
    {FX_VOPENCURTAIN, FX_VOPENCURTAIN, fx_curtain_open_v, nullptr},
    {FX_VCLOSECURTAIN, FX_VCLOSECURTAIN, fx_curtain_close_v, nullptr},
    {FX_HOPENCURTAIN, FX_HOPENCURTAIN, fx_curtain_open_h, nullptr},
    {FX_HCLOSECURTAIN, FX_HCLOSECURTAIN, fx_curtain_close_h, nullptr},
    {FX_BARS, FX_BARS, fx_bars, nullptr},
    {FX_QUARTERS, FX_QUARTERS, fx_quarters, nullptr},
    {FX_SCROLLLEFT, FX_SCROLLNORTHWEST, fx_scroll, fx_scroll_free},
    {FX_STRETCHLEFT, FX_ZOOMNORTHWEST, fx_stretch, nullptr},
    {FX_ROLLTOP, FX_WALLPAPERLEFT, fx_roll, fx_roll_free},
    {FX_CLOCKWIPE, FX_CLOCKWIPE, fx_clockwipe, fx_clockwipe_free},
    {FX_STAR, FX_STAR, fx_star, fx_star_free},
    {FX_SUN, FX_SUN, fx_sun, fx_sun_free},
    {FX_REVEALLEFT, FX_REVEALLEFT, fx_reveal_left, nullptr},
    {FX_REVEALRIGHT, FX_REVEALRIGHT, fx_reveal_right, nullptr},
    {FX_REVEALTOP, FX_REVEALTOP, fx_reveal_top, nullptr},
    {FX_REVEALBOTTOM, FX_REVEALBOTTOM, fx_reveal_bottom, nullptr},
    {FX_VLINES2, FX_VLINES2, fx_vlines2, nullptr},
    {FX_HLINES2, FX_HLINES2, fx_hlines2, nullptr},
    {FX_HLINES, FX_HLINES, fx_hlines, nullptr},
    {FX_VLINES, FX_VLINES, fx_vlines, nullptr},
    {FX_RECTCENTER, FX_RECTNORTHWEST, fx_rect, nullptr},
    {FX_HFLOWTOP, FX_HFLOWTOP, fx_flow_top, fx_flow_free},
    {FX_HFLOWBOTTOM, FX_HFLOWBOTTOM, fx_flow_bottom, fx_flow_free},
    {FX_VFLOWLEFT, FX_VFLOWLEFT, fx_flow_left, fx_flow_free},
    {FX_VFLOWRIGHT, FX_VFLOWRIGHT, fx_flow_right, fx_flow_free},
    {FX_HOPENGATE, FX_HOPENGATE, fx_gate_open_h, nullptr},
    {FX_HCLOSEGATE, FX_HCLOSEGATE, fx_gate_close_h, nullptr},
    {FX_VOPENGATE, FX_VOPENGATE, fx_gate_open_v, nullptr},
    {FX_VCLOSEGATE, FX_VCLOSEGATE, fx_gate_close_v, nullptr},
    {FX_PUSHLEFT, FX_PUSHBOTTOM, fx_push, nullptr},
    {FX_PUZZLE, FX_PUZZLE, fx_puzzle, fx_puzzle_free},
    {FX_DIAGONAL, FX_DIAGONAL, fx_diagonal, nullptr},
    {FX_RECTBACKCENTER, FX_RECTBACKNORTHWEST, fx_rect_back, nullptr},
    {FX_HSTRANGEPUSH, FX_VSTRANGEPUSH, fx_strangepush, fx_strangepush_free},
    {FX_SLIDELEFT, FX_SLIDEBOTTOM, fx_slide, nullptr},
    {FX_SPIRAL, FX_SPIRAL, fx_spiral, nullptr},
    {FX_SWISS, FX_SWISS, fx_swiss, nullptr},
    {FX_QUADRECT, FX_QUADRECT, fx_quadrect, nullptr},
    {FX_HSPLIT, FX_VSPLIT, fx_split, nullptr},
    {FX_UPNDOWN, FX_UPNDOWN, fx_upndown, nullptr},
    {FX_CARDTOP, FX_CARDBOTTOM, fx_card, nullptr},
    {FX_ZOOMIN, FX_ZOOMOUT, fx_zoom_inout, fx_fold_free},
    {FX_TURNDOWNTOP, FX_TURNDOWNRIGHT, fx_turndown, fx_fold_free},
    {FX_CROSSFADE, FX_CROSSFADE, fx_crossfade, fx_crossfade_free},
    {FX_FADE, FX_BLEND, fx_fade, fx_fade_free},
    {FX_CRUSHLEFT, FX_CRUSHBOTTOM, fx_crush, nullptr},
    {FX_VFLIPCOIN, FX_HLOWFLIPCOIN, fx_flipcoin, nullptr},
    {FX_PIXELZOOM1, FX_PIXELZOOM2, fx_pixelzoom, fx_pixelzoom_free},
    {FX_WATER1, FX_WATER4, fx_water, fx_water_free},
    {FX_STRUDEL, FX_STRUDEL, fx_strudel, fx_strudel_free},
    {FX_DISSOLVE, FX_DISSOLVE, fx_dissolve, fx_dissolve_free},
};

}  // namespace

// fx_alloc_layer_buffers makes no effect mask for these numbers. The sets here are written as
// plain numbers, so renumbering the FX_ constants would not carry over to them.
bool fx_is_background_only(int n) {
  return in(n, 74, 81) || in(n, 101, 104) || n == 111 || n == 112 || in(n, 118, 131) || n == 133;
}

// The sets overlap: 116 and 117 are alpha effects too, and 133 is also background-only, so one
// answer doesn't rule out another.
bool fx_is_self_compositing(int n) {
  return in(n, 47, 73) || in(n, 84, 87) || n == 99 || n == 100 || n == 116 || n == 117 || n == 132 || n == 133;
}

// In layer mode these get an alpha plane in place of a mask even when the new picture has no
// alpha, and a hide or removal starts with the layer's own colours and alpha already copied in.
bool fx_is_alpha_effect(int n) { return in(n, 115, 117) || in(n, 134, 138); }

// True promises that the routine can draw frame n from one FXPHASE_SEEK call. For the rest fx_seek
// wipes the scratch image and replays frames 0 to n-1: 97 is sought directly, 96 is replayed.
bool fx_has_phase2(int n) {
  if (!in(n, 55, 139)) return false;
  return !(n == 82 || n == 83 || in(n, 88, 96) || in(n, 105, 110) || n == 113);
}

bool fx_is_scroll(int n) { return in(n, FX_SCROLLLEFT, FX_SCROLLNORTHWEST); }

// Pairs work both ways, so applying this twice gives the first number back. A number without a
// partner comes back unchanged.
int fx_reverse_partner(int n) {
  switch (n) {
    case FX_VOPENCURTAIN: return FX_VCLOSECURTAIN;
    case FX_VCLOSECURTAIN: return FX_VOPENCURTAIN;
    case FX_HOPENCURTAIN: return FX_HCLOSECURTAIN;
    case FX_HCLOSECURTAIN: return FX_HOPENCURTAIN;
    case FX_REVEALLEFT: return FX_REVEALRIGHT;
    case FX_REVEALRIGHT: return FX_REVEALLEFT;
    case FX_REVEALTOP: return FX_REVEALBOTTOM;
    case FX_REVEALBOTTOM: return FX_REVEALTOP;
    default: break;
  }
  // The shift relies on both rectangle ranges listing their variants in the same order and having
  // the same length.
  if (in(n, FX_RECTCENTER, FX_RECTNORTHWEST)) return n + (FX_RECTBACKCENTER - FX_RECTCENTER);
  if (in(n, FX_RECTBACKCENTER, FX_RECTBACKNORTHWEST)) return n - (FX_RECTBACKCENTER - FX_RECTCENTER);
  return n;
}

// The lists don't overlap, so their order is free. A number gets something other than FXSNAP_NEVER
// exactly when fx_has_phase2 is true for it; change the two together.
int fx_snapshot_rule(int n) {
  if (n == 75 || n == 77) return FXSNAP_LAYER;
  if (n == 74 || n == 76 || in(n, 78, 81) || in(n, 101, 104) || n == 111 || n == 112 || n == 115 || in(n, 118, 131) ||
      n == 133)
    return FXSNAP_ALWAYS;
  if (in(n, 55, 73) || in(n, 84, 87) || in(n, 97, 100) || n == 114 || n == 116 || n == 117 || n == 132 ||
      in(n, 134, 139))
    return FXSNAP_DIRECT;
  return FXSNAP_NEVER;
}

// The first matching row wins. When none matches, the outputs keep their old values, so check the
// result before using them; either pointer may be null.
bool fx_find_routine(int effect, vxEffectRoutine* out_routine, vxEffectCleanup* out_cleanup) {
  for (const RoutineRow& r : kRoutines)
    if (in(effect, r.first, r.last)) {
      if (out_routine) *out_routine = r.routine;
      if (out_cleanup) *out_cleanup = r.cleanup;
      return true;
    }
  return false;
}

bool fx_effect_available(int effect) { return fx_find_routine(effect, nullptr, nullptr); }

// Unsuitable numbers are drawn again rather than moved to a neighbour, which would make that
// neighbour more likely.
int fx_random_effect(bool for_objects) {
  for (;;) {
    // The cast drops the fraction: a draw of 0.5 gives 70.5 and so effect 70.
    int n = int(random_unit() * 141.0);
    // FX_RANDOMEFFECT has no routine of its own, so it must not be the result.
    if (n == FX_UNNAMED || n >= FX_RANDOMEFFECT) continue;
    if (for_objects && fx_is_background_only(n)) continue;
    if (!fx_effect_available(n)) continue;
    return n;
  }
}
