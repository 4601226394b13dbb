// The text script library: the current text style and the fonts (SetFont,
// SetFontColor, SetFontStyle, OpenFont, CloseFont, UseFont) and the
// measurement of styled text (TextWidth, TextHeight, TextExtent), with the
// style and font constants.
#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/messages.h"
#include "objects/shutdown.h"
#include "objects/text_format.h"
#include "objects/text_style.h"
#include "vm/vmaux.h"

namespace {

constexpr int kMsgOpeningFont = 410;
constexpr char kOpeningFont[] = "Opening font %s";

vxTextStyle& style() { return *get_text_style(); }

const char* opening_font_text() {
  const char* text = get_message_text(kMsgOpeningFont);
  return text && *text ? text : kOpeningFont;
}

// A number argument as a 32-bit integer (truncated; 2^31 and up keep their
// bit pattern, as colours do).
int32_t int_arg(vxVMState* L, int index) { return vmaux_check_int(L, index); }

int SetFont(vxVMState* L) {
  check_arg_count(L, 2, 2);
  const char* name = get_file_arg(L, 1, 1);
  int32_t size = int_arg(L, 2);
  // The line stays open: the font's messages, if any, follow on it.
  progress_begin(opening_font_text(), name, 1);
  vxFont* font = nullptr;
  if (vxErrorCode rc = open_font_cached(name, size, &font)) return rc;
  style().font = font;
  style().flags = NORMAL;
  return 0;
}

int SetFontColor(vxVMState* L) {
  check_arg_count(L, 1, 1);
  style().colour = uint32_t(int_arg(L, 1));
  return 0;
}

int SetFontStyle(vxVMState* L) {
  check_arg_count(L, 1, 4);
  const int n = vm_get_top(L);
  const int32_t bits = int_arg(L, 1);
  vxTextStyle& s = style();
  if (bits & NORMAL) {
    s.flags = NORMAL;
    return 0;
  }
  if (bits == SHADOW) {
    if (n >= 2) s.shadow_colour = uint32_t(int_arg(L, 2));
    if (n >= 3) s.shadow_size = int_arg(L, 3);
    if (n >= 4) s.shadow_direction = int_arg(L, 4);
  } else if (bits == EDGE) {
    // With a fourth argument none of the others is taken, as scripts have
    // always had it.
    if (n == 2 || n == 3) s.edge_colour = uint32_t(int_arg(L, 2));
    if (n == 3) s.edge_size = int_arg(L, 3);
  } else if (n > 1) {
    return ERR_TOO_MANY_ARGUMENTS;
  }
  s.flags |= bits;
  clamp_text_style(&s);
  return 0;
}

int OpenFont(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  if (!nid.isAuto) {
    vxFontHandle* old = nullptr;
    if (find_font({nid.id, nullptr}, &old) == 0) remove_font_handle(old);
  }
  const char* name = get_file_arg(L, 2, 1);
  int32_t size = int_arg(L, 3);
  progress_begin(opening_font_text(), name, 1);
  vxFont* font = nullptr;
  if (vxErrorCode rc = open_font_cached(name, size, &font)) {
    progress_failed();
    return rc;
  }
  vxFontHandle* h = nullptr;
  if (vxErrorCode rc = add_font_handle(nid, font, &h)) {
    progress_failed();
    return rc;
  }
  progress_done();
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, h->handle);
  return 1;
}

vxErrorCode font_arg(vxVMState* L, vxFontHandle** out) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return find_font(id, out);
}

int CloseFont(vxVMState* L) {
  vxFontHandle* h = nullptr;
  if (vxErrorCode rc = font_arg(L, &h)) return rc;
  remove_font_handle(h);
  return 0;
}

int UseFont(vxVMState* L) {
  vxFontHandle* h = nullptr;
  if (vxErrorCode rc = font_arg(L, &h)) return rc;
  style().font = h->font;
  style().flags = NORMAL;
  return 0;
}

// The text argument and its styled extent; false for an empty text.
vxErrorCode measured_text(vxVMState* L, bool* empty, vxStyledTextExtent* e) {
  check_arg_count(L, 1, 1);
  size_t length = 0;
  const char* text = vmaux_check_string(L, 1, &length);
  *e = vxStyledTextExtent{};
  *empty = length == 0;
  if (*empty) return 0;
  return text_extent_styled(text, length > INT32_MAX ? INT32_MAX : int(length), e, style());
}

int TextWidth(vxVMState* L) {
  bool empty = false;
  vxStyledTextExtent e;
  if (vxErrorCode rc = measured_text(L, &empty, &e)) return rc;
  vm_push_number(L, e.width);
  return 1;
}

int TextHeight(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vm_push_number(L, style().font ? style().font->height : 0);
  return 1;
}

int TextExtent(vxVMState* L) {
  bool empty = false;
  vxStyledTextExtent e;
  if (vxErrorCode rc = measured_text(L, &empty, &e)) return rc;
  vm_new_table(L);
  set_field_number(L, "minx", double(e.min_x) + e.extra_min_x);
  set_field_number(L, "maxx", double(e.max_x) + e.extra_max_x);
  set_field_number(L, "miny", double(e.min_y) + e.extra_min_y);
  set_field_number(L, "maxy", double(e.max_y) + e.extra_max_y);
  set_field_number(L, "width", e.width);
  set_field_number(L, "height", e.height);
  return 1;
}

// In the order of the library's table; the text output and text object
// functions are not part of it yet.
const vxFunctionEntry kTextFunctions[] = {
    {"SetFont", SetFont},     {"SetFontColor", SetFontColor}, {"TextHeight", TextHeight},
    {"TextWidth", TextWidth}, {"SetFontStyle", SetFontStyle}, {"TextExtent", TextExtent},
    {"OpenFont", OpenFont},   {"CloseFont", CloseFont},       {"UseFont", UseFont},
    {nullptr, nullptr},
};

#define C(name, value) \
  { #name, nullptr, double(value) }
const vxConstantEntry kTextConstants[] = {
    C(NORMAL, NORMAL),
    C(BOLD, BOLD),
    C(ITALIC, ITALIC),
    C(UNDERLINED, UNDERLINED),
    C(ALL, 0),
    C(ALPHANUMERICAL, 1),
    C(NUMERICAL, 3),
    C(ALPHABETICAL, 2),
    C(HEXNUMERICAL, 4),
    C(ANTIALIAS, ANTIALIAS),
    C(SHADOW, SHADOW),
    C(EDGE, EDGE),
    C(SHDWNORTH, SHDWNORTH),
    C(SHDWNORTHEAST, SHDWNORTHEAST),
    C(SHDWEAST, SHDWEAST),
    C(SHDWSOUTHEAST, SHDWSOUTHEAST),
    C(SHDWSOUTH, SHDWSOUTH),
    C(SHDWSOUTHWEST, SHDWSOUTHWEST),
    C(SHDWWEST, SHDWWEST),
    C(SHDWNORTHWEST, SHDWNORTHWEST),
    {"BITMAP_DEFAULT", BITMAP_DEFAULT_NAME, 0},
    {"TRUETYPE_DEFAULT", TRUETYPE_DEFAULT_NAME, 0},
    {nullptr, nullptr, 0},
};
#undef C

}  // namespace

vxErrorCode open_text_library(vxVMState* L) {
  *get_text_style() = vxTextStyle{};
  vmaux_register_library(L, nullptr, kTextFunctions, 0);
  if (vxErrorCode rc = register_library_names(kTextFunctions, "text")) return rc;
  vmaux_register_constants(L, kTextConstants);
  set_text_constant_parser(parse_constant);
  return reset_text_style();
}

void free_text_library() { free_text_fonts(); }
