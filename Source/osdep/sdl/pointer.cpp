// The mouse pointer: per display a cursor and a hidden state, which take
// effect for the window that has the focus (SDL's cursor is one for the whole
// program); the built-in busy pointer and the blank pointer.
#include <SDL.h>

#include <cmath>
#include <vector>

#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/window.h"

struct vxCursor {
  SDL_Cursor* cursor;
};

namespace {

vxCursor g_arrow{nullptr};
vxCursor* g_builtin = nullptr;
vxCursor* g_blank = nullptr;

// The headless drivers have no mouse pointer to draw cursors on.
bool cursors_shown() {
  if (!os_video_available()) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && SDL_strcmp(driver, "offscreen") != 0 && SDL_strcmp(driver, "dummy") != 0;
}

bool has_focus(vxOSDisplay* d) {
  return d && d->window && d->window->window && SDL_GetKeyboardFocus() == d->window->window;
}

SDL_Cursor* cursor_from_argb(const uint32_t* argb, int width, int height, int hot_x, int hot_y) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return nullptr;
  for (int y = 0; y < height; ++y)
    SDL_memcpy(static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch, argb + size_t(y) * width, size_t(width) * 4);
  SDL_Cursor* c = SDL_CreateColorCursor(s, hot_x, hot_y);
  SDL_FreeSurface(s);
  return c;
}

vxCursor* new_cursor(SDL_Cursor* c) {
  if (!c) return nullptr;
  auto* r = static_cast<vxCursor*>(SDL_malloc(sizeof(vxCursor)));
  if (!r) {
    SDL_FreeCursor(c);
    return nullptr;
  }
  r->cursor = c;
  return r;
}

void make_current(vxCursor* c) {
  if (!os_video_available()) return;
  SDL_SetCursor(c && c->cursor ? c->cursor : SDL_GetDefaultCursor());
}

}  // namespace

vxCursor* os_arrow_cursor() { return &g_arrow; }

void os_create_standard_cursors() {
  // The busy pointer: a ring of 46 x 46 with its hot spot in the middle.
  constexpr int size = 46;
  std::vector<uint32_t> ring(size * size, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double r = std::hypot(x - 22.5, y - 22.5);
      if (r >= 14 && r <= 21) ring[size_t(y) * size + x] = r <= 15.5 || r >= 19.5 ? 0xFF000000u : 0xFFFFFFFFu;
    }
  g_builtin = new_cursor(cursor_from_argb(ring.data(), size, size, 23, 23));
  uint32_t none = 0;
  g_blank = new_cursor(cursor_from_argb(&none, 1, 1, 0, 0));
}

void os_free_standard_cursors() {
  os_free_pointer(g_builtin);
  os_free_pointer(g_blank);
  g_builtin = g_blank = nullptr;
}

void apply_display_cursor(vxOSDisplay* d) {
  if (!d || !d->window) return;
  if (d->window->pointerHidden) {
    if (g_blank) make_current(g_blank);
    else SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  SDL_ShowCursor(SDL_ENABLE);
  make_current(d->window->cursor);
}

void os_show_pointer(vxOSDisplay* d) {
  if (!d || !d->window) return;
  d->window->pointerHidden = 0;
  if (has_focus(d)) apply_display_cursor(d);
}

void os_hide_pointer(vxOSDisplay* d) {
  if (!d || !d->window) return;
  d->window->pointerHidden = 1;
  if (has_focus(d)) apply_display_cursor(d);
}

void os_set_pointer(vxOSDisplay* d, vxCursor* cursor, int kind) {
  if (!d || !d->window) return;
  d->window->cursor = kind == 0 ? &g_arrow : kind == 1 ? (g_builtin ? g_builtin : &g_arrow) : cursor;
  d->window->pointerHidden = 0;
  if (has_focus(d)) apply_display_cursor(d);
}

vxCursor* os_create_pointer(const uint32_t* argb, int hot_x, int hot_y, int* width, int* height) {
  if (!argb || !width || !height || *width <= 0 || *height <= 0) return nullptr;
  if (!cursors_shown()) {
    // Without a screen there is no pointer to show, but the applet's
    // pointer is still a valid one: a cursor without an image.
    auto* r = static_cast<vxCursor*>(SDL_malloc(sizeof(vxCursor)));
    if (r) r->cursor = nullptr;
    return r;
  }
  return new_cursor(cursor_from_argb(argb, *width, *height, hot_x, hot_y));
}

void os_free_pointer(vxCursor* cursor) {
  if (!cursor || cursor == &g_arrow) return;
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d))
    if (d->window && d->window->cursor == cursor) d->window->cursor = &g_arrow;
  if (cursor->cursor) SDL_FreeCursor(cursor->cursor);
  SDL_free(cursor);
}

void os_move_pointer(vxOSDisplay* d, int x, int y) {
  if (!d || !d->window || !d->window->window) return;
  SDL_WarpMouseInWindow(d->window->window, x, y);
}

void os_reset_pointer() {
  if (!os_is_initialised() || !os_video_available()) return;
  SDL_ShowCursor(SDL_ENABLE);
  SDL_SetCursor(SDL_GetDefaultCursor());
}
