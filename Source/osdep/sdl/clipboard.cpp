// The clipboard. Text goes through SDL's clipboard (Latin-1 to UTF-8 and
// back, CR to LF on reading). SDL has no clipboard for pictures, so they go
// as PNG through the desktop's clipboard tool: xclip on X11, wl-copy and
// wl-paste on Wayland; without the tool, pictures cannot be put or read.
// What the clipboard holds is the first text or picture entry of its list
// of targets, never found by asking for text: xclip serves its picture to
// any request. The tools run with the window system's events handled
// meanwhile, so that the player's own clipboard can answer them.
#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/bitmap.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/text.h"

namespace {

// A clipboard tool that neither answers nor ends within this time is
// stopped, so that a clipboard owner that never answers cannot hold the run.
constexpr int kToolTimeoutMs = 5000;
// How often a put picture is looked for on the clipboard until it is there.
constexpr int kServedPollMs = 10;

enum class Tool { NONE, XCLIP, WAYLAND };

Tool clipboard_tool() {
  if (!os_video_available()) return Tool::NONE;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return Tool::NONE;
  if (std::strcmp(driver, "x11") == 0) return Tool::XCLIP;
  if (std::strcmp(driver, "wayland") == 0) return Tool::WAYLAND;
  return Tool::NONE;
}

int run_clip_tool(std::vector<const char*> argv, const std::string* input, std::string* output) {
  argv.push_back(nullptr);
  vxToolRun run;
  run.argv = argv.data();
  run.input = input;
  run.output = output;
  run.timeout_ms = kToolTimeoutMs;
  return run_tool(run);
}

struct FreeWithMem {
  void operator()(void* p) const { mem_free(p); }
};

// Entries of a target list that say nothing about the contents.
bool meta_target(const std::string& t) {
  static const char* const kMeta[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR"};
  for (const char* m : kMeta)
    if (t == m) return true;
  return t.empty() || t[0] == '_';
}

bool text_target(const std::string& t) {
  return t == "UTF8_STRING" || t == "STRING" || t == "TEXT" || t == "COMPOUND_TEXT" || t.compare(0, 5, "text/") == 0;
}

// What the target list says: the kind and, for a picture, its target name.
// 0 with the tool's answer; TOOL_NOT_STARTED when there is no tool;
// ERR_OPEN_CLIPBOARD when it did not answer.
int kind_from_targets(Tool tool, int* kind, std::string* image_type) {
  std::string list;
  int status = tool == Tool::XCLIP
                   ? run_clip_tool({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, nullptr, &list)
                   : run_clip_tool({"wl-paste", "--list-types"}, nullptr, &list);
  if (status == TOOL_NOT_STARTED) return TOOL_NOT_STARTED;
  if (status == TOOL_KILLED || status == TOOL_SIGNALLED) return ERR_OPEN_CLIPBOARD;
  *kind = CLIPBOARD_EMPTY;
  // A failing listing means nobody holds the clipboard.
  if (status != 0) return 0;
  bool other = false;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string t = list.substr(at, end - at);
    at = end + 1;
    if (!t.empty() && t.back() == '\r') t.pop_back();
    if (text_target(t)) {
      *kind = CLIPBOARD_TEXT;
      return 0;
    }
    if (t.compare(0, 6, "image/") == 0) {
      *kind = CLIPBOARD_IMAGE;
      *image_type = t;
      return 0;
    }
    if (!meta_target(t)) other = true;
  }
  if (other) *kind = CLIPBOARD_UNKNOWN;
  return 0;
}

// The picture's planes as 0xAARRGGBB words: the mask gives 255 or 0, the
// alpha channel its value, neither 255.
uint32_t* picture_argb(const vxClipboardData* d) {
  uint32_t* argb = bitmap_to_argb(d->bitmap, d->width, d->height);
  if (!argb) return nullptr;
  for (int y = 0; y < d->height; ++y) {
    uint32_t* row = argb + size_t(y) * size_t(d->width);
    for (int x = 0; x < d->width; ++x) {
      uint32_t a = 255;
      if (d->mask) {
        a = x < d->mask->width && y < d->mask->height && bitmap_read_pixel(d->mask, x, y, 1) ? 255 : 0;
      } else if (d->alpha) {
        a = x < d->alpha->width && y < d->alpha->height
                ? d->alpha->data[size_t(y) * size_t(d->alpha->bytes_per_row) + size_t(x)]
                : 0;
      }
      row[x] = (row[x] & 0xFFFFFFu) | a << 24;
    }
  }
  return argb;
}

vxErrorCode put_picture(Tool tool, const vxClipboardData* d) {
  if (!d->bitmap || d->width < 1 || d->height < 1) return ERR_WRITE_CLIPBOARD;
  if (tool == Tool::NONE) return ERR_WRITE_CLIPBOARD;
  std::unique_ptr<uint32_t, FreeWithMem> argb(picture_argb(d));
  if (!argb) return ERR_OUT_OF_MEMORY;
  vxImageData* png = nullptr;
  if (vxErrorCode rc = os_save_image(nullptr, argb.get(), d->width, d->height, d->width * 4, VX_IMAGE_PNG,
                                     d->mask || d->alpha ? 1 : 0, 100, 0, &png))
    return rc;
  const uint8_t* bytes = nullptr;
  size_t length = os_get_image_data(png, &bytes);
  std::string data(reinterpret_cast<const char*>(bytes), length);
  os_free_image_data(png);
  int status = tool == Tool::XCLIP
                   ? run_clip_tool({"xclip", "-selection", "clipboard", "-t", "image/png", "-i"}, &data, nullptr)
                   : run_clip_tool({"wl-copy", "--type", "image/png"}, &data, nullptr);
  if (status != 0) return ERR_WRITE_CLIPBOARD;
  // The tool ends at once and leaves a copy of itself behind to serve the
  // picture, which takes the clipboard over a moment later: until then the
  // clipboard still holds what was there before, and a script that reads it
  // straight after putting its picture would get that. So the put waits
  // until the clipboard serves the picture back (or the tool's time limit
  // passed, when another program may have taken the clipboard meanwhile).
  const uint64_t started = os_monotonic_ms();
  for (;;) {
    std::string served;
    int read = tool == Tool::XCLIP
                   ? run_clip_tool({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"}, nullptr, &served)
                   : run_clip_tool({"wl-paste", "--no-newline", "--type", "image/png"}, nullptr, &served);
    if ((read == 0 && served == data) || os_monotonic_ms() - started > uint64_t(kToolTimeoutMs)) return 0;
    os_delay(nullptr, kServedPollMs);
  }
}

vxErrorCode read_picture(Tool tool, const std::string& type, vxClipboardData* out) {
  std::string bytes;
  int status = tool == Tool::XCLIP
                   ? run_clip_tool({"xclip", "-selection", "clipboard", "-o", "-t", type.c_str()}, nullptr, &bytes)
                   : run_clip_tool({"wl-paste", "--no-newline", "--type", type.c_str()}, nullptr, &bytes);
  if (status != 0 || bytes.empty()) return ERR_READ_CLIPBOARD;
  vxImageData* data = os_new_image_data(bytes.data(), bytes.size());
  if (!data) return ERR_OUT_OF_MEMORY;
  int w = 0, h = 0;
  uint32_t* pixels = nullptr;
  vxAlphaChannel* alpha = nullptr;
  vxErrorCode rc = os_load_image(nullptr, data, &w, &h, &pixels, &alpha);
  os_free_image_data(data);
  if (rc) return rc;
  vxBitmap* bitmap = nullptr;
  rc = bitmap_from_argb(pixels, -1, w, h, &bitmap, nullptr);
  mem_free(pixels);
  if (rc) {
    alpha_free(alpha);
    return rc;
  }
  out->bitmap = bitmap;
  out->mask = nullptr;
  out->alpha = alpha;
  out->width = w;
  out->height = h;
  return 0;
}

vxErrorCode read_text(vxClipboardData* out) {
  char* utf8 = SDL_GetClipboardText();
  if (!utf8) return ERR_READ_CLIPBOARD;
  std::string text = utf8_to_latin1(utf8);
  SDL_free(utf8);
  for (char& c : text)
    if (c == '\r') c = '\n';
  out->text = static_cast<char*>(mem_alloc(text.size() + 1, 0));
  if (!out->text) return ERR_OUT_OF_MEMORY;
  std::memcpy(out->text, text.c_str(), text.size() + 1);
  return 0;
}

// The window system learns that the player holds the clipboard only when
// the request is sent; until then another program asking for it would ask
// the previous holder.
void claimed() { SDL_PumpEvents(); }

}  // namespace

vxErrorCode os_read_clipboard(vxClipboardData* out, int* out_kind) {
  *out_kind = CLIPBOARD_EMPTY;
  if (!os_video_available()) return ERR_OPEN_CLIPBOARD;
  Tool tool = clipboard_tool();
  int kind = CLIPBOARD_EMPTY;
  std::string image_type;
  int listed = tool == Tool::NONE ? TOOL_NOT_STARTED : kind_from_targets(tool, &kind, &image_type);
  if (listed == ERR_OPEN_CLIPBOARD) return ERR_OPEN_CLIPBOARD;
  if (listed == TOOL_NOT_STARTED) {
    tool = Tool::NONE;
    kind = SDL_HasClipboardText() ? CLIPBOARD_TEXT : CLIPBOARD_EMPTY;
  } else if (kind == CLIPBOARD_TEXT && !SDL_HasClipboardText()) {
    // Text that is empty is an empty clipboard (it is what clearing leaves).
    kind = CLIPBOARD_EMPTY;
  }
  *out_kind = kind;
  if (!out) return 0;
  if (kind == CLIPBOARD_TEXT) return read_text(out);
  if (kind == CLIPBOARD_IMAGE) return read_picture(tool, image_type, out);
  return 0;
}

vxErrorCode os_get_clipboard(vxClipboardData* out, int* out_kind) { return os_read_clipboard(out, out_kind); }

vxErrorCode os_peek_clipboard(int* out_kind) { return os_read_clipboard(nullptr, out_kind); }

vxErrorCode os_set_clipboard(int kind, const vxClipboardData* data) {
  if (!os_video_available()) return ERR_WRITE_CLIPBOARD;
  if (kind == CLIPBOARD_TEXT) {
    std::string utf8 = latin1_to_utf8(data->text ? data->text : "");
    if (SDL_SetClipboardText(utf8.c_str()) != 0) return ERR_WRITE_CLIPBOARD;
    claimed();
  } else if (kind == CLIPBOARD_IMAGE) {
    if (vxErrorCode rc = put_picture(clipboard_tool(), data)) return rc;
  } else {
    return ERR_WRITE_CLIPBOARD;
  }
  post_clipboard_changed();
  return 0;
}

vxErrorCode os_clear_clipboard() {
  if (!os_video_available()) return ERR_WRITE_CLIPBOARD;
  if (SDL_SetClipboardText("") != 0) return ERR_WRITE_CLIPBOARD;
  claimed();
  post_clipboard_changed();
  return 0;
}
