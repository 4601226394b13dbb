// Screen modes, display scaling and the start-up displays: switching between
// full screen and windowed, resizing and rescaling displays, the display
// attribute table, the backfill backdrop and the order of the start-up.
#include "display/screen_mode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "display/shutdown.h"
#include "gfx/bitmap.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "objects/anim.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "objects/output_selection.h"
#include "objects/sprite.h"
#include "vm/vmaux.h"

namespace {

// Set by open_startup_displays for modes 2 and 4 and cleared by free_backfill_and_desktop. While
// it is set, change_display_mode_core ignores the applet's own backfill and uses kind 1 in full
// screen and kind 0 (no backdrop) in windowed mode.
int g_startup_backfill_forced = 0;
// This pointer and the next two track what create_backfill has built so far. Each is stored once
// its object exists, so free_backfill can also clear up a backdrop that was only half made.
vxDisplay* g_backfill_display = nullptr;
void* g_backfill_bgpic = nullptr;
void* g_backfill_brush = nullptr;
vxBitmap* g_desktop_bitmap = nullptr;
// Holds the applet's backfill as it was configured, not the plain one that open_startup_displays
// may use instead, so that a later mode change can build it again.
vxBackfill g_applet_backfill{};
int g_applet_has_backfill = 0;

// The size is asked for on each call and not cached here, because change_display_mode_core needs
// the new values after it has switched the mode.
int screen_width() { return int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH)); }
int screen_height() { return int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT)); }

vxStartupScreen g_startup_screen{};

// Releases the display first, then the picture it shows, then the brush. All pointers end up null,
// so a second call does nothing.
void free_backfill() {
  if (g_backfill_display) {
    // The backdrop is an ordinary entry in the display list and may have been removed by other
    // means, so its pointer is checked before use.
    if (display_exists(g_backfill_display)) remove_display(g_backfill_display);
  }
  if (g_backfill_bgpic) free_bgpic({0, g_backfill_bgpic}, 0);
  if (g_backfill_brush) free_brush({0, g_backfill_brush}, 0);
  g_backfill_display = nullptr;
  g_backfill_bgpic = g_backfill_brush = nullptr;
}

// Puts the cursor at the origin and the margins at 0 and right. When savedState is set, the saved
// copy is changed and the live fields are left alone. Callers pass the picture width minus 1, so a
// 640 pixel picture gets a right margin of 639.
void set_text_state(vxDisplay* d, int right) {
  if (d->savedState) {
    d->savedCursorX = d->savedCursorY = 0;
    d->savedMarginLeft = 0;
    d->savedMarginRight = right;
  } else {
    d->cursorX = d->cursorY = 0;
    d->marginLeft = 0;
    d->marginRight = right;
  }
}

bool transparent(const vxBGPic* b) { return b->curMask || b->curAlpha; }

}  // namespace

// Only the desktop bitmap is released here. The backfill pointers are just forgotten, so a later
// free_backfill does not touch objects that are already gone.
void free_backfill_and_desktop() {
  g_backfill_display = nullptr;  // freed with the other displays
  g_backfill_bgpic = g_backfill_brush = nullptr;
  if (g_desktop_bitmap) bitmap_free(g_desktop_bitmap);
  g_desktop_bitmap = nullptr;
  g_startup_backfill_forced = 0;
}

// Builds the backdrop in order: brush for kinds 3 and 4, then picture, then display. It returns at
// the first error and leaves the parts already made in the globals for free_backfill.
vxErrorCode create_backfill(vxVMState* L, const vxBackfill* s, int hide_menu_bar) {
  int width = screen_width();
  // A visible menu bar moves the backdrop down and shortens it by the same amount. With a 1080
  // pixel screen and a 25 pixel bar, the backdrop is 1055 high and starts at y 25.
  int offset = hide_menu_bar ? 0 : int(os_get_attribute(nullptr, OSATTR_MENUBAR_HEIGHT));
  int height = screen_height() - offset;
  const vxNewObjectId automatic{0, 1};
  vxBrush* brush = nullptr;
  if (s->kind == 3 || s->kind == 4) {
    vxErrorCode rc;
    // A file name takes precedence over a brush number. An existing brush is copied, so scaling or
    // freeing the backdrop's brush leaves the script's own brush as it was.
    if (s->brushFile[0]) {
      vxBrushLoadOptions o = default_brush_load_options();
      if (s->kind == 4) o.transparency = s->pictureTransparency;
      rc = load_brush(automatic, s->brushFile, o, &brush);
    } else {
      rc = copy_brush({s->brush, nullptr}, automatic, &brush);
    }
    if (rc) return rc;
    g_backfill_brush = brush;
    if (s->kind == 4 && s->scalePicture) {
      if (vxErrorCode rc2 = scale_brush(brush, width, height, 0)) return rc2;
    }
  }
  vxBGPic* bgpic = nullptr;
  vxErrorCode rc = 0;
  switch (s->kind) {
    case 2: rc = create_gradient_bgpic(automatic, width, height, s->startColour, s->endColour, 0, &bgpic); break;
    case 3: rc = create_textured_bgpic(automatic, brush, width, height, &bgpic); break;
    case 4:
      // For a picture backdrop, -1 means that a colour was not given. Both colours give a
      // gradient, a start colour alone gives a plain fill, and without a start colour the fill is
      // 0 (black).
      if (s->startColour != -1 && s->endColour != -1)
        rc = create_gradient_bgpic(automatic, width, height, s->startColour, s->endColour, 0, &bgpic);
      else rc = create_bgpic(automatic, width, height, s->startColour == -1 ? 0 : s->startColour, &bgpic);
      break;
    default: rc = create_bgpic(automatic, width, height, s->startColour, &bgpic); break;
  }
  if (rc) return rc;
  g_backfill_bgpic = bgpic;
  // The picture backfill shows its brush on the backdrop.
  if (s->kind == 4 && brush) {
    if (vxErrorCode rc2 = draw_brush_into_bgpic(bgpic, brush, s->pictureX, s->pictureY)) return rc2;
  }
  vxDisplayAttributes a = no_display_attributes();
  a.hasY = 1;
  a.y = offset;
  a.flagsGiven = a.flagsOn = DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER;
  a.bgpic = bgpic;
  // private1 marks the display as the backdrop. change_display_mode_core uses it to open the
  // display without a reopen mark and to leave its position and flags unchanged.
  a.hasPrivate1 = 1;
  a.private1 = 1;
  return create_display(L, automatic, a, &g_backfill_display);
}

// Works out the full-screen size and writes resolved values back into applet. A width or height of
// -1 selects the size of the window with its frame, and 0 selects the current screen size. The
// depth is filled in before the early return because open_startup_displays reads it afterwards.
void get_fullscreen_geometry(vxStartupScreen* applet, vxDisplay* d, int* out_w, int* out_h) {
  os_get_border_sizes(d);
  if (applet->screenDepth == -1) applet->screenDepth = int(os_get_attribute(nullptr, OSATTR_SCREEN_DEPTH));
  int W = d->width + d->borderWidth, H = d->height + d->borderHeight;
  if (applet->screenWidth == -1 || applet->screenHeight == -1) {
    *out_w = W;
    *out_h = H;
    return;
  }
  if (applet->screenWidth == 0) applet->screenWidth = screen_width();
  if (applet->screenHeight == 0) applet->screenHeight = screen_height();
  int w = applet->screenWidth, h = applet->screenHeight;
  // Example: a 640x480 window with borders of 8 and 30 needs 648x510. A 640x480 screen holds it
  // once the frame is dropped, so the flag is set. A 600x480 screen is too narrow either way, so
  // 648x510 is used instead.
  if (w < W || h < H) {
    // The window fits only without its frame: it loses the frame.
    if (!(d->flags & DISPF_BORDERLESS) && w >= W - d->borderWidth && h >= H - d->borderHeight) {
      d->flags |= DISPF_BORDERLESS;
    } else {
      w = W;
      h = H;
    }
  }
  *out_w = w;
  *out_h = h;
}

// Closes the open windows, drops the backdrop, switches the mode, builds a new backdrop for the
// new screen size and opens the windows again. Requests that change nothing return 0 before the
// fade starts.
vxErrorCode change_display_mode_core(vxVMState* L, int fullscreen, int w, int h) {
  if (!fullscreen && !fullscreen_active) return 0;
  if (fullscreen && fullscreen_active && w == screen_width() && h == screen_height()) return 0;
  void* token = nullptr;
  os_fade_out(&token, 1);
  for (vxDisplay* d = display_list; d; d = d->next) {
    if (d->openState != DISPSTATE_CLOSED) {
      // The active flag is kept across the close so that the loop at the end can open the window
      // in the same state. reopen tells that loop which displays were open, and displays that were
      // closed stay closed.
      int active = d->active;
      close_display_window(d);
      d->active = active;
      d->reopen = 1;
    } else {
      d->reopen = 0;
    }
  }
  // The old backdrop was sized for the old screen, so it is removed before the switch. This also
  // takes it out of the display list before the reopening loop runs.
  free_backfill();
  if (fullscreen) {
    vxErrorCode rc = os_switch_display_mode(w, h, int(os_get_attribute(nullptr, OSATTR_SCREEN_DEPTH)));
    if (rc) {
      os_fade_in(token, 1);
      return rc;
    }
    fullscreen_active = 1;
  } else {
    os_restore_display_mode();
    fullscreen_active = 0;
  }
  vxBackfill backfill = g_applet_backfill;
  int hide_menu_bar = 1;
  if (!g_applet_has_backfill || g_startup_backfill_forced) {
    backfill = vxBackfill{};
    backfill.kind = fullscreen ? 1 : 0;
  }
  vxErrorCode rc = 0;
  if (backfill.kind) {
    if (fullscreen) os_set_ui_mode(2);
    rc = create_backfill(L, &backfill, hide_menu_bar);
    if (rc) {
      os_fade_in(token, 1);
      return rc;
    }
  } else {
    os_set_ui_mode(0);
  }
  for (vxDisplay* d = display_list; d; d = d->next) {
    // The new backdrop has no reopen mark and gets through by private1. The state check below
    // skips it if it is open already.
    if (!d->reopen && !d->private1) continue;
    d->reopen = 0;
    if (d->openState != DISPSTATE_CLOSED) continue;
    if (!d->private1) {
      d->x = d->y = POS_CENTER;
      if (fullscreen) d->flags = (d->flags | DISPF_BORDERLESS | DISPF_FIXED) & ~DISPF_SIZEABLE;
      else d->flags &= ~(DISPF_BORDERLESS | DISPF_FIXED);
    }
    rc = open_display_window(d, d->active);
    // Leaves the loop instead of returning, so that the fade-in below still runs and the error is
    // passed on after it.
    if (rc) break;
  }
  os_fade_in(token, 1);
  return rc;
}

// With size_change 1, w and h are the new picture size. With 0 they are the size shown on screen,
// and a scaling display keeps its picture size and gets new factors. Without scaling, the picture
// itself is scaled to w and h. no_window leaves all window work and refreshing to the caller.
vxErrorCode resize_display_core(vxVMState* L, vxDisplay* d, int x, int y, int w, int h, int size_change, int smooth,
                                int no_window) {
  vxBGPic* b = d->bgpic;
  if (!b) return 0;
  // Layers that show parts of the picture keep the old look.
  vxBGPic* unused = nullptr;
  find_bgpic({b->id, b->handle}, &unused, FINDF_MODIFY | (b->detached ? FINDF_DETACHED : 0));

  bool layer_scaling = d->scaleLayer && d->scaleWidth && d->scaleHeight;
  // Under layer scaling a new picture size leaves the window alone and only changes the factors. A
  // display scaled to 1280 wide whose picture becomes 640 wide gets scaleX 2.0.
  if (layer_scaling && size_change == 1) {
    if (w != b->scaledWidth || h != b->scaledHeight) {
      vxErrorCode rc = scale_bgpic(b, w, h, smooth);
      if (rc) return rc;
      d->scaleX = double(d->scaleWidth) / w;
      d->scaleY = double(d->scaleHeight) / h;
      rc = scale_bgpic_to_display(L, d, b, 1);
      if (rc) return rc;
      if (!no_window) refresh_whole_display(d, 0);
    }
    set_text_state(d, b->scaledWidth - 1);
    return 0;
  }
  bool opaque = !transparent(b);
  bool autoscaled = display_is_autoscaled(d);
  if (size_change == 0) {
    d->width = w;
    d->height = h;
    if (d->scaleAuto || d->scaleLayer) {
      d->scaleWidth = w;
      d->scaleHeight = h;
    }
  } else if (!autoscaled) {
    if (x != KEEPPOSITION) d->x = x;
    if (y != KEEPPOSITION) d->y = y;
    d->width = w;
    d->height = h;
    if (d->openState != DISPSTATE_CLOSED) resolve_display_position(d);
  }
  // An opaque window is resized in place here. One whose picture has a mask or alpha channel is
  // closed and opened again near the end of the method.
  if (opaque && !no_window && d->openState != DISPSTATE_CLOSED) {
    if (size_change == 1 && !autoscaled &&
        !os_check_window_size(d, d->x, d->y, d->width + d->borderWidth, d->height + d->borderHeight)) {
      std::string size = std::to_string(d->width) + "x" + std::to_string(d->height);
      set_error_string(size.c_str());
      return ERR_CHANGE_DISPLAY_SIZE;
    }
    os_resize_window(d);
    make_display_regions(d);
    os_update_window_regions(d);
  }
  vxErrorCode rc = 0;
  if (d->scaleLayer && size_change == 0) {
    // When the shown size equals the picture size, the factors are 1.0 and the picture is loaded
    // unscaled, without going through layer scaling.
    if (w == b->scaledWidth && h == b->scaledHeight) {
      unscale_bgpic(L, b, 0);
      d->scaleX = d->scaleY = 1.0;
      rc = load_display_background(d, b, 1);
    } else {
      rc = scale_bgpic_to_display(L, d, b, 1);
    }
  } else if (d->scaleAuto && size_change == 0) {
    // The old shape planes belong to the old scale. They are set to null because new ones are
    // requested only when a factor differs from 1.0. A 640x480 picture shown at 960x720 gives 1.5
    // for both.
    mask_free(d->shapeMask);
    alpha_free(d->shapeAlpha);
    d->shapeMask = nullptr;
    d->shapeAlpha = nullptr;
    d->scaleX = double(d->scaleWidth) / b->scaledWidth;
    d->scaleY = double(d->scaleHeight) / b->scaledHeight;
    if (d->scaleX != 1.0 || d->scaleY != 1.0) rc = update_display_scaling(L, d, b, &d->shapeMask, &d->shapeAlpha);
  } else {
    rc = scale_bgpic(b, w, h, smooth);
    if (rc) return rc;
    if (autoscaled) {
      d->scaleX = double(d->scaleWidth) / w;
      d->scaleY = double(d->scaleHeight) / h;
    }
    rc = load_display_background(d, b, 1);
  }
  if (rc) return rc;
  if (!d->doubleBuffer) {
    vxBitmap* shown = get_displayed_bgpic_image(d, b);
    if (autoscaled && shown == d->pictureBuffer)
      REDRAW(d, b, d->backBuffer, 0, 0, b->curWidth, b->curHeight, 0, REDRAW_FROMPICTURE);
  } else if (display_is_autoscaled(d)) {
    // The front buffer follows the scale size: the new one when the window
    // was resized, the old one when only the script's size changed.
    rc = resize_front_buffer(d, d->scaleWidth, d->scaleHeight);
    if (rc) return rc;
  }
  if (!no_window && d->openState != DISPSTATE_CLOSED) {
    if (opaque) {
      refresh_whole_display(d, 0);
    } else {
      int active = d->active;
      close_display_window(d);
      rc = open_display_window(d, active);
      if (rc) return rc;
    }
  }
  // A change of the shown size leaves the picture's coordinates as they were, so the cursor and
  // margins are kept. They are reset only when the picture size was set.
  if (size_change == 0 && (d->scaleAuto || d->scaleLayer)) return 0;
  set_text_state(d, b->scaledWidth - 1);
  return 0;
}

// Applies the attributes to a scratch copy, so a failure there returns with the display unchanged.
// The result is then compared with the previous record to choose between a new picture, a resize,
// a rescale, an in-place window update and a reopened window.
vxErrorCode set_display_attributes_core(vxVMState* L, const vxDisplayAttributes& attributes, vxDisplay* d,
                                        int no_refresh) {
  vxBGPic* b = d->bgpic;
  // The display's own picture may be freed on the way: what is needed of it
  // later is taken now.
  const bool old_transparent = b && (b->origMask || b->origAlpha);
  vxDisplay previous = *d;
  vxDisplay scratch = *d;
  // A null picture shows after the call whether the attributes supplied one. Width and height
  // start from the picture's size, not the window's, so the comparison below detects a change of
  // the picture even on a scaled display.
  scratch.bgpic = nullptr;
  if (b) {
    scratch.width = b->scaledWidth;
    scratch.height = b->scaledHeight;
  }
  vxErrorCode rc = apply_display_attributes(&scratch, attributes, 0);
  if (rc) return rc;
  bool scale_off = !(scratch.flags & (DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER)) && d->scaleWidth;
  // When scaling is turned off, the display first goes back to its picture's size, for example
  // from 1280x960 to 640x480. This changes the record, so both copies are taken again and the
  // attributes are applied a second time.
  if (scale_off && b) {
    resize_display_core(L, d, 0, 0, b->scaledWidth, b->scaledHeight, 0, d->smoothScale, 1);
    previous = *d;
    scratch = *d;
    scratch.bgpic = nullptr;
    scratch.width = b->scaledWidth;
    scratch.height = b->scaledHeight;
    rc = apply_display_attributes(&scratch, attributes, 0);
    if (rc) return rc;
  }
  bool has_scale = scratch.flags & (DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER);
  if (!has_scale) scratch.scaleWidth = scratch.scaleHeight = 0;
  if (has_scale && !scratch.scaleWidth) {
    scratch.scaleWidth = previous.scaleWidth;
    scratch.scaleHeight = previous.scaleHeight;
  }
  bool rescale =
      has_scale && scratch.scaleWidth &&
      (scratch.scaleWidth != previous.scaleWidth || scratch.scaleHeight != previous.scaleHeight || scale_off);
  vxBGPic* nb = scratch.bgpic ? scratch.bgpic : b;
  bool new_bgpic = scratch.bgpic && scratch.bgpic != b;
  int new_w = scratch.width, new_h = scratch.height;
  bool size_changed = !new_bgpic && b && (new_w != b->scaledWidth || new_h != b->scaledHeight);
  int req_x = scratch.x, req_y = scratch.y;
  // The scratch becomes the record; the window stays the record's own.
  scratch.bgpic = nb;
  // The scratch width and height hold the requested picture size. The window's real size is put
  // back so that later steps can tell whether the window must change.
  scratch.width = previous.width;
  scratch.height = previous.height;
  *d = scratch;
  if (d->flags & DISPF_SCALEMODE_LAYER) d->layersOn = 1;
  // Without a given x, an unchanged width keeps the old position and a new width centres the
  // window. A display at x 100 that stays 640 wide remains at 100, but is centred when it becomes
  // 800 wide. Height and y work the same way.
  if (req_x == VX_NO_POSITION) req_x = new_w == previous.width ? previous.x : POS_CENTER;
  if (req_y == VX_NO_POSITION) req_y = new_h == previous.height ? previous.y : POS_CENTER;
  d->x = req_x;
  d->y = req_y;

  if (new_bgpic) {
    // Output into the display ends before its picture is replaced. The sprite instances and clip
    // region that the new picture brings along are dropped, as are pending asynchronous draws.
    if (d->outputMode != OUTPUT_DISPLAY) end_output_selection(d, 0);
    free_sprite_instances(nb);
    nb->clipRegion = nullptr;
    free_all_async_draws();
    mask_free(d->shapeMask);
    alpha_free(d->shapeAlpha);
    d->shapeMask = nullptr;
    d->shapeAlpha = nullptr;
    d->width = nb->scaledWidth;
    d->height = nb->scaledHeight;
    rc = update_display_scaling(L, d, nb, &d->shapeMask, &d->shapeAlpha);
    if (rc) return rc;
    if (has_scale && d->scaleWidth) {
      d->width = d->scaleWidth;
      d->height = d->scaleHeight;
    }
    rc = load_display_background(d, nb, 1);
    if (rc) return rc;
    set_text_state(d, nb->scaledWidth - 1);
    // Keeps the current output on the picture now shown. Otherwise current_bgpic could still point
    // to the old picture, which may be freed just below.
    if (current_display == d) current_bgpic = nb;
    if (d->ownsBGPic && b && b != nb) {
      // The display's own picture is let go once another one is shown.
      d->ownsBGPic = 0;
      free_bgpic({b->id, b->handle}, 0);
    }
    collect_detached_bgpics();
  } else if (size_changed) {
    // A coordinate that has not changed is replaced by POS_CENTER, so the resized window is
    // centred on that axis, while a newly requested one is kept. The last argument holds back
    // window work, which is done once at the end.
    rc = resize_display_core(L, d, previous.x == d->x ? POS_CENTER : d->x, previous.y == d->y ? POS_CENTER : d->y,
                             new_w, new_h, 1, d->smoothScale, 1);
    if (rc) return rc;
  }
  if (rescale) {
    rc = resize_display_core(L, d, KEEPPOSITION, KEEPPOSITION, d->scaleWidth, d->scaleHeight, 0, d->smoothScale, 1);
    if (rc) return rc;
  }
  if (has_scale && d->scaleWidth) {
    d->width = d->scaleWidth;
    d->height = d->scaleHeight;
  }
  // A closed display needs only its record updated, and the values take effect when it is opened.
  if (previous.openState == DISPSTATE_CLOSED) return 0;
  const int kWindowBits =
      DISPF_NOCLOSE | DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOHIDE | DISPF_USEQUARTZ | DISPF_BORDERLESS;
  bool borderless_changed = (previous.flags ^ d->flags) & DISPF_BORDERLESS;
  // The position refers to the outer corner of the frame. With a left border of 8 and a top border
  // of 30, a window at (100, 100) has its content at (108, 130), so it moves there when the frame
  // goes. When a frame is added, its sizes must be read before they are subtracted.
  if (borderless_changed && d->x == previous.x && d->y == previous.y) {
    // The content stays where it was when the frame comes or goes.
    if (d->flags & DISPF_BORDERLESS) {
      d->x += previous.borderLeft;
      d->y += previous.borderTop;
    } else {
      os_get_border_sizes(d);
      d->x -= d->borderLeft;
      d->y -= d->borderTop;
    }
  }
  // The window can be kept only if no flag in kWindowBits changed. If the old or the new picture
  // has a mask or alpha channel, the picture and window size must also be the same; otherwise the
  // window is closed and opened again.
  bool in_place = !((previous.flags ^ d->flags) & kWindowBits) &&
                  ((!nb->origMask && !nb->origAlpha && !old_transparent) ||
                   (nb == b && previous.width == d->width && previous.height == d->height));
  if (in_place) {
    if (previous.dragRegionsGiven && !d->dragRegionsGiven) d->dragRegionCount = 0;
    if (previous.sizeRegionsGiven && !d->sizeRegionsGiven) d->sizeRegionCount = 0;
    resolve_display_position(d);
    if (previous.width != d->width || previous.height != d->height) os_resize_window(d);
    else if (previous.x != d->x || previous.y != d->y) os_move_window(d);
    make_display_regions(d);
    os_update_window_regions(d);
    if (std::strcmp(previous.title, d->title) != 0) os_set_window_title(d);
    if (!no_refresh) refresh_whole_display(d, 0);
    return 0;
  }
  int active = d->active;
  close_display_window(d);
  return open_display_window(d, active);
}

// Settles the mode and backdrop, switches the screen, realizes the pending objects, prepares the
// display backgrounds and only then opens the windows. Display 1 must exist, since its title,
// flags and size are used along the way.
vxErrorCode open_startup_displays(vxStartupScreen* applet) {
  vxVMState* L = g_display_vm;
  vxDisplay* d1 = nullptr;
  if (find_display({1, nullptr}, &d1) != 0) {
    set_error_number(1);
    return ERR_DISPLAY_NOT_FOUND;
  }
  int mode = applet->displayMode == 0 ? 1 : applet->displayMode;
  if (mode == 5) mode = 1;  // an own screen is a window here
  if (applet->hideTitleBar == -1) applet->hideTitleBar = 0;
  vxBackfill backfill = applet->backfill;
  if (applet->desktop) {
    if (d1->flags & (DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER)) return ERR_AUTOSCALE_WITH_DESKTOP;
    backfill.kind = 0;
    mode = 1;
    d1->flags = DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE;
  } else {
    if (mode == 3) {
      int choice = os_system_request(d1->title, "Please select desired display mode!", "Full screen|Windowed", 0);
      mode = choice == 1 ? 2 : 1;
    }
    // Modes 2 and 4 switch the screen. Mode 6 gets the same plain backdrop and frameless window
    // but goes on as mode 1, so the screen mode stays as it is and later mode changes may use the
    // applet's backfill.
    if (mode == 2 || mode == 4 || mode == 6) {
      backfill = vxBackfill{};
      backfill.kind = 1;
      applet->hideTitleBar = 1;
      d1->flags |= DISPF_BORDERLESS | DISPF_FIXED;
      if (mode != 6) g_startup_backfill_forced = 1;
      else mode = 1;
    }
  }
  g_applet_backfill = applet->backfill;
  g_applet_has_backfill = applet->backfill.kind != 0;
  int sw = 0, sh = 0, depth = 32;
  const int asked_mode = applet->displayMode == 0 ? 1 : applet->displayMode;
  os_prepare_startup_screen(asked_mode, applet->backfill.kind, applet->hideTitleBar);
  // The test uses the requested mode because mode 6 has already become 1 here and still needs its
  // geometry. The call also replaces a depth of -1 before the next line reads it.
  if (asked_mode != 1) {
    get_fullscreen_geometry(applet, d1, &sw, &sh);
    depth = applet->screenDepth;
  }
  vxErrorCode rc = 0;
  if (mode != 1) {
    void* token = nullptr;
    os_fade_out(&token, 1);
    rc = os_switch_display_mode(sw, sh, depth);
    // The fade-in comes before the error check, so the screen is not left dark when the switch
    // fails.
    os_fade_in(token, 1);
    if (rc) return rc;
    fullscreen_active = 1;
  }
  int quiet = 0;
  get_setting(L, SETTING_QUIET, &quiet);
  if (!quiet) os_printf("Preparing display... ");
  // Pending objects are realized before the backdrop is built, because kinds 3 and 4 may copy one
  // of the brushes. The chain stops at the first error.
  rc = realize_pending_bgpics();
  if (!rc) rc = realize_pending_brushes();
  if (!rc) rc = realize_pending_sprites();
  if (!rc) rc = realize_pending_anims();
  if (rc) return rc;
  if (backfill.kind) {
    rc = create_backfill(L, &backfill, applet->hideTitleBar);
    if (rc) return rc;
  }
  if (!quiet) os_printf("done\nAnd Action!\n");
  os_run_phase_hook(0);
  set_setting(L, SETTING_QUIET, 1);
  if (applet->desktop) {
    // The desktop is grabbed before the loop below opens the script's windows, so they do not
    // appear in it. It is then copied into display 1's picture before that picture is loaded as
    // the background.
    g_desktop_bitmap = os_grab_desktop(0, 0, screen_width(), screen_height(), 0);
    if (!g_desktop_bitmap) return ERR_OUT_OF_MEMORY;
    if (d1->bgpic && d1->bgpic->origBitmap)
      BLTBITMAP(g_desktop_bitmap, 0, 0, d1->bgpic->origBitmap, 0, 0, d1->width, d1->height);
  }
  // Backgrounds are prepared for hidden displays too, since they may be shown later. Scaling is
  // applied with no_window set because the windows open only in the next loop.
  for (vxDisplay* d = display_list; d; d = d->next) {
    if (!d->bgpic) continue;
    rc = load_display_background(d, d->bgpic, 1);
    if (rc) return rc;
    if ((d->scaleAuto || d->scaleLayer) && d->scaleWidth && d->scaleHeight) {
      rc = resize_display_core(L, d, KEEPPOSITION, KEEPPOSITION, d->scaleWidth, d->scaleHeight, 0, d->smoothScale, 1);
      if (rc) return rc;
    }
  }
  if (applet->desktop) os_set_ui_mode(2);
  else if (backfill.kind) os_set_ui_mode(applet->hideTitleBar ? 2 : 1);
  vxDisplay* first_active = nullptr;
  // Hidden displays are skipped. The first active display in list order becomes the current one
  // and is activated after all windows are open, so a later window does not keep the focus. If
  // there is none, display 1 is selected without being activated.
  for (vxDisplay* d = display_list; d; d = d->next) {
    if (d->flags & DISPF_HIDDEN) continue;
    rc = open_display_window(d, (d->flags & DISPF_ACTIVE) ? 1 : 0);
    if (rc) return rc;
    if (!first_active && (d->flags & DISPF_ACTIVE)) first_active = d;
  }
  vxDisplay* current = first_active ? first_active : d1;
  select_display(current);
  if (first_active) os_activate_window(first_active);
  current_bgpic = current->bgpic;
  return 0;
}

void set_startup_screen(const vxStartupScreen& screen) { g_startup_screen = screen; }
// Returns a reference to the stored record, so a later set_startup_screen also changes what
// holders of the reference see.
const vxStartupScreen& startup_screen() { return g_startup_screen; }
