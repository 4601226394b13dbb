// The draw library's script functions: the two style setters, the shape
// commands (an option table or the older plain rotation argument where the
// table may stand), Plot, ReadPixel and Cls. Each reads and checks its
// arguments and hands the shape to the draw engine (objects/draw.h).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "display/display_options.h"
#include "display/transform.h"
#include "gfx/font.h"
#include "objects/draw.h"
#include "objects/picture_drawer.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// A coordinate, radius or size: the truncated number; beyond the limit the
// command is refused (1055) before anything is drawn.
int coordinate_arg(vxVMState* L, int index, bool* ok) {
  double v = vmaux_check_number(L, index);
  // The negated comparison refuses NaN too. ok is only ever cleared here, so one flag serves
  // several arguments in a row, and the 0 returned keeps the box sizes computed from it small.
  if (!(std::fabs(v) <= double(VX_DRAW_COORD_LIMIT))) {
    *ok = false;
    return 0;
  }
  // Cuts toward zero: -3.7 gives -3.
  return int(std::trunc(v));
}

// What follows the shape's own arguments: an option table at the index (as
// the last argument), or a plain rotation there or at rotation_index.
struct ShapeOptions {
  // The constructor fills both members, so a command called without options still has defaults to
  // hand to the engine.
  vxTransform transform;
  vxLayerOptions layer;
  ShapeOptions() {
    init_transform(&transform);
    std::memset(&layer, 0, sizeof layer);
  }
};

bool is_table(vxVMState* L, int index) { return vm_type(L, index) == VM_TTABLE; }

vxErrorCode read_options(vxVMState* L, int index, int64_t w, int64_t h, int extra, ShapeOptions* o) {
  return read_display_options(L, index, int(w), int(h), 0, 0, 0, &o->transform, &o->layer, DOPT_INIT | extra);
}

// The older form: a rotation in whole degrees for the shape's box.
void rotate(ShapeOptions* o, int64_t w, int64_t h, int angle) {
  init_transform(&o->transform);
  // The record keeps the angle too: a layer made again rebuilds its matrix
  // from it.
  o->transform.rotation = angle % 360;
  // The remainder keeps the sign, so -450 gives -90.
  set_transform(&o->transform, 0, 0, int(w), int(h), 1.0, 1.0, angle % 360);
}

// The sixth argument is an option table only when it is the last one; otherwise it is the round
// level, and a seventh may give the rotation. Line does the same with its thickness, and Arc with
// its direction two places further on.
int Box(vxVMState* L) {
  check_arg_count(L, 4, 7);
  const int n = vm_get_top(L);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok);
  int w = coordinate_arg(L, 3, &ok), h = coordinate_arg(L, 4, &ok);
  int colour = vmaux_opt_int(L, 5, 0);
  int round_level = 0;
  ShapeOptions o;
  if (n == 6 && is_table(L, 6)) {
    if (vxErrorCode rc = read_options(L, 6, w, h, 0, &o)) return rc;
    get_field_int(L, 6, "roundlevel", &round_level);
  } else if (n >= 6) {
    round_level = vmaux_check_int(L, 6);
  }
  if (n == 7 && !is_table(L, 7)) rotate(&o, w, h, vmaux_check_int(L, 7));
  // The limit is judged only after the options have been read, so an error in those is reported
  // first.
  if (!ok) return ERR_WRONG_USAGE;
  return render_box(L, nullptr, -1, nullptr, get_draw_style(), x, y, w, h, colour, round_level, &o.transform, &o.layer,
                    0);
}

// The options or rotation of Circle and Ellipse at the index.
vxErrorCode ellipse_options(vxVMState* L, int index, int64_t w, int64_t h, int extra, ShapeOptions* o) {
  // Without that argument the defaults of ShapeOptions stand. Polygon uses this helper as well.
  if (vm_get_top(L) < index) return 0;
  if (is_table(L, index)) return read_options(L, index, w, h, extra, o);
  rotate(o, w, h, vmaux_check_int(L, index));
  return 0;
}

int Circle(vxVMState* L) {
  check_arg_count(L, 3, 5);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok), r = coordinate_arg(L, 3, &ok);
  int colour = vmaux_opt_int(L, 4, 0);
  ShapeOptions o;
  // The centre pixel and r pixels on each side: a radius of 10 gives 21.
  int64_t box = 2 * int64_t(r) + 1;
  // DOPT_NO_ROTATE goes along only with a table; a plain number as the fifth argument is still
  // taken as a rotation.
  if (vxErrorCode rc = ellipse_options(L, 5, box, box, DOPT_NO_ROTATE, &o)) return rc;
  if (!ok) return ERR_WRONG_USAGE;
  return redraw_ellipse_layer(L, nullptr, -1, nullptr, get_draw_style(), x, y, CIRCLE, r, r, colour, &o.transform,
                              &o.layer, 0);
}

int Ellipse(vxVMState* L) {
  check_arg_count(L, 4, 6);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok);
  int a = coordinate_arg(L, 3, &ok), b = coordinate_arg(L, 4, &ok);
  int colour = vmaux_opt_int(L, 5, 0);
  ShapeOptions o;
  if (vxErrorCode rc = ellipse_options(L, 6, 2 * int64_t(a) + 1, 2 * int64_t(b) + 1, 0, &o)) return rc;
  if (!ok) return ERR_WRONG_USAGE;
  return redraw_ellipse_layer(L, nullptr, -1, nullptr, get_draw_style(), x, y, ELLIPSE, a, b, colour, &o.transform,
                              &o.layer, 0);
}

int Arc(vxVMState* L) {
  check_arg_count(L, 6, 9);
  const int n = vm_get_top(L);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok);
  int a = coordinate_arg(L, 3, &ok), b = coordinate_arg(L, 4, &ok);
  int start = vmaux_check_int(L, 5), end = vmaux_check_int(L, 6);
  int colour = vmaux_opt_int(L, 7, 0);
  int clockwise = 1;
  ShapeOptions o;
  // The box of the whole ellipse, whatever the angles, as in build_shape_outline, so the rotation
  // does not depend on the sweep.
  const int64_t w = 2 * int64_t(a) + 1, h = 2 * int64_t(b) + 1;
  if (n == 8 && is_table(L, 8)) {
    if (vxErrorCode rc = read_options(L, 8, w, h, 0, &o)) return rc;
    get_field_int(L, 8, "clockwise", &clockwise);
  } else if (n >= 8) {
    clockwise = vmaux_check_int(L, 8);
  }
  if (n == 9 && !is_table(L, 9)) rotate(&o, w, h, vmaux_check_int(L, 9));
  if (!ok) return ERR_WRONG_USAGE;
  return redraw_arc_layer(L, nullptr, -1, nullptr, get_draw_style(), x, y, a, b, start, end, colour, clockwise,
                          &o.transform, &o.layer, 0);
}

int Polygon(vxVMState* L) {
  check_arg_count(L, 4, 6);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok);
  vmaux_check_table(L, 3);
  int count = vmaux_check_int(L, 4);
  int colour = vmaux_opt_int(L, 5, 0);
  // Checked before the table is read, so a call refused here allocates nothing. Asking for at
  // least 2 also keeps read_polygon_points out of its open-ended mode, which a count of 0 selects.
  if (!ok || count < 2 || count > VX_POLYGON_MAX_VERTICES) return ERR_WRONG_USAGE;
  int points_count = 0, w = 0, h = 0, min_x = 0, min_y = 0;
  double* raw = nullptr;
  if (vxErrorCode rc = read_polygon_points(L, 3, count, &points_count, &raw, &w, &h, &min_x, &min_y)) return rc;
  // Takes ownership at once, so that the returns below release the points. The engine call is only
  // lent the pointer.
  std::unique_ptr<double, void (*)(void*)> points(raw, mem_free);
  ShapeOptions o;
  if (vxErrorCode rc = ellipse_options(L, 6, w, h, 0, &o)) return rc;
  // The vertices are given relative to (x, y).
  int64_t px = int64_t(x) + min_x, py = int64_t(y) + min_y;
  // x and the smallest vertex can each be within the limit while their sum is not, so the 64-bit
  // sum is tested again before it is narrowed to int.
  if (std::llabs(px) > VX_DRAW_COORD_LIMIT || std::llabs(py) > VX_DRAW_COORD_LIMIT) return ERR_WRONG_USAGE;
  // points_count and not count goes on, because reading may have added the closing point: an open
  // triangle given as 3 vertices arrives as 4.
  return redraw_polygon_layer(L, nullptr, -1, nullptr, get_draw_style(), int(px), int(py), w, h, points.get(),
                              points_count, colour, &o.transform, &o.layer, 0);
}

int Line(vxVMState* L) {
  check_arg_count(L, 4, 7);
  const int n = vm_get_top(L);
  bool ok = true;
  int x1 = coordinate_arg(L, 1, &ok), y1 = coordinate_arg(L, 2, &ok);
  int x2 = coordinate_arg(L, 3, &ok), y2 = coordinate_arg(L, 4, &ok);
  int colour = vmaux_opt_int(L, 5, 0);
  int thickness = 1;
  ShapeOptions o;
  // Both end pixels count: x from 10 to 4 gives 6 + 1 = 7.
  const int64_t w = std::llabs(int64_t(x2) - x1) + 1, h = std::llabs(int64_t(y2) - y1) + 1;
  if (n == 6 && is_table(L, 6)) {
    if (vxErrorCode rc = read_options(L, 6, w, h, DOPT_NO_SIZE, &o)) return rc;
    get_field_int(L, 6, "thickness", &thickness);
  } else if (n >= 6) {
    thickness = vmaux_check_int(L, 6);
  }
  if (n == 7 && !is_table(L, 7)) rotate(&o, w, h, vmaux_check_int(L, 7));
  if (!ok) return ERR_WRONG_USAGE;
  // The box corner takes the smaller of each coordinate, while the ends keep the script's order,
  // so it is still known which way the line slopes.
  return render_line(L, nullptr, -1, nullptr, get_draw_style(), x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1, y1, x2, y2,
                     colour, thickness, &o.transform, &o.layer, 0);
}

int Plot(vxVMState* L) {
  check_arg_count(L, 2, 3);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok);
  uint32_t colour = uint32_t(vmaux_opt_int(L, 3, 0));
  if (!ok) return 0;  // far outside any picture: nothing to plot
  return plot_output_pixel(L, x, y, colour);
}

int ReadPixel(vxVMState* L) {
  check_arg_count(L, 2, 2);
  bool ok = true;
  int x = coordinate_arg(L, 1, &ok), y = coordinate_arg(L, 2, &ok);
  // A coordinate beyond the limit counts as a pixel out of range here, not as wrong usage; Plot
  // passes over it without an error.
  if (!ok) return ERR_PIXEL_OUT_OF_RANGE;
  uint32_t value = 0;
  if (vxErrorCode rc = read_output_pixel(x, y, &value)) return rc;
  vm_push_number(L, double(value));
  // A command returns either an error code or the number of results it left on the stack, here
  // one.
  return 1;
}

int Cls(vxVMState* L) {
  check_arg_count(L, 0, 1);
  uint32_t colour = uint32_t(vmaux_opt_int(L, 1, 0));
  return clear_output(L, colour);
}

// The style changes are read completely before anything is stored, so that
// a refused call leaves the style as it was.
int SetFillStyle(vxVMState* L) {
  check_arg_count(L, 1, 5);
  const int fill = vmaux_check_int(L, 1);
  // Fields that the chosen style does not set keep their values, so the gradient colours survive a
  // change to FILLCOLOR and back.
  vxDrawStyle s = *get_draw_style();
  switch (fill) {
    case FILLNONE: s.outlineThickness = vmaux_opt_int(L, 2, 1); break;
    case FILLCOLOR: break;
    case FILLGRADIENT:
      s.gradientStyle = vmaux_check_int(L, 2);
      s.gradientStartColour = vmaux_check_int(L, 3);
      s.gradientEndColour = vmaux_check_int(L, 4);
      s.gradientAngle = vmaux_opt_int(L, 5, 0);
      break;
    case FILLTEXTURE: get_object_id(&s.textureBrush, L, 2); break;
    default: return ERR_WRONG_USAGE;
  }
  // Reached only for a known style. The copy then passes through clamp_draw_style before it
  // replaces the shared style.
  s.fillStyle = fill;
  *get_draw_style() = *clamp_draw_style(&s);
  return 0;
}

int SetFormStyle(vxVMState* L) {
  check_arg_count(L, 1, 4);
  const int n = vm_get_top(L);
  const int form = vmaux_check_int(L, 1);
  vxDrawStyle s = *get_draw_style();
  // Tested first and as a bit, so NORMAL combined with other flags still drops them all.
  if (form & NORMAL) {
    s.formStyle = NORMAL;
  } else if (form == SHADOW) {
    // Each trailing argument is optional, and one left out keeps the value set earlier.
    if (n >= 2) s.shadowColour = vmaux_check_int(L, 2);
    if (n >= 3) s.shadowSize = vmaux_check_int(L, 3);
    if (n >= 4) s.shadowDirection = vmaux_check_int(L, 4);
    // The flag is added to those already set, so SHADOW followed by EDGE asks for both.
    s.formStyle |= SHADOW;
  } else if (form == EDGE) {
    // With four arguments neither the colour nor the size is taken.
    if (n == 2 || n == 3) s.edgeColour = vmaux_check_int(L, 2);
    if (n == 3) s.edgeSize = vmaux_check_int(L, 3);
    s.formStyle |= EDGE;
  } else {
    // Combined flags such as SHADOW | EDGE match neither comparison above and end up here, where
    // no further arguments are taken.
    if (n > 1) return ERR_TOO_MANY_ARGUMENTS;
    s.formStyle |= form;
  }
  *get_draw_style() = *clamp_draw_style(&s);
  return 0;
}

// open_draw_library uses this table twice, for the functions and for their names. The null pair
// ends it, so new entries belong before that.
const vxFunctionEntry kDrawFunctions[] = {
    {"Box", Box},       {"Plot", Plot},       {"Ellipse", Ellipse},           {"Line", Line},
    {"Circle", Circle}, {"Polygon", Polygon}, {"SetFillStyle", SetFillStyle}, {"ReadPixel", ReadPixel},
    {"Cls", Cls},       {"Arc", Arc},         {"SetFormStyle", SetFormStyle}, {nullptr, nullptr},
};

// #name makes text of the argument without expanding it, so the script's name stays BOX even where
// BOX is itself a macro. C(RED, 0xFF0000) gives the name RED and the number 16711680.
#define C(name, value) \
  { #name, nullptr, double(value) }
const vxConstantEntry kDrawConstants[] = {
    C(BLACK, 0x000000),
    C(MAROON, 0x800000),
    C(GREEN, 0x008000),
    C(OLIVE, 0x808000),
    C(NAVY, 0x000080),
    C(PURPLE, 0x800080),
    C(TEAL, 0x008080),
    C(GRAY, 0x808080),
    C(SILVER, 0xC0C0C0),
    C(RED, 0xFF0000),
    C(LIME, 0x00FF00),
    C(YELLOW, 0xFFFF00),
    C(BLUE, 0x0000FF),
    C(FUCHSIA, 0xFF00FF),
    C(AQUA, 0x00FFFF),
    C(WHITE, 0xFFFFFF),
    C(FILLNONE, FILLNONE),
    C(FILLCOLOR, FILLCOLOR),
    C(FILLGRADIENT, FILLGRADIENT),
    C(FILLTEXTURE, FILLTEXTURE),
    C(BOX, BOX),
    C(CIRCLE, CIRCLE),
    C(ELLIPSE, ELLIPSE),
    C(LINE, LINE),
    C(PLOT, PLOT),
    C(POLYGON, POLYGON),
    C(ARC, ARC),
    {nullptr, nullptr, 0},
};
#undef C

}  // namespace

// The engine is set up first, so that no command is registered if that fails. Returns the first
// error met, or 0.
vxErrorCode open_draw_library(vxVMState* L) {
  if (vxErrorCode rc = init_draw_library()) return rc;
  vmaux_register_library(L, nullptr, kDrawFunctions, 0);
  if (vxErrorCode rc = register_library_names(kDrawFunctions, "draw")) return rc;
  vmaux_register_constants(L, kDrawConstants);
  return 0;
}
