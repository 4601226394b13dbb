// The graphics library: its table of functions and constants, the colour
// functions, and the library's teardown.
#include "display/graphics_library.h"

#include <cmath>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/display_options.h"
#include "display/gfx_cache.h"
#include "display/image_save.h"
#include "display/layer_commands.h"
#include "display/object_attributes.h"
#include "display/output.h"
#include "display/pointer.h"
#include "display/position.h"
#include "display/shutdown.h"
#include "gfx/image_load.h"
#include "objects/bgpic.h"
#include "objects/draw.h"
#include "osdep/os.h"
#include "vm/vmaux.h"

namespace {

// Reads the argument as a floating number first, because a colour can use all 32 bits: 0xFFFFFFFF
// is beyond a signed int. The unsigned result lets the callers shift without dragging a sign bit
// along.
uint32_t colour_arg(vxVMState* L, int index) {
  return uint32_t(vmaux_double_to_int_pattern(vmaux_check_number(L, index)));
}

// Pushes one number and returns 1, the count of results, so callers can return it directly. A
// double holds each 32-bit value exactly, and going through uint32_t makes 0xFFFFFFFF arrive as
// 4294967295, not as -1.
int push_unsigned(vxVMState* L, uint32_t v) {
  vm_push_number(L, double(v));
  return 1;
}

int VWait(vxVMState* L) {
  check_arg_count(L, 0, 0);
  wait_vblank(L);
  return 0;
}

int SetFPSLimit(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int fps = vmaux_check_int(L, 1);
  // Negative limits are stored as 0, so -5 and 0 have the same effect. The null first argument
  // means that no display is named: the limit is one setting for the whole player.
  os_set_attribute(nullptr, OSATTR_FPS, fps < 0 ? 0 : fps);
  return 0;
}

int GetFPSLimit(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // The limit is read back from the platform layer; no second copy is kept here that could fall
  // out of step.
  vm_push_number(L, double(os_get_attribute(nullptr, OSATTR_FPS)));
  return 1;
}

// Only the file name is required; the rest falls back to a BMP of the window. The returned value
// is save_snapshot's code, and nothing is pushed for the script.
int SaveSnapshot(vxVMState* L) {
  check_arg_count(L, 1, 4);
  const char* file = vmaux_check_string(L, 1, nullptr);
  int source = vmaux_opt_int(L, 2, SNAPWINDOW);
  int format = vmaux_opt_int(L, 3, IMGFMT_BMP);
  int quality = 90, colors = 256, dither = 0;
  // The defaults above must be set before this call, which changes only what the script gave. The
  // options are looked for at argument 4 alone, so a script has to fill source and format before
  // it can pass them.
  get_save_options(L, 4, &quality, &colors, &dither);
  return save_snapshot(file, source, format, quality, colors, dither);
}

// Answers two results: 1 or 0, and a table with width, height and alpha. The file goes through the
// normal picture loader with no place for the pixels, so a picture passes here only if that loader
// accepts it.
int IsPicture(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* file = get_file_arg(L, 1, 0);
  int w = 0, h = 0, has_alpha = 0;
  vxErrorCode rc = load_image_file(file, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, &w, &h, &has_alpha);
  // A failed load is an answer, not an error. The three values are cleared in case the loader had
  // set some before it failed, so the table then holds zeros and still has its three fields.
  if (rc) w = h = has_alpha = 0;
  vm_push_number(L, rc ? 0 : 1);
  vm_new_table(L);
  set_field_int(L, "width", w);
  set_field_int(L, "height", h);
  set_field_int(L, "alpha", has_alpha);
  return 2;
}

// Red, Green and Blue shift their channel down to the lowest byte and mask it, so a transparency
// byte at the top does not matter: for 0x80FF4020 they give 255, 64 and 32.
int Red(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return push_unsigned(L, (colour_arg(L, 1) >> 16) & 255);
}
int Green(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return push_unsigned(L, (colour_arg(L, 1) >> 8) & 255);
}
int Blue(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return push_unsigned(L, colour_arg(L, 1) & 255);
}
// The arguments are joined without masking: RGB(255, 128, 0) gives 0xFF8000, while a green of 256
// sets the lowest bit of red. A caller that needs clean channels has to limit them first.
int RGB(vxVMState* L) {
  check_arg_count(L, 3, 3);
  uint32_t r = colour_arg(L, 1), g = colour_arg(L, 2), b = colour_arg(L, 3);
  // Values above 255 spill into the next channel, as they always did.
  return push_unsigned(L, b | (g << 8) | (r << 16));
}
// ARGB(128, 0xFF0000) gives 0x80FF0000. The colour's own top byte is not cleared first, so bits
// already set there stay set in the result.
int ARGB(vxVMState* L) {
  check_arg_count(L, 2, 2);
  uint32_t a = colour_arg(L, 1), c = colour_arg(L, 2);
  return push_unsigned(L, c | (a << 24));
}
int MixRGB(vxVMState* L) {
  check_arg_count(L, 3, 3);
  int a = int(colour_arg(L, 1)), b = int(colour_arg(L, 2));
  double w = get_number_or_percent(L, 3, 255, 0, nullptr);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // weight is cut to a whole number afterwards: 127.5 mixes as 127.
  if (!(w >= 0 && w <= 255)) return ERR_WRONG_USAGE;
  // The mask drops the top byte, so the result is a plain 24-bit colour even when the inputs
  // carried transparency.
  return push_unsigned(L, uint32_t(mix_rgb(a, b, int(w))) & 0xFFFFFF);
}
int GetRealColor(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // Every picture of the player has 32-bit pixels: colours come back as given.
  return push_unsigned(L, colour_arg(L, 1));
}
int GetPen(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int n = vmaux_check_int(L, 1);
  // Pen numbers outside the table are pulled to its nearest end instead of being refused: -5 reads
  // pen 0 and 300 reads pen 255.
  n = n < 0 ? 0 : n > 255 ? 255 : n;
  vxBGPic* b = current_bgpic;
  // With no current picture, or one without a palette, the script gets 0xFFFFFFFF, the same number
  // as its NOTRANSPARENCY constant.
  return push_unsigned(L, b && b->palette ? b->palette[n] : 0xFFFFFFFFu);
}
int DumpVideoTime(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vm_push_number(L, -1);
  return 1;
}

// The table is walked twice when the library opens, for the functions and for their names, and the
// pair of nulls marks its end. New entries must go before that pair.
const vxFunctionEntry kGraphicsFunctions[] = {
    {"Red", Red},
    {"Green", Green},
    {"Blue", Blue},
    {"RGB", RGB},
    {"ARGB", ARGB},
    {"MovePointer", MovePointer},
    {"HidePointer", HidePointer},
    {"SetPointer", SetPointer},
    {"ShowPointer", ShowPointer},
    {"GetAttribute", GetAttribute},
    {"GetPen", GetPen},
    {"VWait", VWait},
    {"SetFPSLimit", SetFPSLimit},
    {"GetFPSLimit", GetFPSLimit},
    {"IsPicture", IsPicture},
    {"GetRealColor", GetRealColor},
    {"SaveSnapshot", SaveSnapshot},
    {"MixRGB", MixRGB},
    {"CreateClipRegion", CreateClipRegion},
    {"SetClipRegion", SetClipRegion},
    {"FreeClipRegion", FreeClipRegion},
    {"CreatePointer", CreatePointer},
    {"FreePointer", FreePointer},
    {"AsyncDrawFrame", AsyncDrawFrame},
    {"CancelAsyncDraw", CancelAsyncDraw},
    {"FinishAsyncDraw", FinishAsyncDraw},
    {"DumpVideoTime", DumpVideoTime},
    {nullptr, nullptr},
};

// The name is only turned into text, which keeps it from being expanded even if it is a macro
// itself; the value is used normally. This is why a script name can stand beside a literal or
// beside the constant of the same name.
#define C(name, value) \
  { #name, nullptr, double(value) }
// Several values are shared on purpose of the list itself: SHAPE and MASK are both 28, NONE and
// NORMALSPEED both -1, so a number alone does not tell which name was used. Where a literal stands
// here and the C++ code compares with a constant of that name, as with SNAPDISPLAY or IMGFMT_PNG,
// the two must stay equal.
const vxConstantEntry kGraphicsConstants[] = {
    C(CENTER, -100000),
    C(LEFT, -90000),
    C(RIGHT, -80000),
    C(TOP, -70000),
    C(BOTTOM, -60000),
    C(LEFTOUT, -50000),
    C(RIGHTOUT, -40000),
    C(TOPOUT, -30000),
    C(BOTTOMOUT, -20000),
    C(BRUSH, 3),
    C(TEXTOBJECT, 8),
    C(DISPLAY, 21),
    C(BGPIC, 1),
    C(ANIM, 4),
    C(BRUSHPART, 12),
    C(BGPICPART, 13),
    C(PRINT, 11),
    C(TEXTOUT, 9),
    C(LAYER, LAYER),
    C(HIDEBRUSH, HIDEBRUSH),
    C(INSERTBRUSH, INSERTBRUSH),
    C(HIDELAYER, HIDELAYER),
    C(UNDO, UNDO),
    C(REMOVELAYER, REMOVELAYER),
    C(NEXTFRAME, NEXTFRAME),
    C(SHAPE, 28),
    C(SPRITE, 32),
    C(NEXTFRAME2, NEXTFRAME2),
    C(CLIPREGION, 35),
    C(POINTER, 36),
    C(ASYNCDRAW, 37),
    C(DOUBLEBUFFER, 38),
    C(MASK, 28),
    C(ALPHACHANNEL, 30),
    C(MEMORY, 39),
    C(EVENTHANDLER, 40),
    C(INTERVAL, 41),
    C(TIMEOUT, 42),
    C(FONT, 43),
    C(FILE, 44),
    C(DIRECTORY, 45),
    C(BRUSH_VS_BOX, BRUSH_VS_BOX),
    C(LAYER_VS_BOX, LAYER_VS_BOX),
    C(SPRITE_VS_BOX, SPRITE_VS_BOX),
    C(ATTRWIDTH, ATTRWIDTH),
    C(ATTRHEIGHT, ATTRHEIGHT),
    C(ATTRMAXWIDTH, ATTRMAXWIDTH),
    C(ATTRMAXHEIGHT, ATTRMAXHEIGHT),
    C(ATTRBGPIC, ATTRBGPIC),
    C(ATTRTRANSPARENTCOLOR, ATTRTRANSPARENTCOLOR),
    C(ATTRLAYERS, ATTRLAYERS),
    C(ATTRXPOS, ATTRXPOS),
    C(ATTRYPOS, ATTRYPOS),
    C(ATTRTYPE, ATTRTYPE),
    C(ATTRVISIBLE, ATTRVISIBLE),
    C(ATTRNUMFRAMES, ATTRNUMFRAMES),
    C(ATTRCURFRAME, ATTRCURFRAME),
    C(ATTRLAYERID, ATTRLAYERID),
    C(ATTRDURATION, ATTRDURATION),
    C(ATTRPITCH, ATTRPITCH),
    C(ATTRHASMASK, ATTRHASMASK),
    C(ATTRHASALPHA, ATTRHASALPHA),
    C(ATTRPOSITION, ATTRPOSITION),
    C(ATTRFORMAT, ATTRFORMAT),
    C(ATTRBITRATE, ATTRBITRATE),
    C(ATTRCURSORX, ATTRCURSORX),
    C(ATTRCURSORY, ATTRCURSORY),
    C(ATTRONSCREEN, ATTRONSCREEN),
    C(ATTRBORDERLEFT, ATTRBORDERLEFT),
    C(ATTRBORDERTOP, ATTRBORDERTOP),
    C(ATTRBORDERRIGHT, ATTRBORDERRIGHT),
    C(ATTRBORDERBOTTOM, ATTRBORDERBOTTOM),
    C(ATTRHOSTWIDTH, ATTRHOSTWIDTH),
    C(ATTRHOSTHEIGHT, ATTRHOSTHEIGHT),
    C(ATTRFONTASCENDER, ATTRFONTASCENDER),
    C(ATTRFONTDESCENDER, ATTRFONTDESCENDER),
    C(ATTRFONTNAME, ATTRFONTNAME),
    C(ATTRFONTSIZE, ATTRFONTSIZE),
    C(ATTRFONTSCALABLE, ATTRFONTSCALABLE),
    C(ATTRFONTAA, ATTRFONTAA),
    C(ATTRTEXT, ATTRTEXT),
    C(ATTRFRAMEDELAY, ATTRFRAMEDELAY),
    C(ATTRPOINTER, ATTRPOINTER),
    C(ATTRCLIPREGION, ATTRCLIPREGION),
    C(ATTRSTATE, ATTRSTATE),
    C(ATTRACTIVE, ATTRACTIVE),
    C(ATTRMODE, ATTRMODE),
    C(ATTRSCALEMODE, ATTRSCALEMODE),
    C(ATTRSCALEWIDTH, ATTRSCALEWIDTH),
    C(ATTRSCALEHEIGHT, ATTRSCALEHEIGHT),
    C(ATTRBORDERLESS, ATTRBORDERLESS),
    C(ATTRFIXED, ATTRFIXED),
    C(ATTRSIZEABLE, ATTRSIZEABLE),
    C(ATTRNOHIDE, ATTRNOHIDE),
    C(ATTRNOMODESWITCH, ATTRNOMODESWITCH),
    C(ATTRTITLE, ATTRTITLE),
    C(ATTRMARGINLEFT, ATTRMARGINLEFT),
    C(ATTRMARGINRIGHT, ATTRMARGINRIGHT),
    C(ATTROUTPUTDEVICE, ATTROUTPUTDEVICE),
    C(ATTRDOUBLEBUFFER, ATTRDOUBLEBUFFER),
    C(ATTRHOSTDEPTH, ATTRHOSTDEPTH),
    C(ATTRSIZE, ATTRSIZE),
    C(ATTRFUNCTION, ATTRFUNCTION),
    C(ATTRUSERDATA, ATTRUSERDATA),
    C(ATTRCOUNT, ATTRCOUNT),
    C(ATTRNOCLOSE, ATTRNOCLOSE),
    C(ATTRGROUP, ATTRGROUP),
    C(ATTRMASKMODE, ATTRMASKMODE),
    C(ATTRALPHAINTENSITY, ATTRALPHAINTENSITY),
    C(NOTRANSPARENCY, 4294967295.0),
    C(USELAYERPOSITION, 100000),
    C(KEEPASPRAT, 100000),
    C(NONE, -1),
    C(NORMALSPEED, -1),
    C(FASTSPEED, -2),
    C(SLOWSPEED, -3),
    C(DEFAULTSPEED, -4),
    C(LINEAR, GRADIENT_LINEAR),
    C(SNAPWINDOW, 0),
    C(SNAPDISPLAY, 1),
    C(SNAPDESKTOP, 2),
    C(IMGFMT_BMP, 0),
    C(IMGFMT_PNG, 1),
    C(IMGFMT_JPEG, 2),
    C(IMGFMT_GIF, 3),
    C(IMGFMT_ILBM, 4),
    C(ANMFMT_GIF, 0),
    C(ANMFMT_MJPEG, 1),
    C(STDPTR_SYSTEM, STDPTR_SYSTEM),
    C(STDPTR_BUSY, STDPTR_BUSY),
    C(STDPTR_CUSTOM, STDPTR_CUSTOM),
    C(ADF_FX, ADF_FX),
    C(ADF_MOVEOBJECT, ADF_MOVEOBJECT),
    C(ADF_ANIM, ADF_ANIM),
    {nullptr, nullptr, 0},
};
#undef C

}  // namespace

vxErrorCode open_graphics_library(vxVMState* L) {
  // The fallback display is made once and kept if the library is opened again. If registering the
  // names fails further down it stays allocated until free_graphics_objects releases it.
  if (!g_fallback_display) {
    g_fallback_display = static_cast<vxDisplay*>(mem_alloc(sizeof(vxDisplay), 1));
    if (!g_fallback_display) return ERR_OUT_OF_MEMORY;
    g_fallback_display->outputMode = OUTPUT_OFFSCREEN;
  }
  vmaux_register_library(L, nullptr, kGraphicsFunctions, 0);
  vxErrorCode rc = register_library_names(kGraphicsFunctions, "graphics");
  if (rc) return rc;
  vmaux_register_constants(L, kGraphicsConstants);
  return 0;
}

void free_graphics_objects() {
  free_gfx_cache();
  free_all_clip_regions();
  free_all_pointer_images();
  free_safeblt_scratch();
  mem_free(g_fallback_display);
  // Clearing the pointer lets a later open_graphics_library make a new fallback display instead of
  // using freed memory.
  g_fallback_display = nullptr;
}
