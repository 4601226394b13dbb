// Drawing into windows: the display's picture buffers stay ours; the window's
// software surface receives copies of the changed rectangles (scaled ones by
// nearest neighbour), and the window is updated from the rectangles drawn at
// each refresh and each full pump. Refreshes are paced to the frame-rate
// limit, or the screen's refresh rate when none is set.
#include <SDL.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "gfx/bitmap.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/window.h"

// Reads the monotonic clock in microseconds, so that a change of the wall clock cannot stretch or
// cut the waits that os_refresh_display works out from it.
uint64_t window_clock_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

namespace {

// Accepts null, so the drawing calls need no separate check of the display.
bool shown(const vxOSDisplay* d) { return d && d->openState == DISPSTATE_OPEN; }

// A surface over the bitmap's own pixels (no copy); the caller frees it.
SDL_Surface* wrap_bitmap(vxBitmap* bitmap) {
  // The surface points at the bitmap's memory, so the bitmap must outlive it. The format has no
  // alpha: the top byte of each pixel is ignored.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(bitmap->pixels, bitmap->width, bitmap->height, 32,
                                                      bitmap->bytes_per_row, SDL_PIXELFORMAT_RGB888);
  if (s) SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
  return s;
}

// Expects a value already mapped to the surface's format. Points outside are dropped here, which
// lets callers pass unchecked coordinates; depths other than 16 and 32 bits draw nothing.
void put_pixel(SDL_Surface* s, int x, int y, Uint32 value) {
  if (x < 0 || y < 0 || x >= s->w || y >= s->h) return;
  auto* row = static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch;
  switch (s->format->BytesPerPixel) {
    case 4: reinterpret_cast<Uint32*>(row)[x] = value; break;
    case 2: reinterpret_cast<Uint16*>(row)[x] = Uint16(value); break;
    default: break;
  }
}

}  // namespace

// The surface belongs to SDL and must not be freed. It is asked for at each drawing call and not
// kept, because SDL invalidates it when the window is resized.
SDL_Surface* window_surface(vxOSDisplay* display) {
  if (!display || !display->window || !display->window->window) return nullptr;
  return SDL_GetWindowSurface(display->window->window);
}

// Collects rectangles until the array is full; the next one turns the whole window dirty, and
// further calls then return at once until window_flush resets both marks.
void window_mark_dirty(vxOSWindow* w, int x, int y, int width, int height) {
  if (w->dirtyAll || width <= 0 || height <= 0) return;
  if (w->dirtyCount == VX_WINDOW_DIRTY_RECTS) {
    w->dirtyAll = 1;
    return;
  }
  w->dirty[w->dirtyCount++] = SDL_Rect{x, y, width, height};
}

void window_flush(vxOSWindow* w) {
  if (!w || !w->window || (!w->dirtyAll && w->dirtyCount == 0)) return;
  if (w->dirtyAll) {
    SDL_UpdateWindowSurface(w->window);
  } else {
    // Rectangles are stored unclipped and cut to the window here. In a 640 by 480 window, {600,
    // 470, 100, 50} becomes {600, 470, 40, 10}. One wholly outside leaves n as it is, so its slot
    // is reused.
    SDL_Rect whole{0, 0, 0, 0};
    SDL_GetWindowSize(w->window, &whole.w, &whole.h);
    SDL_Rect rects[VX_WINDOW_DIRTY_RECTS];
    int n = 0;
    for (int i = 0; i < w->dirtyCount; ++i)
      if (SDL_IntersectRect(&w->dirty[i], &whole, &rects[n])) ++n;
    if (n) SDL_UpdateWindowSurfaceRects(w->window, rects, n);
  }
  w->dirtyAll = 0;
  w->dirtyCount = 0;
}

void flush_all_windows() {
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d)) window_flush(d->window);
}

void os_blit_to_window(vxBitmap* bitmap, int sx, int sy, vxOSDisplay* display, int dx, int dy, int width, int height,
                       int target_width, int target_height, int flags) {
  // Flag bit 0x10 lets the copy through for a display that is not open; it still needs a window
  // with a surface.
  if (!bitmap || !display || (!shown(display) && !(flags & 0x10))) return;
  SDL_Surface* dst = window_surface(display);
  if (!dst) return;
  SDL_Surface* src = wrap_bitmap(bitmap);
  if (!src) return;
  SDL_Rect from{sx, sy, width, height};
  // Both target sizes must be nonzero to scale; otherwise the copy is one to one at dx, dy.
  if (target_width != 0 && target_height != 0) {
    // A scaled picture always fills the window from its top left.
    SDL_Rect to{0, 0, target_width, target_height};
    SDL_BlitScaled(src, &from, dst, &to);
    window_mark_dirty(display->window, 0, 0, target_width, target_height);
  } else {
    SDL_Rect to{dx, dy, width, height};
    SDL_BlitSurface(src, &from, dst, &to);
    // SDL_BlitSurface has written the clipped rectangle back into "to". With dx -10 and width 100,
    // from a source wide enough, x is now 0 and w 90; a copy clipped away entirely has no size and
    // is not marked.
    window_mark_dirty(display->window, to.x, to.y, to.w, to.h);
  }
  // Frees only the wrapper; the pixels stay with the bitmap.
  SDL_FreeSurface(src);
}

void os_fill_rect(vxOSDisplay* display, int x, int y, int width, int height, int colour) {
  if (!shown(display)) return;
  SDL_Surface* dst = window_surface(display);
  if (!dst) return;
  SDL_Rect r{x, y, width, height};
  // The colour is 0xRRGGBB: 0xFF8000 gives 255, 128, 0. SDL clips the fill to the surface.
  SDL_FillRect(dst, &r, SDL_MapRGB(dst->format, Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour)));
  window_mark_dirty(display->window, x, y, width, height);
}

void os_plot_pixel(vxOSDisplay* display, int x, int y, int colour) {
  if (!shown(display)) return;
  SDL_Surface* dst = window_surface(display);
  if (!dst) return;
  put_pixel(dst, x, y, SDL_MapRGB(dst->format, Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour)));
  window_mark_dirty(display->window, x, y, 1, 1);
}

void os_draw_line(vxOSDisplay* display, int x1, int y1, int x2, int y2, int colour) {
  if (!shown(display)) return;
  SDL_Surface* dst = window_surface(display);
  if (!dst) return;
  Uint32 value = SDL_MapRGB(dst->format, Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour));
  int left = x1 < x2 ? x1 : x2, top = y1 < y2 ? y1 : y2;
  // Computed in 64 bits, since the distance between two int coordinates can exceed an int; the
  // spans are capped at INT32_MAX when marked.
  int64_t span_w = std::llabs(int64_t(x2) - x1) + 1, span_h = std::llabs(int64_t(y2) - y1) + 1;
  // A line far beyond the window is cut to it first, so that no script
  // coordinate can make the loop run for long.
  SDL_Rect bounds{0, 0, dst->w, dst->h};
  int cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
  if (!SDL_IntersectRectAndLine(&bounds, &cx1, &cy1, &cx2, &cy2)) return;
  // Bresenham with both ends drawn.
  int64_t dx = std::llabs(int64_t(cx2) - cx1), dy = -std::llabs(int64_t(cy2) - cy1);
  int stepx = cx1 < cx2 ? 1 : -1, stepy = cy1 < cy2 ? 1 : -1;
  // dy is negative, so err weighs both axes at once. From (0,0) to (4,2) dx is 4, dy -2 and err
  // starts at 2; the points drawn are (0,0), (1,1), (2,1), (3,2), (4,2).
  int64_t err = dx + dy;
  int x = cx1, y = cy1;
  for (;;) {
    put_pixel(dst, x, y, value);
    if (x == cx2 && y == cy2) break;
    // Taken once per step, so that the second test does not see the change the first one made to
    // err.
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += stepx;
    }
    if (e2 <= dx) {
      err += dx;
      y += stepy;
    }
  }
  window_mark_dirty(display->window, left, top, int(span_w > INT32_MAX ? INT32_MAX : span_w),
                    int(span_h > INT32_MAX ? INT32_MAX : span_h));
}

// Puts the window's alpha map into the top byte of the buffer's pixels. The map is indexed by
// buffer position, not source position. Without a source the buffer keeps its own colours and only
// its opacity changes.
void os_merge_alpha(vxOSDisplay* display, vxBitmap* source, int sx, int sy, vxBitmap* buffer, int dx, int dy, int width,
                    int height) {
  if (!display || !display->window || !buffer) return;
  vxAlphaChannel* map = display->window->alphaMap;
  if (!map) return;
  for (int i = 0; i < height; ++i) {
    int ty = dy + i, fy = sy + i;
    // Rows and columns out of range are skipped one by one, so the remaining pixels keep their
    // alignment with source and map.
    if (ty < 0 || ty >= buffer->height || ty >= map->height) continue;
    if (source && (fy < 0 || fy >= source->height)) continue;
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(buffer->pixels) + size_t(ty) * buffer->bytes_per_row);
    const uint32_t* in = source ? reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(source->pixels) +
                                                                    size_t(fy) * source->bytes_per_row)
                                : out;
    const uint8_t* alpha = map->data + size_t(ty) * map->bytes_per_row;
    for (int j = 0; j < width; ++j) {
      int tx = dx + j, fx = source ? sx + j : tx;
      if (tx < 0 || tx >= buffer->width || tx >= map->width || fx < 0 || (source && fx >= source->width)) continue;
      // The source's own top byte is not an opacity: only its colour is kept.
      out[tx] = (in[fx] & 0xFFFFFFu) | (uint32_t(alpha[tx]) << 24);
    }
  }
}

// Turns the window's alpha map into its outline; without a map the shape stays as it was. The
// display itself must not be null.
void os_shape_window(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (!w || !w->window || !w->alphaMap) return;
  vxAlphaChannel* a = w->alphaMap;
  SDL_Surface* shape = SDL_CreateRGBSurfaceWithFormat(0, a->width, a->height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!shape) return;
  for (int y = 0; y < a->height; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<uint8_t*>(shape->pixels) + size_t(y) * shape->pitch);
    for (int x = 0; x < a->width; ++x) row[x] = Uint32(a->data[size_t(y) * a->bytes_per_row + x]) << 24;
  }
  // The window system takes shapes only as on or off: half opaque counts as on.
  SDL_WindowShapeMode mode;
  mode.mode = ShapeModeBinarizeAlpha;
  // An alpha of 128 is inside the shape, 127 outside.
  mode.parameters.binarizationCutoff = 128;
  SDL_SetWindowShape(w->window, shape, &mode);
  SDL_FreeSurface(shape);
}

// Shows the drawing first and waits afterwards, so the wait never delays the picture it belongs
// to. Each window is paced by its own last refresh.
void os_refresh_display(int, vxOSDisplay* display) {
  if (!display || !display->window) return;
  vxOSWindow* w = display->window;
  window_flush(w);
  uint64_t now = window_clock_us();
  // The second test keeps the unsigned subtraction below from wrapping.
  if (g_pacing_rate > 0 && now >= w->lastRefreshUs) {
    uint64_t frame = 1000000u / unsigned(g_pacing_rate);
    uint64_t elapsed = now - w->lastRefreshUs;
    if (elapsed < frame) {
      // At a rate of 60 a frame is 16666 us; 10000 us after the last refresh, 6666 us are left to
      // sleep.
      uint64_t rest = frame - elapsed;
      struct timespec ts = {time_t(rest / 1000000u), long(rest % 1000000u) * 1000L};
      // A signal ends nanosleep early with the time left in ts, so the loop sleeps just the
      // remainder.
      while (nanosleep(&ts, &ts) != 0) {
      }
      now = window_clock_us();
    }
  }
  // Taken after the sleep. A late refresh starts a new interval from its own time, so lost frames
  // are not made up by a burst.
  w->lastRefreshUs = now;
}
