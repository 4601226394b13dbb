// The layers library's style tables: SetLayerStyle's table read into the
// engine's vxLayerStyle, and GetLayerStyle's table of a layer's properties.
#include <cstring>

#include "core/args.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/clip_region.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layers_library.h"
#include "objects/bgpic.h"
#include "objects/draw.h"
#include "objects/text_style.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// The keys that hold one number, by name.
struct NumberKey {
  // Index into the has and value arrays of vxLayerStyle: reading a table sets has[key] to 1 and
  // value[key] to the number.
  int key;
  const char* name;
};
// Transparency, tint, width and height are not listed because they may be percentages and are read
// separately. A new plain number key needs a row here and an LSK_ index that fits both arrays.
constexpr NumberKey kNumberKeys[] = {
    {LSK_TYPE, "type"},
    {LSK_X, "x"},
    {LSK_Y, "y"},
    {LSK_ANCHORX, "anchorx"},
    {LSK_ANCHORY, "anchory"},
    {LSK_SCALEX, "scalex"},
    {LSK_SCALEY, "scaley"},
    {LSK_ROTATE, "rotate"},
    {LSK_SMOOTHSCALE, "smoothscale"},
    {LSK_TINTCOLOR, "tintcolor"},
    {LSK_HIDDEN, "hidden"},
    {LSK_NOCLIPTRANSFORM, "nocliptransform"},
    {LSK_FRAME, "frame"},
    {LSK_PARTX, "partx"},
    {LSK_PARTY, "party"},
    {LSK_PARTWIDTH, "partwidth"},
    {LSK_PARTHEIGHT, "partheight"},
    {LSK_FONTSIZE, "fontsize"},
    {LSK_COLOR, "color"},
    {LSK_FONTSTYLE, "fontstyle"},
    {LSK_FONTSTYLECLEAR, "fontstyleclear"},
    {LSK_SHADOWDIR, "shadowdir"},
    {LSK_SHADOWCOLOR, "shadowcolor"},
    {LSK_SHADOWSIZE, "shadowsize"},
    {LSK_EDGECOLOR, "edgecolor"},
    {LSK_EDGESIZE, "edgesize"},
    {LSK_ALIGN, "align"},
    {LSK_LEFTMARGIN, "leftmargin"},
    {LSK_RIGHTMARGIN, "rightmargin"},
    {LSK_CURSORX, "cursorx"},
    {LSK_CURSORY, "cursory"},
    {LSK_FORMSTYLE, "formstyle"},
    {LSK_FORMSTYLECLEAR, "formstyleclear"},
    {LSK_FILLSTYLE, "fillstyle"},
    {LSK_GRADIENTSTYLE, "gradientstyle"},
    {LSK_GRADIENTANGLE, "gradientangle"},
    {LSK_GRADIENTSTARTCOLOR, "gradientstartcolor"},
    {LSK_GRADIENTENDCOLOR, "gradientendcolor"},
    {LSK_OUTLINETHICKNESS, "outlinethickness"},
    {LSK_SIZEX, "sizex"},
    {LSK_SIZEY, "sizey"},
    {LSK_ROUNDLEVEL, "roundlevel"},
    {LSK_RADIUS, "radius"},
    {LSK_RADIUSA, "radiusa"},
    {LSK_RADIUSB, "radiusb"},
    {LSK_STARTANGLE, "startangle"},
    {LSK_ENDANGLE, "endangle"},
    {LSK_CLOCKWISE, "clockwise"},
    {LSK_THICKNESS, "thickness"},
};

// Pushes table[name] and answers its type (the value stays pushed).
int push_key(vxVMState* L, int t, const char* name) {
  // t has to be an absolute index: the name pushed here moves the top, so a relative index would
  // point at another slot. The caller pops the value, also when it is nil.
  vm_push_string(L, name);
  vm_get_table(L, t);
  return vm_type(L, -1);
}

// A list of numbers (tabs, vertices): anything else raises 1189 with its
// name.
void check_list(vxVMState* L, int index, const char* name) {
  if (vm_type(L, index) == VM_TTABLE) return;
  set_error_string(name);
  vm_raise_error(L, ERR_NUMBER_EXPECTED_IN_FIELD);
}

// Copies the stops from index 0 up to the first nil. A missing key leaves hasTabs at 0, while an
// empty table sets hasTabs with tabCount 0, so the two can be told apart later.
void read_tabs(vxVMState* L, int t, vxLayerStyle* s) {
  if (push_key(L, t, "tabs") == VM_TNIL) {
    vm_pop(L, 1);
    return;
  }
  int list = vm_get_top(L);
  check_list(L, list, "tabs");
  s->hasTabs = 1;
  for (int n = 0;; ++n) {
    vm_raw_get_index(L, list, n);
    int type = vm_type(L, -1);
    // A gap ends the list: with entries at 0, 1 and 3, the first two are read and the one at 3 is
    // ignored.
    if (type == VM_TNIL) {
      vm_pop(L, 1);
      break;
    }
    if (type != VM_TNUMBER) {
      set_error_string("tabs");
      vm_raise_error(L, ERR_NUMBER_EXPECTED_IN_FIELD);
    }
    vm_pop(L, 1);
    // Tested after nil, so a list of exactly VX_STYLE_MAX_TABS stops ends normally and one more
    // number sets the flag. It also keeps n below that limit for the store further down.
    if (n == VX_STYLE_MAX_TABS) {
      // A stop beyond what a layer keeps: refused when a layer takes them.
      s->tabsOverflow = 1;
      break;
    }
    vm_raw_get_index(L, list, n);
    s->tabs[n] = vmaux_double_to_int(vm_to_number(L, -1));
    vm_pop(L, 1);
    s->tabCount = n + 1;
  }
  vm_pop(L, 1);
}

// The result of read_polygon_points is kept in verticesError and not returned, so read_layer_style
// still answers 0 and whoever applies the style has to look at it.
void read_vertices(vxVMState* L, int t, vxLayerStyle* s) {
  if (push_key(L, t, "vertices") == VM_TNIL) {
    vm_pop(L, 1);
    return;
  }
  int list = vm_get_top(L);
  check_list(L, list, "vertices");
  s->hasVertices = 1;
  s->verticesError = read_polygon_points(L, list, 0, &s->vertexCount, &s->vertices, &s->verticesWidth,
                                         &s->verticesHeight, &s->verticesX, &s->verticesY);
  vm_pop(L, 1);
}

// A text key: a copy of its text (with font, a linked font is found first).
int read_text_key(vxVMState* L, int t, const char* name, int font, char** out) {
  // Pushed just to learn whether the key is there; get_field_string_dup looks it up again by name.
  // For a missing key *out is left as it was.
  int type = push_key(L, t, name);
  vm_pop(L, 1);
  if (type == VM_TNIL) return 0;
  return get_field_string_dup(L, t, name, font, out) ? 0 : ERR_OUT_OF_MEMORY;
}

}  // namespace

// A missing key leaves its has flag at 0, so a table can name just the properties to change. The
// style is overwritten without freeing what it held, so pass one that owns no copies. After an
// error the copies made so far are still in it for the caller to free.
int read_layer_style(vxVMState* L, int t, vxLayerStyle* s) {
  *s = vxLayerStyle{};
  for (const NumberKey& k : kNumberKeys) {
    int present = 0;
    double v = 0;
    // present separates a zero from a missing key: x = 0 gives has 1 and value 0, no x leaves has
    // at 0.
    get_field_number(L, t, k.name, &v, &present);
    if (!present) continue;
    s->has[k.key] = 1;
    s->value[k.key] = v;
  }
  // Levels of 0..255 or percentages of 255; sizes or percentages of the
  // layer's own.
  struct PercentKey {
    int key;
    const char* name;
    // What 100% stands for: 255 for the two levels. Width and height pass 0, since the table is
    // read before a layer is picked and may serve several of different sizes.
    double reference;
    int over_100;
    int* percent;
  } percent_keys[] = {
      {LSK_TRANSPARENCY, "transparency", 255, 0, nullptr},
      {LSK_TINT, "tint", 255, 0, nullptr},
      {LSK_WIDTH, "width", 0, 1, &s->widthPercent},
      {LSK_HEIGHT, "height", 0, 1, &s->heightPercent},
  };
  for (const PercentKey& k : percent_keys) {
    double v = 0;
    if (!get_field_percent(L, t, k.name, k.reference, k.over_100, &v, k.percent)) continue;
    s->has[k.key] = 1;
    s->value[k.key] = v;
  }
  s->hasId = get_field_object_id(L, t, "id", &s->id);
  s->hasClip = get_field_object_id(L, t, "clipregion", &s->clip);
  s->hasTexture = get_field_object_id(L, t, "texturebrush", &s->texture);
  s->hasTransform = get_field_matrix(L, t, "transform", s->transform);
  if (int rc = read_text_key(L, t, "text", 0, &s->text)) return rc;
  if (int rc = read_text_key(L, t, "font", 1, &s->font)) return rc;
  read_tabs(L, t, s);
  read_vertices(L, t, s);
  return 0;
}

// One run spans the pairs, so their changes are shown together at the end. It begins after the
// argument checks, when a raise there can no longer leave it open.
int set_layer_style_core(vxVMState* L, int nargs, int no_flush) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  // Every argument is of the right kind before anything changes.
  for (int j = 1; j <= nargs; j += 2) {
    int kind = vm_type(L, j);
    if (kind != VM_TNUMBER && kind != VM_TSTRING) {
      set_error_number(j);
      vm_raise_error(L, ERR_STRING_OR_NUMBER_EXPECTED);
    }
    // With an odd nargs the last table is missing: for 3 arguments, j is 3 and index 4 is empty,
    // which raises as argument 4. The second loop can therefore count on complete pairs.
    if (vm_type(L, j + 1) != VM_TTABLE) {
      set_error_number(j + 1);
      vm_raise_error(L, ERR_TABLE_EXPECTED);
    }
  }
  vxLayerStyleRun run = begin_layer_style_run();
  vxErrorCode rc = 0;
  for (int j = 1; j + 1 <= nargs && !rc; j += 2) {
    struct StyleOwner {
      vxLayerStyle style;
      // Frees the style's copies at the end of the pair, on a break and when a raise unwinds the
      // stack.
      ~StyleOwner() { free_layer_style(&style); }
    } owner;
    // The table is read once for all the layers of its argument (a wrong
    // value raises; what the pairs before changed is shown first).
    int table_rc = 0;
    {
      struct Flush {
        vxLayerStyleRun* run;
        // True while the table is read, so a raise from read_layer_style ends the run here,
        // showing the earlier pairs even when no_flush is set. It is cleared after a normal
        // return; otherwise the run would end at the closing brace and again at the end of the
        // function.
        bool armed = true;
        ~Flush() {
          if (armed) end_layer_style_run(run, 0);
        }
      } flush{&run};
      table_rc = read_layer_style(L, j + 1, &owner.style);
      flush.armed = false;
    }
    if ((rc = table_rc)) break;
    // iteration is the cursor of next_layer_of_arg: it starts at 0 for each pair, and -1 after a
    // call means there is no further layer to fetch.
    int iteration = 0, is_group = 0;
    do {
      // The break below ends just this inner loop and leaves rc at 0, so the pairs that follow
      // still run.
      vxLayer* layer = nullptr;
      // An argument that selects nothing skips its pair.
      if (next_layer_of_arg(L, j, b, &layer, &iteration, &is_group)) break;
      vxLayer* now = nullptr;
      rc = apply_layer_style(L, layer, owner.style, is_group, &run, &now);
    } while (!rc && iteration != -1);
  }
  // What changed is shown, also when a pair failed part-way.
  end_layer_style_run(&run, no_flush);
  return rc;
}

// Fills a new table with the fields of the layer's type, then with those shared by every type. The
// casts rely on content being the parameter struct that belongs to layer->type, and content must
// not be null, since x and y are read from it in any case.
void push_layer_style(vxVMState* L, vxLayer* layer) {
  vm_new_table(L);
  const vxLayerParams* c = layer->content;
  const vxTransform& tr = layer->transform;
  switch (layer->type) {
    case BRUSH:
    case BRUSHPART:
    case BGPICPART: {
      const auto* r = static_cast<const vxBrushLayerParams*>(c);
      set_field_object_id(L, "id", layer->source);
      set_field_int(L, "partx", r->partX);
      set_field_int(L, "party", r->partY);
      set_field_int(L, "partwidth", r->untransformedWidth);
      set_field_int(L, "partheight", r->untransformedHeight);
      break;
    }
    case ANIM:
      // Stored frames count from 0 and scripts count from 1, so a stored 0 is answered as 1.
      set_field_int(L, "frame", static_cast<const vxAnimLayerParams*>(c)->frame + 1);
      set_field_object_id(L, "id", layer->source);
      break;
    case TEXTOBJECT: set_field_object_id(L, "id", layer->source); break;
    case TEXTOUT:
    case PRINT: {
      const auto* r = static_cast<const vxTextLayerParams*>(c);
      const vxTextStyle& s = r->style;
      set_field_number(L, "color", s.colour);
      set_field_int(L, "fontstyle", s.flags);
      set_field_int(L, "shadowdir", s.shadow_direction);
      set_field_number(L, "shadowcolor", s.shadow_colour);
      set_field_int(L, "shadowsize", s.shadow_size);
      set_field_number(L, "edgecolor", s.edge_colour);
      set_field_int(L, "edgesize", s.edge_size);
      set_field_int(L, "align", r->alignment);
      set_field_int(L, "leftmargin", r->leftMargin);
      set_field_int(L, "rightmargin", r->rightMargin);
      // A layer without a font of its own reports the current font, so the answer can change with
      // it. With neither, the size is 0 and the name empty.
      const vxFont* f = s.font ? s.font : get_current_font();
      set_field_int(L, "fontsize", f ? f->requested_size : 0);
      set_field_string(L, "font", f ? f->name.c_str() : "");
      set_field_string(L, "text", r->text ? r->text : "");
      break;
    }
    case BOX:
    case CIRCLE:
    case ELLIPSE:
    case LINE:
    case POLYGON:
    case ARC: {
      const auto* r = static_cast<const vxShapeLayerParams*>(c);
      const vxDrawStyle& s = r->style;
      // The cast keeps a colour with its top bit set positive: a stored -1 is answered as
      // 4294967295.
      set_field_number(L, "color", uint32_t(r->colour));
      set_field_int(L, "formstyle", s.formStyle);
      set_field_int(L, "shadowdir", s.shadowDirection);
      set_field_number(L, "shadowcolor", uint32_t(s.shadowColour));
      set_field_int(L, "shadowsize", s.shadowSize);
      set_field_number(L, "edgecolor", uint32_t(s.edgeColour));
      set_field_int(L, "edgesize", s.edgeSize);
      set_field_int(L, "fillstyle", s.fillStyle);
      set_field_int(L, "gradientstyle", s.gradientStyle);
      set_field_int(L, "gradientangle", s.gradientAngle);
      set_field_number(L, "gradientstartcolor", uint32_t(s.gradientStartColour));
      set_field_number(L, "gradientendcolor", uint32_t(s.gradientEndColour));
      set_field_int(L, "outlinethickness", s.outlineThickness);
      set_field_object_id(L, "texturebrush", s.textureBrush);
      switch (layer->type) {
        case BOX:
          set_field_int(L, "sizex", r->untransformedWidth);
          set_field_int(L, "sizey", r->untransformedHeight);
          set_field_int(L, "roundlevel", r->roundLevel);
          break;
        case CIRCLE: set_field_int(L, "radius", r->radiusA); break;
        case LINE: set_field_int(L, "thickness", r->thickness); break;
        case POLYGON: {
          vm_push_string(L, "vertices");
          vm_new_table(L);
          // Two numbers per corner from index 0, so 3 corners fill the indexes 0 to 5. Without
          // points the loop is skipped and the table stays empty.
          for (int k = 0; r->vertices && k < 2 * r->vertexCount; ++k) {
            vm_push_number(L, r->vertices[k]);
            vm_raw_set_index(L, -2, k);
          }
          vm_set_table(L, -3);
          set_field_int(L, "numvertices", r->vertexCount);
          break;
        }
        // An arc has the two radii of an ellipse as well, hence the fall through.
        case ARC:
          set_field_int(L, "startangle", r->startAngle);
          set_field_int(L, "endangle", r->endAngle);
          set_field_int(L, "clockwise", r->clockwise);
          [[fallthrough]];
        case ELLIPSE:
          set_field_int(L, "radiusa", r->radiusA);
          set_field_int(L, "radiusb", r->radiusB);
          break;
        default: break;
      }
      break;
    }
    default: break;
  }
  set_field_int(L, "x", c->requestedX);
  set_field_int(L, "y", c->requestedY);
  set_field_int(L, "width", tr.targetWidth);
  set_field_int(L, "height", tr.targetHeight);
  set_field_int(L, "rotate", tr.rotation);
  set_field_number(L, "scalex", tr.scaleX);
  set_field_number(L, "scaley", tr.scaleY);
  set_field_number(L, "anchorx", layer->anchorX);
  set_field_number(L, "anchory", layer->anchorY);
  set_field_int(L, "smoothscale", tr.smooth);
  vm_push_string(L, "transform");
  vm_new_table(L);
  const double identity[4] = {1, 0, 0, 1};
  // Without a user matrix the identity is answered, whatever rotate and the scales hold; those are
  // separate fields.
  const double* m = tr.userMatrix ? tr.user : identity;
  for (int k = 0; k < 4; ++k) {
    vm_push_number(L, m[k]);
    vm_raw_set_index(L, -2, k);
  }
  vm_set_table(L, -3);
  set_field_int(L, "transparency", layer->transparency);
  set_field_int(L, "tint", layer->tintLevel);
  set_field_number(L, "tintcolor", uint32_t(layer->tintColour));
  set_field_int(L, "hidden", layer->hidden);
  // A region with a number is answered by its id, one with id 0 by its handle, and -1 means no
  // region.
  if (c->clip) set_field_object_id(L, "clipregion", {c->clip->id, c->clip->id ? nullptr : c->clip->handle});
  else set_field_int(L, "clipregion", -1);
  set_field_string(L, "group", layer->group);
  set_field_string(L, "name", layer->name ? layer->name : "");
}
