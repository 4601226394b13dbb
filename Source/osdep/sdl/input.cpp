// Display window input: mouse buttons, wheel, keys, window changes, drops and
// the quit request become entries of the OS event queue and the display's
// button and key states; close requests, resizes, mode switches and the abort
// keys only raise flags that the pump acts on.
#include <SDL.h>

#include <cstring>
#include <string>

#include "core/mem.h"
#include "libs/event_queue.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/text.h"
#include "osdep/sdl/window.h"

namespace {

// The keypad's Enter key has no key of its own: it arrives as the
// character it types, 3.
constexpr int kKeypadEnter = 3;

// Keys that have a name rather than a character; 0 for the others.
int named_key(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_BACKSPACE: return VXKEY_BACKSPACE;
    case SDLK_TAB: return VXKEY_TAB;
    case SDLK_RETURN: return VXKEY_RETURN;
    case SDLK_KP_ENTER: return kKeypadEnter;
    case SDLK_ESCAPE: return VXKEY_ESC;
    case SDLK_SPACE: return VXKEY_SPACE;
    case SDLK_DELETE: return VXKEY_DEL;
    case SDLK_UP: return VXKEY_UP;
    case SDLK_DOWN: return VXKEY_DOWN;
    case SDLK_RIGHT: return VXKEY_RIGHT;
    case SDLK_LEFT: return VXKEY_LEFT;
    case SDLK_HELP:
    case SDLK_INSERT: return VXKEY_HELP;
    case SDLK_HOME: return VXKEY_HOME;
    case SDLK_END: return VXKEY_END;
    case SDLK_PAGEUP: return VXKEY_PAGEUP;
    case SDLK_PAGEDOWN: return VXKEY_PAGEDOWN;
    case SDLK_F11: return VXKEY_F11;
    case SDLK_F12: return VXKEY_F12;
    default: break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F10) return VXKEY_F1 + int(sym - SDLK_F1);
  if (sym >= SDLK_F13 && sym <= SDLK_F16) return VXKEY_F13 + int(sym - SDLK_F13);
  return 0;
}

bool modifier_key(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
    case SDLK_MODE:
    case SDLK_APPLICATION: return true;
    default: return false;
  }
}

// The first character of a UTF-8 text as Latin-1, or -1 when it lies beyond.
int first_latin1(const char* utf8) {
  auto* p = reinterpret_cast<const unsigned char*>(utf8);
  if (p[0] < 0x80) return p[0] ? p[0] : -1;
  if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
    int code = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    return code <= 0xFF ? code : -1;
  }
  return -1;
}

// Without a typed text (a key the input method did not turn into one), the
// key's own symbol serves, with Shift and Caps Lock applied to letters.
int key_from_symbol(const SDL_Keysym& k) {
  if (k.sym < 32 || k.sym > 255) return -1;
  int c = int(k.sym);
  if (c >= 'a' && c <= 'z') {
    bool upper = ((k.mod & KMOD_SHIFT) != 0) != ((k.mod & KMOD_CAPS) != 0);
    if (upper) c -= 32;
  }
  return c;
}

void set_key_state(vxOSDisplay* d, int key, int down) {
  if (key >= 0 && key < VX_KEY_STATES) d->keyStates[key] = uint8_t(down);
}

void post_key(vxOSDisplay* d, int key, int down) {
  if (key < 0 || key >= VX_KEY_STATES) return;
  set_key_state(d, key, down);
  os_event_post(d, OSEV_KEY, down, 0, key, nullptr);
  if (key == VXKEY_ESC) d->window->escape = 1;
}

void handle_key(vxOSDisplay* d, const SDL_KeyboardEvent& e) {
  vxOSWindow* w = d->window;
  const SDL_Keysym& k = e.keysym;
  int down = e.type == SDL_KEYDOWN ? 1 : 0;
  if (k.mod & KMOD_CTRL) {
    if (k.sym == SDLK_c) w->ctrlC = 1;
    // Nothing typed with Control held is posted; a text it produced is dropped.
    if (down) {
      SDL_Event next;
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    }
    return;
  }
  if (modifier_key(k.sym)) return;
  // Command+Return (or Alt+Return, the Linux habit) on release asks for the
  // other screen mode, for a single display that allows it.
  if (!down && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && (k.mod & (KMOD_GUI | KMOD_ALT)) &&
      os_display_is_single(d) && !(d->flags & DISPF_NOMODESWITCH) && !d->requesterOpen) {
    w->pendingMode = os_fullscreen_active() ? 0 : 1;
    os_event_post(d, OSEV_MODESWITCHED, 0, 0, 0, nullptr);
  }
  int key = named_key(k.sym);
  SDL_Scancode sc = k.scancode < SDL_NUM_SCANCODES ? k.scancode : SDL_SCANCODE_UNKNOWN;
  if (!key) {
    if (down) {
      // The character typed with the key follows it as text input.
      SDL_Event next;
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        key = first_latin1(next.text.text);
        if (key < 0) {
          w->typed[sc] = 0;
          return;  // outside Latin-1: dropped
        }
      } else if (!e.repeat || !w->typed[sc]) {
        key = key_from_symbol(k);
      } else {
        key = w->typed[sc];
      }
      if (key < 0) return;
      w->typed[sc] = uint16_t(key);
    } else {
      key = w->typed[sc] ? w->typed[sc] : key_from_symbol(k);
      w->typed[sc] = 0;
      if (key < 0) return;
    }
  }
  post_key(d, key, down);
}

// A text that came without a key (an input method's composition) is typed
// as key presses of its Latin-1 characters.
void handle_text(vxOSDisplay* d, const char* text) {
  // Characters beyond Latin-1 are dropped.
  std::string latin = utf8_to_latin1(text, 0);
  for (size_t i = 0; i < latin.size(); ++i) {
    int c = static_cast<unsigned char>(latin[i]);
    post_key(d, c, 1);
    post_key(d, c, 0);
  }
}

bool in_region(const vxDisplayRegion* r, int count, int x, int y) {
  for (int i = 0; i < count; ++i)
    if (x >= r[i].x && x < r[i].x + r[i].width && y >= r[i].y && y < r[i].y + r[i].height) return true;
  return false;
}

void handle_button(vxOSDisplay* d, const SDL_MouseButtonEvent& e) {
  int down = e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
  if (down && d->private1) return;  // the backdrop swallows clicks
  int x = e.x, y = e.y;
  if (down && (d->flags & DISPF_BORDERLESS)) {
    // The drag and size regions belong to the window system (hit test).
    if (!(d->flags & DISPF_FIXED) && in_region(d->dragRegions, d->dragRegionCount, x, y)) return;
    if ((d->flags & DISPF_SIZEABLE) && in_region(d->sizeRegions, d->sizeRegionCount, x, y)) return;
  }
  // SDL numbers the right button 3 and the middle one 2.
  switch (e.button) {
    case SDL_BUTTON_LEFT:
      d->leftButton = down;
      os_event_post(d, OSEV_LEFTBUTTON, x, y, down, nullptr);
      break;
    case SDL_BUTTON_RIGHT:
      d->rightButton = down;
      os_event_post(d, OSEV_RIGHTBUTTON, x, y, down, nullptr);
      break;
    case SDL_BUTTON_MIDDLE:
      d->middleButton = down;
      os_event_post(d, OSEV_MIDDLEBUTTON, x, y, down, nullptr);
      break;
    default: break;
  }
}

int g_focused_windows = 0;
uint64_t g_clipboard_hash = 0;
int g_clipboard_seen = 0;

uint64_t clipboard_hash() {
  char* text = SDL_GetClipboardText();
  uint64_t h = 1469598103934665603ull;
  for (const char* p = text; p && *p; ++p) h = (h ^ uint8_t(*p)) * 1099511628211ull;
  SDL_free(text);
  return h;
}

void post_clipboard_events() {
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d))
    if (os_display_handles(d, OSEV_CLIPBOARD)) os_event_post(d, OSEV_CLIPBOARD, 0, 0, 0, nullptr);
}

// Coming back to the program after the clipboard changed elsewhere.
void check_clipboard_on_activation() {
  bool wanted = false;
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d))
    if (os_display_handles(d, OSEV_CLIPBOARD)) wanted = true;
  if (!wanted) return;
  uint64_t h = clipboard_hash();
  if (g_clipboard_seen && h != g_clipboard_hash) post_clipboard_events();
  g_clipboard_hash = h;
  g_clipboard_seen = 1;
}

void handle_window(vxOSDisplay* d, const SDL_WindowEvent& e) {
  vxOSWindow* w = d->window;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      // A window without a close box cannot be closed by the user.
      if (d->flags & DISPF_NOCLOSE) break;
      os_event_post(d, OSEV_CLOSE, 0, 0, 0, nullptr);
      w->closeRequested = 1;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (g_focused_windows == 0) check_clipboard_on_activation();
      g_focused_windows = 1;
      os_event_post(d, OSEV_ACTIVATED, 0, 0, 0, nullptr);
      d->active = 1;
      apply_display_cursor(d);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      g_focused_windows = 0;
      os_event_post(d, OSEV_DEACTIVATED, 0, 0, 0, nullptr);
      d->active = 0;
      std::memset(d->keyStates, 0, sizeof d->keyStates);
      break;
    case SDL_WINDOWEVENT_ENTER: apply_display_cursor(d); break;
    case SDL_WINDOWEVENT_MINIMIZED:
      if ((d->flags & DISPF_NOHIDE) && !w->minimizeRequested) {
        // A window that the user may not hide comes straight back.
        SDL_RestoreWindow(w->window);
        break;
      }
      w->minimizeRequested = 0;
      os_event_post(d, OSEV_HIDDEN, 0, 0, 0, nullptr);
      d->openState = DISPSTATE_MINIMIZED;
      break;
    case SDL_WINDOWEVENT_RESTORED:
      if (d->openState == DISPSTATE_MINIMIZED) {
        os_event_post(d, OSEV_SHOWN, 0, 0, 0, nullptr);
        d->openState = DISPSTATE_OPEN;
      }
      break;
    case SDL_WINDOWEVENT_MOVED:
      w->moveSeen = 1;
      w->moveStampMs = os_monotonic_ms();
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      w->sizeSeen = 1;
      w->sizeStampMs = os_monotonic_ms();
      break;
    case SDL_WINDOWEVENT_EXPOSED: os_display_repaint(d); break;
    default: break;
  }
}

// Files dropped on one window arrive one by one between a begin and a
// complete event; they become one event with the list of paths.
vxOSDisplay* g_drop_display = nullptr;
std::string g_drop_list;

void post_drop() {
  vxOSDisplay* d = g_drop_display;
  g_drop_display = nullptr;
  if (!d || g_drop_list.empty() || !os_display_handles(d, OSEV_DROP)) {
    g_drop_list.clear();
    return;
  }
  auto* list = static_cast<char*>(mem_alloc(g_drop_list.size() + 1, 1));
  if (!list) {
    g_drop_list.clear();
    return;
  }
  std::memcpy(list, g_drop_list.data(), g_drop_list.size());
  g_drop_list.clear();
  int gx = 0, gy = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  if (d->window && d->window->window) SDL_GetWindowPosition(d->window->window, &wx, &wy);
  os_event_post(d, OSEV_DROP, gx - wx, gy - wy, 0, list);
}

void add_drop(vxOSDisplay* d, const char* file) {
  if (g_drop_display && g_drop_display != d) post_drop();
  g_drop_display = d;
  // Paths that Latin-1 can hold are handed over in it, as every other path
  // the scripts see; others keep their own bytes.
  std::string path = file;
  std::string latin = utf8_to_latin1(file, '\x01');
  if (latin.find('\x01') == std::string::npos) path = latin;
  if (path.empty()) return;
  g_drop_list.append(path);
  g_drop_list.push_back('\0');
}

}  // namespace

void post_clipboard_changed() {
  post_clipboard_events();
  // The change is the player's own: coming back to it later is no change.
  if (g_clipboard_seen) g_clipboard_hash = clipboard_hash();
}

int os_get_qualifiers() {
  SDL_Keymod m = SDL_GetModState();
  unsigned q = 0x80000000u;
  if (m & KMOD_CTRL) q |= 0x80400000u;
  if (m & KMOD_ALT) q |= 0x80040000u;
  if (m & KMOD_SHIFT) q |= 0x80010000u;
  if (m & KMOD_GUI) q |= 0x80100000u;
  return int(q);
}

void dispatch_platform_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // The quit request goes to every display; the pump ends the run unless
      // each has a close handler.
      for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d)) {
        os_event_post(d, OSEV_CLOSE, 0, 0, 0, nullptr);
        if (d->window) d->window->closeRequested = 1;
      }
      break;
    case SDL_WINDOWEVENT:
      if (vxOSDisplay* d = display_of_window_id(e.window.windowID)) handle_window(d, e.window);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (vxOSDisplay* d = display_of_window_id(e.button.windowID)) handle_button(d, e.button);
      break;
    case SDL_MOUSEWHEEL: {
      vxOSDisplay* d = display_of_window_id(e.wheel.windowID);
      int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      // A sideways scroll is no wheel turn.
      if (d && y != 0) os_event_post(d, y > 0 ? OSEV_WHEELUP : OSEV_WHEELDOWN, 0, 0, 0, nullptr);
      break;
    }
    case SDL_MOUSEMOTION: {
      vxOSDisplay* d = display_of_window(SDL_GetKeyboardFocus());
      if (!d) d = display_of_window_id(e.motion.windowID);
      if (d) {
        d->mouseMoved = 1;
        os_get_time(&d->mouseMovedTime);
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (vxOSDisplay* d = display_of_window_id(e.key.windowID)) handle_key(d, e.key);
      break;
    case SDL_TEXTINPUT:
      if (vxOSDisplay* d = display_of_window_id(e.text.windowID)) handle_text(d, e.text.text);
      break;
    case SDL_DROPBEGIN:
      post_drop();
      g_drop_display = display_of_window_id(e.drop.windowID);
      break;
    case SDL_DROPFILE: {
      vxOSDisplay* d = display_of_window_id(e.drop.windowID);
      if (d && e.drop.file) add_drop(d, e.drop.file);
      SDL_free(e.drop.file);
      break;
    }
    case SDL_DROPTEXT: SDL_free(e.drop.file); break;
    case SDL_DROPCOMPLETE: post_drop(); break;
    default: break;
  }
}
