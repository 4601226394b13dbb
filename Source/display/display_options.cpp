// The attribute tables of CreateDisplay and SetDisplayAttributes read into a
// vxDisplayAttributes record, checked in the order the display library has
// always checked them; the display code applies the record.
#include "display/display_options.h"

#include "core/args.h"
#include "core/errors.h"
#include "core/messages.h"
#include "display/display.h"
#include "objects/bgpic.h"
#include "objects/picture_drawer.h"
#include "vm/vmaux.h"

namespace {

// Reads one optional list of rows into regions. The count is written only when the whole list is
// good, so a missing list or an error leaves it as the caller set it, though rows before a bad one
// are already stored. Each return pops what was pushed here, so the stack is level for the next
// read.
vxErrorCode read_region_table(vxVMState* L, int table, const char* key, vxDisplayRegion* regions, int* out_count) {
  vm_push_string(L, key);
  vm_get_table(L, table);
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 1);
    return 0;
  }
  int t = vm_get_top(L);
  vmaux_check_table(L, t);
  int count = 0;
  // Rows are numbered from 0 and the first Nil ends the list: with rows at 0, 1 and 3 the count is
  // 2 and row 3 is never looked at.
  for (;; ++count) {
    vm_raw_get_index(L, t, count);
    if (vm_type(L, -1) == VM_TNIL) {
      vm_pop(L, 1);
      break;
    }
    // The record holds 64 regions of each kind; more is a script error, not
    // a write past the table.
    if (count == VX_MAX_DISPLAY_REGIONS) {
      // Exactly 64 rows still pass, because index 64 is then Nil and the loop has already ended.
      // Two values are popped: the row and the list.
      vm_pop(L, 2);
      set_error_string("64 regions");
      return ERR_INTERNAL_LIMIT;
    }
    int row = vm_get_top(L);
    vmaux_check_table(L, row);
    // The type starts as BOX, so a row may leave out "type"; the four numbers have no such default
    // and must be there.
    vxDisplayRegion r{BOX, 0, 0, 0, 0};
    get_field_int(L, row, "type", &r.type);
    if (!get_field_int(L, row, "x", &r.x) || !get_field_int(L, row, "y", &r.y) ||
        !get_field_int(L, row, "width", &r.width) || !get_field_int(L, row, "height", &r.height)) {
      vm_pop(L, 2);
      return ERR_NOT_ENOUGH_ARGUMENTS;
    }
    // A position of 0 is allowed but a size of 0 is not: x 0 with width 1 passes, width 0 is
    // refused.
    if (r.type != BOX || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) {
      vm_pop(L, 2);
      return ERR_WRONG_USAGE;
    }
    regions[count] = r;
    vm_pop(L, 1);
  }
  vm_pop(L, 1);
  *out_count = count;
  return 0;
}

}  // namespace

// Starts from an empty record and returns at the first bad field, so after an error the record may
// be partly filled and must not be applied. The order of the reads decides which error a table
// with several faults reports.
vxErrorCode read_display_attributes(vxVMState* L, int table, int creating, vxDisplayAttributes* a) {
  *a = no_display_attributes();
  if (vxErrorCode rc = read_region_table(L, table, "dragregion", a->dragRegions, &a->dragRegionCount)) return rc;
  if (vxErrorCode rc = read_region_table(L, table, "sizeregion", a->sizeRegions, &a->sizeRegionCount)) return rc;
  static const struct {
    const char* key;
    int bit;
  } flags[] = {
      {"borderless", DISPF_BORDERLESS}, {"sizeable", DISPF_SIZEABLE},         {"fixed", DISPF_FIXED},
      {"nohide", DISPF_NOHIDE},         {"nomodeswitch", DISPF_NOMODESWITCH}, {"smoothscale", DISPF_SMOOTHSCALE},
      {"active", DISPF_ACTIVE},         {"hidepointer", DISPF_HIDEPOINTER},   {"usequartz", DISPF_USEQUARTZ},
      {"noclose", DISPF_NOCLOSE}};
  for (const auto& f : flags) {
    int v;
    if (!get_field_int(L, table, f.key, &v)) continue;
    // Two masks keep three cases apart: a missing key sets neither bit, "fixed" = 0 sets only the
    // given bit, and "fixed" = 1 sets both. Without flagsGiven a change could not tell "switch
    // off" from "leave alone".
    a->flagsGiven |= f.bit;
    if (v) a->flagsOn |= f.bit;
  }
  a->hasX = get_field_int(L, table, "x", &a->x);
  a->hasY = get_field_int(L, table, "y", &a->y);
  a->hasColour = get_field_uint(L, table, "color", &a->colour);
  // The zero test runs only when the field is there. Negative values pass through to the record.
  if (get_field_int(L, table, "scalewidth", &a->scaleWidth, &a->hasScaleWidth) && a->scaleWidth == 0)
    return ERR_WRONG_USAGE;
  if (get_field_int(L, table, "scaleheight", &a->scaleHeight, &a->hasScaleHeight) && a->scaleHeight == 0)
    return ERR_WRONG_USAGE;
  int mode;
  if (get_field_int(L, table, "scalemode", &mode)) {
    if (mode < 0 || mode > 2) return ERR_WRONG_USAGE;
    a->scaleMode = mode;
  }
  vxObjectId bid;
  int has_bgpic = 0;
  get_field_object_id(L, table, "bgpic", &bid, &has_bgpic);
  if (has_bgpic) {
    if (vxErrorCode rc = find_bgpic(bid, &a->bgpic, 0)) return rc;
  }
  // A new display with a picture leaves both sizes marked as not given; a change to an existing
  // display reads them even beside a picture.
  if (!has_bgpic || !creating) {
    a->hasWidth = get_field_int(L, table, "width", &a->width);
    a->hasHeight = get_field_int(L, table, "height", &a->height);
  }
  vm_push_string(L, "title");
  vm_get_table(L, table);
  if (vm_type(L, -1) != VM_TNIL) a->title = vmaux_check_string(L, vm_get_top(L), &a->titleLength);
  // The title stays reachable through the table while the record is used.
  vm_pop(L, 1);
  if (creating) {
    int v;
    if (get_field_int(L, table, "hidden", &v) && v) a->hidden = 1;
    if (get_field_int(L, table, "layers", &v) && v) a->layers = 1;
    a->hasPrivate1 = get_field_int(L, table, "private1", &a->private1);
    a->hasPrivate2 = get_field_int(L, table, "private2", &a->private2);
    a->hasPrivate3 = get_field_int(L, table, "private3", &a->private3);
  }
  return 0;
}

// The caller puts its defaults in the three values first; they stay as they are when the argument
// is missing, and a table replaces only the keys it holds.
void get_save_options(vxVMState* L, int index, int* quality, int* colors, int* dither) {
  if (vm_get_top(L) != index) return;
  if (vm_type(L, index) == VM_TTABLE) {
    get_field_int(L, index, "quality", quality);
    get_field_int(L, index, "colors", colors);
    get_field_int(L, index, "dither", dither);
  } else {
    *quality = vmaux_check_int(L, index);
  }
}

void read_draw_options(vxVMState* L, int index, int flags, vxDrawOptions* o) {
  *o = vxDrawOptions{};
  if (vm_get_top(L) != index) return;
  o->argument = index;
  if (vm_type(L, index) != VM_TTABLE) {
    // This is only noted in the record, not raised, so that the code applying the record decides
    // what to report.
    o->notTable = 1;
    return;
  }
  // The keys have a rank: a matrix shuts out scale, size and rotation, and a single scale factor
  // shuts out width and height. With scalex = 2 and width = 100 the width is never read.
  if (!get_field_matrix(L, index, "transform", o->matrix, &o->hasMatrix)) {
    get_field_number(L, index, "scalex", &o->scaleX, &o->hasScaleX);
    get_field_number(L, index, "scaley", &o->scaleY, &o->hasScaleY);
    if (!o->hasScaleX && !o->hasScaleY && !(flags & DOPT_NO_SIZE)) {
      get_field_int(L, index, "width", &o->width, &o->hasWidth);
      get_field_int(L, index, "height", &o->height, &o->hasHeight);
    }
    if (!(flags & DOPT_NO_ROTATE)) get_field_int(L, index, "rotate", &o->rotation);
  }
  get_field_int(L, index, "smoothscale", &o->smooth, &o->hasSmooth);
  get_field_number(L, index, "anchorx", &o->anchorX, &o->hasAnchorX);
  get_field_number(L, index, "anchory", &o->anchorY, &o->hasAnchorY);
  if (flags & DOPT_NO_LAYER) return;
  o->layer = 1;
  get_field_int(L, index, "hidden", &o->hidden, &o->hasHidden);
  get_field_percent(L, index, "transparency", 255, 0, &o->transparency, nullptr, &o->hasTransparency);
  get_field_percent(L, index, "tint", 255, 0, &o->tint, nullptr, &o->hasTint);
  get_field_uint(L, index, "tintcolor", &o->tintColour, &o->hasTintColour);
  get_field_layer(L, index, "insertpos", &o->insertPos, &o->hasInsertPos);
  get_field_string(L, index, "name", o->name, sizeof o->name, &o->hasName);
}

vxErrorCode read_display_options(vxVMState* L, int index, int sw, int sh, int tw, int th, int smooth, vxTransform* t,
                                 vxLayerOptions* lo, int flags) {
  vxDrawOptions o;
  // Without a layer record to fill, the layer keys are skipped as well. The added flag serves the
  // reading only; apply_draw_options gets the caller's own flags.
  read_draw_options(L, index, flags | (lo ? 0 : DOPT_NO_LAYER), &o);
  return apply_draw_options(&o, sw, sh, tw, th, smooth, t, lo, flags);
}
