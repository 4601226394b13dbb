// The text script library: the current text style and the fonts (SetFont,
// SetFontColor, SetFontStyle, OpenFont, CloseFont, UseFont), the
// measurement of styled text (TextWidth, TextHeight, TextExtent), text
// output (Print, NPrint, TextOut, Locate, SetMargins, AddTab, ResetTabs,
// InKeyStr) and text objects, with the style, font and input constants.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/display_options.h"
#include "display/layer.h"
#include "display/object_attributes.h"
#include "display/position.h"
#include "display/transform.h"
#include "objects/picture_drawer.h"
#include "objects/shutdown.h"
#include "objects/text_format.h"
#include "objects/text_object.h"
#include "objects/text_output.h"
#include "objects/text_style.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// The functions below change this shared style in place, so a setting lasts until another call
// replaces it.
vxTextStyle& style() { return *get_text_style(); }

// A number argument as a 32-bit integer (truncated; 2^31 and up keep their
// bit pattern, as colours do).
int32_t int_arg(vxVMState* L, int index) { return vmaux_check_int(L, index); }

// As with the other script functions here, the result is either the number of values pushed for
// the script or an error code.
int SetFont(vxVMState* L) {
  check_arg_count(L, 2, 2);
  const char* name = get_file_arg(L, 1, 1);
  int32_t size = int_arg(L, 2);
  // The line stays open: the font's messages, if any, follow on it.
  progress_begin(opening_font_text(), name, 1);
  vxFont* font = nullptr;
  // The style is changed only after the font has opened, so a failure leaves the old font and
  // flags in use.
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
  // NORMAL wins over all other bits given with it, and further arguments are not looked at.
  // Colours, sizes and the font stay as they are.
  if (bits & NORMAL) {
    s.flags = NORMAL;
    return 0;
  }
  // The comparison is for SHADOW alone: combined with another bit, as in SHADOW + BOLD, the call
  // may carry no further arguments and ends in ERR_TOO_MANY_ARGUMENTS if it does.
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
  // Bits add up over calls: BOLD and then ITALIC gives both, until NORMAL clears them.
  s.flags |= bits;
  // The script's numbers were stored as they came, so the clamp has to follow the last of them.
  clamp_text_style(&s);
  return 0;
}

int OpenFont(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  // A number chosen by the script replaces the font that holds it. The old one goes before the
  // name and size are read, so if the opening fails the number is left without a font.
  if (!nid.isAuto) {
    vxFontHandle* old = nullptr;
    if (find_font({nid.id, nullptr}, &old) == 0) remove_font_handle(old);
  }
  const char* name = get_file_arg(L, 2, 1);
  int32_t size = int_arg(L, 3);
  vxFontHandle* h = nullptr;
  if (vxErrorCode rc = open_font_handle(nid, name, size, &h)) return rc;
  // A script that chose the number already knows it; for an automatic one the handle is the
  // script's way to name the font, so it is returned.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, h->handle);
  return 1;
}

vxErrorCode font_arg(vxVMState* L, vxFontHandle** out) {
  // The argument count is checked here for both callers, so neither can take a second argument
  // without changing this.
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
  // The style takes the font itself, not the handle, and the flags start again from NORMAL as
  // after SetFont.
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
  // An empty text is not measured: the caller gets the fresh extent set above, and TextWidth and
  // TextExtent report its values.
  if (*empty) return 0;
  // The measuring takes an int, so a longer text is measured up to INT32_MAX bytes.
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
  // The argument is counted but its value is never read: the answer is the height of the current
  // font, or 0 when the style has none.
  check_arg_count(L, 1, 1);
  vm_push_number(L, style().font ? style().font->height : 0);
  return 1;
}

int TextExtent(vxVMState* L) {
  bool empty = false;
  vxStyledTextExtent e;
  if (vxErrorCode rc = measured_text(L, &empty, &e)) return rc;
  vm_new_table(L);
  // The plain extent and the part added by the style are summed as doubles, so two large 32-bit
  // values cannot overflow. TextWidth leaves these added parts out.
  set_field_number(L, "minx", double(e.min_x) + e.extra_min_x);
  set_field_number(L, "maxx", double(e.max_x) + e.extra_max_x);
  set_field_number(L, "miny", double(e.min_y) + e.extra_min_y);
  set_field_number(L, "maxy", double(e.max_y) + e.extra_max_y);
  set_field_number(L, "width", e.width);
  set_field_number(L, "height", e.height);
  return 1;
}

// --- text output -------------------------------------------------------------

// The text of a value that the script's conversion did not turn into one
// (a replaced tostring may answer anything): what ToString shows for it.
std::string plain_text_of(vxVMState* L, int index) {
  char text[64];
  switch (vm_type(L, index)) {
    case VM_TNUMBER:
    case VM_TSTRING: return std::string(vm_to_string(L, index), vm_string_length(L, index));
    case VM_TNIL: return "Nil";
    case VM_TBOOLEAN: return vm_to_boolean(L, index) ? "true" : "false";
    // Values without a text of their own are shown by type and address; the buffer is ample for
    // the longest label with a pointer.
    case VM_TTABLE: std::snprintf(text, sizeof text, "Table: %p", vm_to_pointer(L, index)); break;
    case VM_TFUNCTION: std::snprintf(text, sizeof text, "Function: %p", vm_to_pointer(L, index)); break;
    default: std::snprintf(text, sizeof text, "UserData: %p", vm_to_pointer(L, index)); break;
  }
  return text;
}

// Print and NPrint: each argument through the script's own tostring (looked
// up at every call, so a script may replace it), joined by blanks; square
// brackets in the values are format tags.
int print_args(vxVMState* L, bool line_feed) {
  check_arg_count(L, 1, -1);
  // The count is taken before anything is pushed, so the results of tostring are not mistaken for
  // arguments.
  const int n = vm_get_top(L);
  std::string joined;
  for (int i = 1; i <= n; ++i) {
    if (vxErrorCode rc = push_script_function(L, "tostring")) return rc;
    vm_push_value(L, i);
    if (vxErrorCode rc = vm_call(L, 1, 1)) return rc;
    if (i > 1) joined += ' ';
    joined += plain_text_of(L, -1);
    // The text has been copied into joined, so the result can go. Popping it in each round brings
    // the stack back to the arguments alone.
    vm_pop(L, 1);
  }
  if (line_feed) joined += '\n';
  return print_text(L, joined.c_str(), 0);
}

int Print(vxVMState* L) { return print_args(L, false); }
int NPrint(vxVMState* L) { return print_args(L, true); }

// The word numbers of a wordwraptable field, into the global table: the
// entries from [0] up to the first nil.
vxErrorCode read_wordwrap_table(vxVMState* L, int table, const int32_t** out, int* count) {
  // Counting starts at 0, so a script table filled from 1 has nil at [0] and yields no entries.
  int n = 0;
  for (;; ++n) {
    vm_raw_get_index(L, table, n);
    const int type = vm_type(L, -1);
    if (type == VM_TNIL) {
      vm_pop(L, 1);
      break;
    }
    // The nil test comes first, so a table of exactly VX_WORDWRAP_TABLE_SIZE - 2 entries is still
    // accepted and one more is refused.
    if (n >= VX_WORDWRAP_TABLE_SIZE - 2) {
      vm_pop(L, 1);
      return ERR_INTERNAL_LIMIT;
    }
    if (type != VM_TNUMBER) {
      vm_pop(L, 1);
      set_error_string("wordwraptable");
      return ERR_NUMBER_EXPECTED_IN_FIELD;
    }
    const double v = vm_to_number(L, -1);
    vm_pop(L, 1);
    int32_t* entries = wordwrap_table();
    if (!entries) return ERR_OUT_OF_MEMORY;
    entries[n] = vmaux_double_to_int(v);
  }
  // Fetched again because an empty table never entered the write above. It then yields a valid
  // pointer with count 0, which is not the same as the null pointer that stands for no table. The
  // entries are shared, so the next table read overwrites them.
  int32_t* entries = wordwrap_table();
  if (!entries) return ERR_OUT_OF_MEMORY;
  *out = entries;
  *count = n;
  return 0;
}

int TextOut(vxVMState* L) {
  check_arg_count(L, 3, 5);
  const int n = vm_get_top(L);
  const int x = int_arg(L, 1), y = int_arg(L, 2);
  size_t length = 0;
  const char* text = vmaux_check_string(L, 3, &length);
  vxTransform t;
  vxLayerOptions options;
  const int smooth = (style().flags & ANTIALIAS) ? 1 : 0;
  // Size keys do not apply: the text's size is known only once formatted.
  if (vxErrorCode rc = read_display_options(L, 4, 0, 0, 0, 0, smooth, &t, &options,
                                            DOPT_INIT | DOPT_NO_SIZE | DOPT_SMOOTH_ON_ROTATE))
    return rc;
  int align = POS_LEFT, wrap = 0;
  const int32_t* breaks = nullptr;
  int break_count = 0;
  // The table form needs exactly four arguments. Otherwise the fourth and fifth are read as the
  // alignment and the wrap width.
  if (n == 4 && vm_type(L, 4) == VM_TTABLE) {
    align = 0;  // absent: no shift, but trailing blanks go
    get_field_int(L, 4, "align", &align);
    get_field_int(L, 4, "wordwrap", &wrap);
    vm_push_string(L, "wordwraptable");
    vm_get_table(L, 4);
    if (vm_type(L, -1) == VM_TTABLE) {
      if (vxErrorCode rc = read_wordwrap_table(L, vm_get_top(L), &breaks, &break_count)) return rc;
    }
    // The word numbers have been copied out as integers, so breaks does not depend on the table
    // staying on the stack.
    vm_pop(L, 1);
  } else {
    align = vmaux_opt_int(L, 4, POS_LEFT);
    wrap = vmaux_opt_int(L, 5, 0);
  }
  // A width of 0 means no wrapping, so just negative values are refused, for both forms of the
  // call.
  if (wrap < 0) return ERR_WRONG_USAGE;
  return text_out(L, x, y, text, align, wrap, breaks, break_count, &t, &options);
}

int Locate(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return locate_text_cursor(int_arg(L, 1), int_arg(L, 2));
}

int SetMargins(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return set_text_margins(int_arg(L, 1), int_arg(L, 2));
}

int AddTab(vxVMState* L) {
  check_arg_count(L, 1, -1);
  const int n = vm_get_top(L);
  // Stops are added one by one in the order given; if one is refused, those before it remain.
  for (int i = 1; i <= n; ++i)
    if (vxErrorCode rc = add_tab_stop(int_arg(L, i))) return rc;
  return 0;
}

int ResetTabs(vxVMState* L) {
  check_arg_count(L, 0, 0);
  reset_tab_stops();
  return 0;
}

int InKeyStr(vxVMState* L) {
  check_arg_count(L, 1, 3);
  const int mode = int_arg(L, 1);
  const int maxlen = vmaux_opt_int(L, 2, 0);
  const int password = vmaux_opt_int(L, 3, 0);
  // The typed text is cleared however the call ends, the machine's
  // unwinding included.
  struct Line {
    vxInputLine line;
    ~Line() { release_input_line(&line); }
  } typed;
  if (vxErrorCode rc = input_text_line(L, mode, maxlen, password, &typed.line)) return rc;
  // The text has to be pushed here, while typed still holds it: its destructor releases the line
  // when the function returns.
  vm_push_lstring(L, typed.line.text, size_t(typed.line.length));
  return 1;
}

// --- text objects -------------------------------------------------------------

int CreateTextObject(vxVMState* L) {
  check_arg_count(L, 2, 4);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  size_t length = 0;
  const char* text = vmaux_check_string(L, 2, &length);
  const int align = vmaux_opt_int(L, 3, POS_LEFT);
  const int wrap = vmaux_opt_int(L, 4, 0);
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = create_text_object(L, nid, text, align, wrap, &o)) return rc;
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, o->handle);
  return 1;
}

int DisplayTextObject(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  const int x = int_arg(L, 2), y = int_arg(L, 3);
  vxDrawOptions options;
  read_draw_options(L, 4, 0, &options);
  // The zeros and null pointers fill the parameters that a plain call from a script has no values
  // for.
  return display_text_object(L, 0, nullptr, id, x, y, nullptr, &options, 0);
}

int FreeTextObject(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return free_text_object(id, 1);
}

int CopyTextObject(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId source;
  get_object_id(&source, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = copy_text_object(source, nid, &o)) return rc;
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, o->handle);
  return 1;
}

// The object to turn or scale: found, and refused while locked, before its
// other arguments are read against its size.
vxErrorCode object_to_transform(vxVMState* L, vxObjectId* id, vxTextObject** out) {
  // The id is handed back along with the object, because the rotating and scaling calls take the
  // id and not the pointer.
  get_object_id(id, L, 1);
  if (vxErrorCode rc = find_text_object(*id, out, 0)) return rc;
  return (*out)->lockCount ? ERR_OBJECT_LOCKED : 0;
}

int RotateTextObject(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id;
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = object_to_transform(L, &id, &o)) return rc;
  return rotate_text_object(L, id, int_arg(L, 2));
}

int ScaleTextObject(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxObjectId id;
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = object_to_transform(L, &id, &o)) return rc;
  // Percentages are taken of the unscaled size, not the present one, so calls do not build on each
  // other: an object of unscaled width 200 set to 50% twice is 100 wide both times.
  const double wv = get_number_or_percent(L, 2, o->unscaledWidth, 1, nullptr);
  const double hv = get_number_or_percent(L, 3, o->unscaledHeight, 1, nullptr);
  int w = vmaux_double_to_int(wv), h = vmaux_double_to_int(hv);
  // This receives w and h by address and may change them, so it must run before they are passed
  // on.
  if (vxErrorCode rc = apply_keep_aspect(o->unscaledWidth, o->unscaledHeight, &w, &h)) return rc;
  return scale_text_object(L, id, w, h);
}

}  // namespace

int get_text_object_attribute(vxVMState* L, int id_index, int attribute, int) {
  // The number of text objects concerns no single object, so it is answered before an id is read.
  if (attribute == ATTRCOUNT) {
    vm_push_number(L, count_text_objects());
    return 1;
  }
  vxObjectId id;
  get_object_id(&id, L, id_index);
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = find_text_object(id, &o, 0)) return rc;
  // Font attributes are tried first. A non-zero answer is already the final result; zero means the
  // attribute is not one of the font's, and the object's own follow. An object without a font
  // answers for the default font.
  if (int n = push_font_attribute(L, o->params->style.font ? o->params->style.font : font_get_default(), attribute))
    return n;
  switch (attribute) {
    case ATTRWIDTH: vm_push_number(L, o->width); return 1;
    case ATTRHEIGHT: vm_push_number(L, o->height); return 1;
    case ATTRTEXT: vm_push_string(L, o->params->text ? o->params->text : ""); return 1;
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

namespace {

// In the order of the library's table.
const vxFunctionEntry kTextFunctions[] = {
    {"SetFont", SetFont},
    {"SetFontColor", SetFontColor},
    {"TextHeight", TextHeight},
    {"TextWidth", TextWidth},
    {"ResetTabs", ResetTabs},
    {"AddTab", AddTab},
    {"Locate", Locate},
    {"SetMargins", SetMargins},
    {"SetFontStyle", SetFontStyle},
    {"Print", Print},
    {"NPrint", NPrint},
    {"TextOut", TextOut},
    {"CreateTextObject", CreateTextObject},
    {"DisplayTextObject", DisplayTextObject},
    {"FreeTextObject", FreeTextObject},
    {"InKeyStr", InKeyStr},
    {"TextExtent", TextExtent},
    {"ScaleTextObject", ScaleTextObject},
    {"CopyTextObject", CopyTextObject},
    {"RotateTextObject", RotateTextObject},
    {"OpenFont", OpenFont},
    {"CloseFont", CloseFont},
    {"UseFont", UseFont},
    {nullptr, nullptr},
};

// The name is turned into text as written, so a script name may differ from the constant behind
// it: ALL stands for INPUT_ALL.
#define C(name, value) \
  { #name, nullptr, double(value) }
// An entry carries either a text or a number. A text entry such as BITMAP_DEFAULT cannot serve as
// a "#NAME" value in a format tag, since parse_value refuses constants that hold text. The row of
// nulls ends the table.
const vxConstantEntry kTextConstants[] = {
    C(NORMAL, NORMAL),
    C(BOLD, BOLD),
    C(ITALIC, ITALIC),
    C(UNDERLINED, UNDERLINED),
    C(ALL, INPUT_ALL),
    C(ALPHANUMERICAL, INPUT_ALPHANUMERICAL),
    C(NUMERICAL, INPUT_NUMERICAL),
    C(ALPHABETICAL, INPUT_ALPHABETICAL),
    C(HEXNUMERICAL, INPUT_HEXNUMERICAL),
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
  // From here on "#NAME" values in format tags can be resolved. If registering the names failed
  // above, neither the constants nor this look-up is installed.
  set_text_constant_parser(parse_constant);
  return reset_text_style();
}

void free_text_library() {
  // Text objects go before the fonts because their styles hold pointers to them.
  free_all_text_objects();
  free_text_output();
  free_text_fonts();
}
