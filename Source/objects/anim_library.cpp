// The anim script library: loading, creating, copying, changing, showing,
// playing and recording anims. The functions read and check their
// arguments, call the anim engine and push the results.
#include <cmath>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/display_options.h"
#include "display/object_attributes.h"
#include "display/position.h"
#include "gfx/anim_decoder.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/anim_playback.h"
#include "objects/anim_stream.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/frame_set.h"
#include "objects/object_rules.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Script functions that turn the VM's arguments into calls of the anim engine. Each returns the
// number of values it pushed or an error code, which is why handlers can return an engine result
// directly. Scripts count frames from 1 and the frame tables from 0, so frame numbers are checked
// with frame_arg where needed and lowered by one on the way in. Functions that create an object
// clear its number first and push a handle only for an automatic identifier. The table at the end
// binds the names, and open_anim_library registers it.
int colour_arg(vxVMState* L, int index) { return vmaux_double_to_int_pattern(vmaux_check_number(L, index)); }

// A count or position from a number, kept in 64 bits so that the bounds
// tests see what the script asked for.
int64_t int64_arg(vxVMState* L, int index) {
  // The fraction is cut towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN becomes 0, and values
  // beyond 4e18 are clamped, because converting a double that does not fit into 64 bits is
  // undefined; 1e30 arrives as 4e18 and then fails the caller's bounds test.
  double v = std::trunc(vmaux_check_number(L, index));
  if (!(v == v)) return 0;
  if (v > 4e18) return int64_t(4e18);
  if (v < -4e18) return -int64_t(4e18);
  return int64_t(v);
}

// Takes the script's number, counted from 1; callers subtract 1 only after this has passed.
vxErrorCode frame_arg(vxAnim* a, int frame) {
  return frame < 1 || frame > a->frameCount ? ERR_ANIM_FRAME_OUT_OF_RANGE : 0;
}

// The options table of the recording functions (1140 when the argument is
// not a table).
vxErrorCode options_table(vxVMState* L, int index) {
  // A missing argument and nil both mean that the defaults are kept.
  if (vm_get_top(L) < index || vm_type(L, index) == VM_TNIL) return 0;
  if (vm_type(L, index) != VM_TTABLE) {
    // The argument's index goes along with the error, so the message can name it.
    set_error_number(index);
    return ERR_TABLE_EXPECTED;
  }
  return 0;
}

bool has_table(vxVMState* L, int index) { return vm_get_top(L) >= index && vm_type(L, index) == VM_TTABLE; }

vxErrorCode read_gif_options(vxVMState* L, int index, vxGifFrameOptions* o, bool with_delay) {
  // Without a table the caller's values stay untouched and unchecked.
  if (!has_table(L, index)) return 0;
  get_field_int(L, index, "colors", &o->colours);
  get_field_int(L, index, "dither", &o->dither);
  get_field_uint(L, index, "transparency", &o->transparency);
  get_field_int(L, index, "optimize", &o->optimise);
  // Read for WriteAnimFrame only, which describes one frame at a time; SaveAnim leaves the field
  // alone.
  if (with_delay) get_field_int(L, index, "delay", &o->delay);
  if (o->colours < 2 || o->colours > 256) return ERR_WRONG_USAGE;
  // Reduces the colour to its 24 bits, so 0x12FF0080 becomes 0xFF0080. The value -1 stands for no
  // transparency and has to escape the mask, which would turn it into white.
  if (o->transparency != -1) o->transparency &= 0xFFFFFF;
  if (o->delay < 0) o->delay = 0;
  return 0;
}

// The values are taken as given; no range is tested here.
void read_video_options(vxVMState* L, int index, int* quality, int* fps) {
  if (!has_table(L, index)) return;
  get_field_int(L, index, "quality", quality);
  get_field_int(L, index, "fps", fps);
}

// The result is the count of pushed values, so callers return it as their own. A script that chose
// a number already knows how to reach the object and gets nothing back.
int push_handle(vxVMState* L, const vxNewObjectId& nid, void* record) {
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, record);
  return 1;
}

int LoadAnim(vxVMState* L) {
  check_arg_count(L, 2, 3);
  return load_anim(L, ANIM);
}

int CreateAnim(vxVMState* L) {
  check_arg_count(L, 6, 8);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  vxObjectId brush;
  get_object_id(&brush, L, 2);
  vxFrameSetRequest r{};
  r.cellWidth = vmaux_check_int(L, 3);
  r.cellHeight = vmaux_check_int(L, 4);
  r.frameCount = vmaux_check_int(L, 5);
  r.framesPerRow = vmaux_check_int(L, 6);
  r.x = vmaux_opt_int(L, 7, 0);
  r.y = vmaux_opt_int(L, 8, 0);
  // The old anim goes only after all arguments were read, but before the new one is built: if
  // building fails, the number is left empty.
  if (vxErrorCode rc = clear_anim_number(nid)) return rc;
  r.newId = &nid;
  r.sourceId = &brush;
  r.sourceType = BRUSH;
  r.targetType = ANIM;
  r.argumentCount = 7;
  r.transparentColor = -1;
  return build_frame_set(L, &r);
}

int CopyAnim(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId src;
  get_object_id(&src, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  // The record's address is the handle pushed for an automatic identifier; for a numbered copy it
  // is not used.
  vxAnim* a = nullptr;
  if (vxErrorCode rc = copy_anim(src, nid, &a)) return rc;
  return push_handle(L, nid, a);
}

int FreeAnim(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return free_anim(id, 1);
}

int ScaleAnim(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int smooth = vmaux_opt_int(L, 4, 0);
  vxAnim* a = nullptr;
  // The look-up comes before the sizes are read, because a percentage is taken of the anim's
  // current width or height.
  if (vxErrorCode rc = find_anim_for_change(id, &a)) return rc;
  double w = get_number_or_percent(L, 2, a->width, 1, nullptr);
  double h = get_number_or_percent(L, 3, a->height, 1, nullptr);
  int iw = vmaux_double_to_int(w), ih = vmaux_double_to_int(h);
  // Needs both sizes and the old ones together, since a side left to the aspect ratio is worked
  // out from the other.
  if (vxErrorCode rc = apply_keep_aspect(a->width, a->height, &iw, &ih)) return rc;
  return scale_anim(a, iw, ih, smooth);
}

int ModifyAnimFrames(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int64_t count = int64_arg(L, 2);
  // Without a position the change happens at the end: a count of 2 appends two frames, and -2
  // removes the last two.
  int64_t position = vm_get_top(L) >= 3 ? int64_arg(L, 3) : 0;
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim_for_change(id, &a)) return rc;
  return modify_anim_frames(a, count, position);
}

int GetAnimFrame(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int frame = vmaux_check_int(L, 2);
  vxObjectId id;
  get_object_id(&id, L, 3);
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim(id, &a, 0)) return rc;
  // The anim and the frame are checked before the brush number is cleared, so a wrong frame number
  // does not cost the script an existing brush.
  if (vxErrorCode rc = frame_arg(a, frame)) return rc;
  if (vxErrorCode rc = clear_brush_number(nid)) return rc;
  vxOwnedPlanes planes;
  // A copy is requested because the brush takes ownership of the planes, while the anim must keep
  // its own. The frame comes at the current size, which is why the anim's width and height are
  // passed to add_brush.
  if (vxErrorCode rc = get_anim_frame_images(a, frame - 1, 1, 0, &planes.bitmap, &planes.mask, &planes.alpha))
    return rc;
  vxBrush* b = nullptr;
  if (vxErrorCode rc = add_brush(&nid, a->width, a->height, nullptr, planes.bitmap, a->transparentColor, planes.mask,
                                 planes.alpha, &b))
    return rc;
  // The brush owns the planes only once add_brush has succeeded. Until then they stay in the local
  // holder, which covers the error returns.
  planes.bitmap = nullptr;
  planes.mask = nullptr;
  planes.alpha = nullptr;
  return push_handle(L, nid, b);
}

int LoadAnimFrame(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int frame = vmaux_check_int(L, 2);
  const char* file = get_file_arg(L, 3, 0);
  int key = vm_get_top(L) >= 4 ? colour_arg(L, 4) : -1;
  // Here the brush number is cleared before the file is opened, so a file that fails to load
  // leaves the number unused.
  if (vxErrorCode rc = clear_brush_number(nid)) return rc;
  vxAnimFile* decoder = nullptr;
  int w = 0, h = 0, frames = 0;
  if (vxErrorCode rc = animfile_open(file, &decoder, &w, &h, &frames)) return rc;
  // -1 selects the last frame: in a file of 12 frames it becomes 12, which is index 11 for the
  // decoder. Other values below 1 are refused.
  if (frame == -1) frame = frames;
  if (frame < 1 || frame > frames) {
    animfile_free(decoder);
    return ERR_ANIM_FRAME_OUT_OF_RANGE;
  }
  uint32_t* argb = animfile_get_frame(decoder, frame - 1);
  // The pixel array does not belong to the decoder, so the decoder can be closed before the frame
  // is converted, and the array needs its own mem_free.
  animfile_free(decoder);
  if (!argb) return ERR_LOAD_ANIM_FRAME;
  vxOwnedPlanes planes;
  // This conversion leaves the array with the caller, unlike bitmap_take_argb, so it is freed
  // below whether or not the conversion worked.
  vxErrorCode rc = bitmap_from_argb(argb, key, w, h, &planes.bitmap, &planes.mask);
  mem_free(argb);
  if (rc) return rc;
  vxBrush* b = nullptr;
  if (vxErrorCode arc = add_brush(&nid, w, h, nullptr, planes.bitmap, key, planes.mask, nullptr, &b)) return arc;
  planes.bitmap = nullptr;
  planes.mask = nullptr;
  return push_handle(L, nid, b);
}

int IsAnim(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* file = get_file_arg(L, 1, 0);
  vm_push_number(L, animfile_probe(file) ? 1 : 0);
  return 1;
}

int DisplayAnimFrame(vxVMState* L) {
  check_arg_count(L, 4, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = vmaux_check_int(L, 2), y = vmaux_check_int(L, 3);
  int frame = vmaux_check_int(L, 4);
  vxDrawOptions options;
  read_draw_options(L, 5, 0, &options);
  // The frame is handed on as an index from 0, with no range test at this point.
  return draw_image_object(L, nullptr, nullptr, ANIM, id, frame - 1, 0, 0, x, y, 0, 0, 0, &options, nullptr, nullptr,
                           nullptr, nullptr, 0);
}

int SetAnimFrameDelay(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int frame = vmaux_check_int(L, 2);
  int delay = vmaux_check_int(L, 3);
  // Negative values are kept out because a stored -1 means that no delay was given.
  if (delay < 0) return ERR_WRONG_USAGE;
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim(id, &a, 0)) return rc;
  if (vxErrorCode rc = frame_arg(a, frame)) return rc;
  // For a disk anim this overrides the decoder's delay from now on, also when it is 0.
  a->delays[frame - 1] = delay;
  return 0;
}

// x and y are arguments 2 and 3; unless no_table, a table as the fourth
// and last argument gives "speed", "times" and "async", else speed and times
// are the arguments at their indices; the display options are read from
// argument 4 when it is the last.
vxPlayRequest play_request(vxVMState* L, vxObjectId id, int no_table, int speed_index, int times_index) {
  vxPlayRequest r{};
  r.id = id;
  r.x = vmaux_opt_int(L, 2, 0);
  r.y = vmaux_opt_int(L, 3, 0);
  // Set beforehand so that an options table without "times" plays the anim once.
  r.times = 1;
  read_draw_options(L, 4, DOPT_NO_LAYER, &r.options);
  // The table form holds only when the table is the last argument. With a further argument behind
  // it, the other branch reads the speed and times by index.
  if (!no_table && vm_get_top(L) == 4 && vm_type(L, 4) == VM_TTABLE) {
    get_field_int(L, 4, "speed", &r.speed);
    get_field_int(L, 4, "times", &r.times);
    get_field_int(L, 4, "async", &r.async);
  } else {
    // A table in the speed's place belongs to the display options, so the speed counts as 0
    // instead of the table being read as a number.
    r.speed =
        vm_get_top(L) >= speed_index && vm_type(L, speed_index) == VM_TTABLE ? 0 : vmaux_opt_int(L, speed_index, 0);
    r.times = vmaux_opt_int(L, times_index, 1);
  }
  return r;
}

int SelectAnim(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int frame = vmaux_check_int(L, 2);
  int mode = vmaux_opt_int(L, 3, 0);
  // The frame goes on as the script counts it, without the step down to an index that
  // DisplayAnimFrame makes.
  return select_output_target(ANIM, id, OUTPUT_OFFSCREEN, frame, mode);
}

int PlayAnim(vxVMState* L) {
  check_arg_count(L, 3, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  // An anim that is being drawn to has to stop being the output target before it is played.
  if (is_selected_output(ANIM, id)) end_output_selection(current_display, 0);
  vxAsyncDraw* object = nullptr;
  if (vxErrorCode rc = play_anim(L, play_request(L, id, 0, 4, 5), &object)) return rc;
  // No object means there is nothing for the script to hold, so no value is returned.
  if (!object) return 0;
  vm_push_light_userdata(L, object);
  return 1;
}

int PlayAnimDisk(vxVMState* L) {
  check_arg_count(L, 1, 7);
  // The request is read before the anim's handle joins the stack.
  vxPlayRequest r = play_request(L, {0, nullptr}, 1, 5, 7);
  int made = load_anim(L, FRAMESET_DISK_ANIM);
  // A result of 1 means that the handle was pushed; anything else is passed on as it came, with no
  // anim to free.
  if (made != 1) return made;
  void* handle = vm_to_userdata(L, -1);
  vm_pop(L, 1);
  r.id = {0, handle};
  vxErrorCode rc = play_anim(L, r, nullptr);
  // The anim exists for this one playing, so it is freed whether or not playing worked, and the
  // script gets the result of playing, not of freeing.
  free_anim(r.id, 0);
  return rc;
}

int SaveAnim(vxVMState* L) {
  check_arg_count(L, 2, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  const char* file = vmaux_check_string(L, 2, nullptr);
  int format = vmaux_opt_int(L, 3, ANMFMT_GIF);
  if (vxErrorCode rc = options_table(L, 4)) return rc;
  vxGifFrameOptions o;
  // Both option sets come from the same table and are read for either format, so a "colors" value
  // outside 2 to 256 is an error for video as well.
  if (vxErrorCode rc = read_gif_options(L, 4, &o, false)) return rc;
  int quality = VX_ANIM_STREAM_QUALITY, fps = VX_ANIM_STREAM_FPS;
  read_video_options(L, 4, &quality, &fps);
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim(id, &a, 0)) return rc;
  // Tested after the look-up, so a missing anim is reported ahead of an unknown format.
  if (format != ANMFMT_GIF && format != ANMFMT_MJPEG) return ERR_WRONG_USAGE;
  return save_anim(a, file, format, o, quality, fps);
}

int BeginAnimStream(vxVMState* L) {
  check_arg_count(L, 4, 6);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  const char* file = vmaux_check_string(L, 2, nullptr);
  int w = vmaux_check_int(L, 3), h = vmaux_check_int(L, 4);
  int format = vmaux_opt_int(L, 5, ANMFMT_GIF);
  if (vxErrorCode rc = options_table(L, 6)) return rc;
  int quality = VX_ANIM_STREAM_QUALITY, fps = VX_ANIM_STREAM_FPS;
  // Only the video settings belong to the stream as a whole; GIF options come with each frame in
  // WriteAnimFrame.
  read_video_options(L, 6, &quality, &fps);
  vxAnimStream* s = nullptr;
  if (vxErrorCode rc = begin_anim_stream(nid, file, w, h, format, quality, fps, &s)) return rc;
  return push_handle(L, nid, s);
}

int WriteAnimFrame(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vxObjectId sid, bid;
  get_object_id(&sid, L, 1);
  get_object_id(&bid, L, 2);
  vxGifFrameOptions o;
  int x = 0, y = 0;
  if (has_table(L, 3)) {
    if (vxErrorCode rc = read_gif_options(L, 3, &o, true)) return rc;
    get_field_int(L, 3, "x", &x);
    get_field_int(L, 3, "y", &y);
  }
  vxAnimStream* s = nullptr;
  if (vxErrorCode rc = find_anim_stream(sid, &s)) return rc;
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush(bid, &b, 0)) return rc;
  // The positions can be resolved only now, since they depend on the size of the brush and of the
  // stream.
  x = resolve_x_position(x, b->width, s->width, 0);
  y = resolve_y_position(y, b->height, s->height, 0);
  return write_anim_stream_frame(s, b, x, y, o);
}

int FinishAnimStream(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return finish_anim_stream(id);
}

// The pair of nulls at the end marks where the table stops, as the registering calls are given no
// length.
const vxFunctionEntry kAnimFunctions[] = {
    {"PlayAnim", PlayAnim},
    {"FreeAnim", FreeAnim},
    {"ScaleAnim", ScaleAnim},
    {"PlayAnimDisk", PlayAnimDisk},
    {"LoadAnimFrame", LoadAnimFrame},
    {"LoadAnim", LoadAnim},
    {"IsAnim", IsAnim},
    {"CreateAnim", CreateAnim},
    {"CopyAnim", CopyAnim},
    {"GetAnimFrame", GetAnimFrame},
    {"DisplayAnimFrame", DisplayAnimFrame},
    {"ModifyAnimFrames", ModifyAnimFrames},
    {"SelectAnim", SelectAnim},
    {"SaveAnim", SaveAnim},
    {"BeginAnimStream", BeginAnimStream},
    {"WriteAnimFrame", WriteAnimFrame},
    {"FinishAnimStream", FinishAnimStream},
    {"SetAnimFrameDelay", SetAnimFrameDelay},
    {nullptr, nullptr},
};

}  // namespace

int get_anim_attribute(vxVMState* L, int id_index, int attribute, int extra) {
  // The count concerns no single anim, so it is answered before an identifier is read.
  if (attribute == ATTRCOUNT) {
    vm_push_number(L, count_anims());
    return 1;
  }
  vxObjectId id;
  get_object_id(&id, L, id_index);
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim(id, &a, 0)) return rc;
  double v = 0;
  switch (attribute) {
    case ATTRWIDTH: v = a->width; break;
    case ATTRHEIGHT: v = a->height; break;
    case ATTRTRANSPARENTCOLOR: v = a->transparentColor; break;
    case ATTRNUMFRAMES: v = a->frameCount; break;
    // The first frame's planes; a disk anim's frames have masks only from a key.
    case ATTRHASMASK: v = a->disk ? a->transparentColor != -1 : a->masks[0] != nullptr; break;
    case ATTRHASALPHA: v = a->disk ? 0 : a->alphas[0] != nullptr; break;
    case ATTRFRAMEDELAY:
      // Extra is the frame number counted from 1 and is looked at for this attribute alone.
      if (vxErrorCode rc = frame_arg(a, extra)) return rc;
      v = get_anim_frame_delay(a, extra - 1);
      break;
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
  vm_push_number(L, v);
  return 1;
}

// The same table serves twice: for the functions in the VM and for the list of names kept under
// "anim".
vxErrorCode open_anim_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kAnimFunctions, 0);
  return register_library_names(kAnimFunctions, "anim");
}
