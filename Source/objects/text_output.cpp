// Text output at the display's cursor and at given positions, the cursor's
// frame (margins, tab stops), and the line input that echoes at the cursor.
#include "objects/text_output.h"

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/position.h"
#include "display/transform.h"
#include "libs/event_queue.h"
#include "objects/bgpic.h"
#include "objects/text_format.h"
#include "objects/text_style.h"
#include "osdep/os.h"

static_assert(VX_TAB_STOPS == VX_LAYER_TAB_STOPS, "a display's tab stops go into the text records as they are");

namespace {

int32_t* g_wordwrap_table = nullptr;

// ASCII classes: the input accepts what the C library's classification
// accepts in its default locale, whatever locale the platform set.
bool accepts(int mode, int c) {
  const bool blank = c == ' ';
  const bool digit = c >= '0' && c <= '9';
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (mode) {
    case INPUT_ALL: return (c > ' ' && c < 127) || blank;
    case INPUT_ALPHANUMERICAL: return letter || digit || blank;
    case INPUT_ALPHABETICAL: return letter || blank;
    case INPUT_NUMERICAL: return digit;
    case INPUT_HEXNUMERICAL: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
  }
}

// The text as it must be handed to the formatter with tags off: a doubled
// bracket stands for one everywhere, and a PRINT layer rendered again later
// parses tags, so every bracket is doubled to show as itself both times.
std::string literal_text(const char* text, int length) {
  std::string out;
  out.reserve(size_t(length) + 8);
  for (int i = 0; i < length; ++i) {
    out += text[i];
    if (text[i] == '[' || text[i] == ']') out += text[i];
  }
  return out;
}

// Output that does not reach the display refuses a line input.
vxErrorCode input_refusal(const vxDisplay* d) {
  if (d->openState == DISPSTATE_CLOSED) return ERR_DISPLAY_CLOSED;
  switch (d->outputMode) {
    case OUTPUT_BGPIC: return ERR_SELECTBGPIC_ACTIVE;
    case OUTPUT_MASK: return ERR_SELECTMASK_ACTIVE;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL_ACTIVE;
    case OUTPUT_OFFSCREEN:
      if (d->doubleBuffer) return ERR_DOUBLE_BUFFER_ACTIVE;
      if (current_bgpic && current_bgpic->selType == ANIM) return ERR_SELECTANIM_ACTIVE;
      if (current_bgpic && current_bgpic->selType == BGPIC) return ERR_SELECTBGPIC_ACTIVE;
      return ERR_SELECTBRUSH_ACTIVE;
    default: return 0;
  }
}

vxLayer* top_layer() { return current_bgpic ? layer_of(list_last(&current_bgpic->layers)) : nullptr; }

// What one typed character left: the cursor before it and its echo layer.
struct Echo {
  vxLayer* layer;
  int x, y;
};

// The state a line input changes, put back whenever the input ends: the
// echo layers are taken back, the layers flag and the cursor restored (also
// when the script machine unwinds through the input).
struct InputSession {
  vxVMState* L;
  vxDisplay* d;
  Echo* echoes = nullptr;
  int count = 0;
  int layers_on = 0;
  int start_x = 0, start_y = 0;
  bool active = false;

  // Removes the echo layer of character k, if it is still a layer of the
  // picture.
  void take_back(int k) {
    vxLayer* layer = echoes[k].layer;
    echoes[k].layer = nullptr;
    if (!layer || !current_bgpic) return;
    for (vxLayer* l = first_layer(&current_bgpic->layers); l; l = next_layer(l))
      if (l == layer) {
        remove_layer(L, layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
      }
  }
  void end() {
    if (!active) return;
    active = false;
    for (int k = count - 1; k >= 0; --k) take_back(k);
    if (display_exists(d)) {
      d->layersOn = layers_on;
      d->cursorX = start_x;
      d->cursorY = start_y;
    }
  }
  ~InputSession() {
    end();
    mem_free(echoes);
  }
};

struct QueueLock {
  QueueLock() {
    if (g_os_event_mutex) os_lock_mutex(g_os_event_mutex);
  }
  ~QueueLock() {
    if (g_os_event_mutex) os_unlock_mutex(g_os_event_mutex);
  }
};

}  // namespace

vxErrorCode print_text(vxVMState* L, const char* text, int no_tags) {
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  vxTextLayerParams r{};
  r.style = *get_text_style();
  r.text = const_cast<char*>(text ? text : "");
  // The marker that places the picture at the cursor.
  r.requestedX = POS_CENTER;
  r.alignment = POS_LEFT;
  r.cursorX = d->cursorX;
  r.cursorY = d->cursorY;
  r.leftMargin = d->marginLeft;
  r.rightMargin = d->marginRight;
  std::memcpy(r.tabs, d->tabs, sizeof r.tabs);
  r.tabCount = d->tabCount < 0 ? 0 : d->tabCount > VX_TAB_STOPS ? VX_TAB_STOPS : d->tabCount;
  vxTransform t;
  init_transform(&t);
  const int x = d->cursorX, y = d->cursorY;
  vxErrorCode rc = format_rich_text(L, nullptr, nullptr, &r, TEXTKIND_PRINT, no_tags, &t, nullptr, 0, nullptr);
  if (rc && display_exists(d)) {
    d->cursorX = x;
    d->cursorY = y;
  }
  return rc;
}

vxErrorCode text_out(vxVMState* L, int x, int y, const char* text, int align, int wrap_width, const int32_t* breaks,
                     int break_count, vxTransform* transform, vxLayerOptions* layer_options) {
  vxDisplay* d = current_display;
  if (!d || wrap_width < 0) return ERR_WRONG_USAGE;
  vxTextLayerParams r{};
  r.style = *get_text_style();
  r.text = const_cast<char*>(text ? text : "");
  r.requestedX = x;
  r.requestedY = y;
  r.alignment = align;
  r.rightMargin = wrap_width;
  // The formatter replays the table; the layer it may make keeps a copy.
  r.breakTable = const_cast<int32_t*>(breaks);
  r.breakCount = breaks ? break_count : 0;
  vxTransform identity;
  if (!transform) {
    init_transform(&identity);
    transform = &identity;
  }
  if (!d->layersOn) transform_check_uniform(transform);
  return format_rich_text(L, nullptr, nullptr, &r, TEXTKIND_TEXTOUT, 0, transform, layer_options, 0, nullptr);
}

int32_t* wordwrap_table() {
  if (!g_wordwrap_table)
    g_wordwrap_table = static_cast<int32_t*>(mem_alloc(sizeof(int32_t) * VX_WORDWRAP_TABLE_SIZE, 1));
  return g_wordwrap_table;
}

vxErrorCode locate_text_cursor(int x, int y) {
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  // Only the bare constants are refused; with an offset they are numbers.
  if (x == POS_CENTER || x == POS_LEFT || x == POS_RIGHT || y == POS_CENTER || y == POS_TOP || y == POS_BOTTOM)
    return ERR_COORDINATE_CONSTANT_NOT_ALLOWED;
  d->cursorX = x >= d->marginLeft && x <= d->marginRight ? x : d->marginLeft;
  d->cursorY = y;
  return 0;
}

vxErrorCode set_text_margins(int left, int right) {
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  const int width = current_bgpic ? current_bgpic->scaledWidth : d->width;
  // Clamped first: margins that only cross once clamped (700, 800 on a
  // 640-pixel picture) would leave a frame no text fits in.
  if (left < 0) left = 0;
  if (right > width - 1) right = width - 1;
  if (left >= right) return ERR_WRONG_USAGE;
  d->marginLeft = left;
  d->marginRight = right;
  d->cursorX = left;
  d->cursorY = 0;
  return 0;
}

vxErrorCode add_tab_stop(int position) {
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  if (d->tabCount >= VX_TAB_STOPS) return ERR_INTERNAL_LIMIT;
  if (position < 0) return ERR_NEGATIVE_COORDINATES;
  int n = d->tabCount < 0 ? 0 : d->tabCount;
  int i = 0;
  while (i < n && d->tabs[i] <= position) ++i;
  std::memmove(d->tabs + i + 1, d->tabs + i, sizeof(int) * size_t(n - i));
  d->tabs[i] = position;
  d->tabCount = n + 1;
  return 0;
}

void reset_tab_stops() {
  if (current_display) current_display->tabCount = 0;
}

vxErrorCode input_text_line(vxVMState* L, int mode, int maxlen, int password, vxInputLine* line) {
  line->length = 0;
  line->text[0] = 0;
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = input_refusal(d)) return rc;
  InputSession s{L, d};
  s.echoes = static_cast<Echo*>(mem_alloc(sizeof(Echo) * VX_INPUT_MAX_CHARS, 1));
  if (!s.echoes) return ERR_OUT_OF_MEMORY;
  s.layers_on = d->layersOn;
  // Every echoed character is a layer that can be taken back; layers go on
  // by the rules that switch them on anywhere.
  if (!d->layersOn)
    if (vxErrorCode rc = enable_layers_on_display(d)) return rc;
  s.start_x = d->cursorX;
  s.start_y = d->cursorY;
  s.active = true;

  int n = 0;
  bool ended = false;
  vxErrorCode error = 0;
  while (!ended && !error) {
    if (os_handle_events(L, 0)) break;  // the run is to end
    os_event_expire(L);
    {
      QueueLock lock;
      vxEventInfo e{};
      for (int i = 0; !error && os_event_get(L, i, &e, 0); ++i) {
        // Keys after Return in the same pass are consumed, not typed: the
        // line ended where the user pressed it.
        if (ended || e.type != OSEV_KEY || !e.pressed) continue;
        int c = e.keyCode;
        if (c == VXKEY_BACKSPACE) {
          if (n > 0) {
            --n;
            s.take_back(n);
            s.count = n;
            d->cursorX = s.echoes[n].x;
            d->cursorY = s.echoes[n].y;
          }
          continue;
        }
        if (c == VXKEY_ENTER || c == VXKEY_RETURN) {
          vxFont* font = get_current_font();
          d->cursorX = d->marginLeft;
          const int64_t y = int64_t(d->cursorY) + (font ? font->height : 0);
          d->cursorY = y > INT32_MAX ? INT32_MAX : int(y);
          ended = true;
          continue;
        }
        if (c == VXKEY_TAB || c == VXKEY_SPACE) c = ' ';
        else if (c < 0 || c > 255) continue;
        if (maxlen != 0 && n >= maxlen) continue;
        if (!accepts(mode, c)) continue;
        if (n >= VX_INPUT_MAX_CHARS) {
          ended = true;
          continue;
        }
        s.echoes[n] = {nullptr, d->cursorX, d->cursorY};
        const char typed = char(c);
        std::string shown = password ? std::string("*") : literal_text(&typed, 1);
        vxLayer* before = top_layer();
        error = print_text(L, shown.c_str(), 1);
        if (error) break;
        vxLayer* after = top_layer();
        s.echoes[n].layer = after != before ? after : nullptr;
        line->text[n++] = typed;
        s.count = n;
      }
      os_event_remove_through(L, -1, 0);
    }
    if (!ended && !error) os_wait_event(L, 0);
  }
  s.end();
  line->text[n] = 0;
  line->length = n;
  if (error) {
    release_input_line(line);
    return error;
  }
  std::string final_text = password ? std::string(size_t(n), '*') : literal_text(line->text, n);
  if (vxErrorCode rc = print_text(L, final_text.c_str(), 1)) {
    release_input_line(line);
    return rc;
  }
  return 0;
}

void release_input_line(vxInputLine* line) {
  explicit_bzero(line->text, sizeof line->text);
  line->length = 0;
}

void free_text_output() {
  mem_free(g_wordwrap_table);
  g_wordwrap_table = nullptr;
}
