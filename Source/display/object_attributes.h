// GetAttribute's answers for the object kinds whose libraries answer them
// themselves. Each reads the identifier at the stack index (not for
// ATTRCOUNT, which needs no look-up), pushes the results and returns their
// number, or returns an error code: the look-up's, or 1080 for an attribute
// the kind does not have. extra is GetAttribute's fourth argument (0 when
// absent).
#pragma once

struct vxVMState;
struct vxFont;

int get_anim_attribute(vxVMState* L, int id_index, int attribute, int extra);
int get_text_object_attribute(vxVMState* L, int id_index, int attribute, int extra);
int get_sprite_attribute(vxVMState* L, int id_index, int attribute, int extra);
// A layer number or name of the current BGPic; layers must be on (1078).
int get_layer_attribute(vxVMState* L, int id_index, int attribute, int extra);

// The font attributes (ascender, descender, name, size, scalable,
// anti-aliased) of a font: pushes one result and returns 1, or returns 0
// for an attribute that is not a font attribute.
int push_font_attribute(vxVMState* L, const vxFont* font, int attribute);

// The attribute numbers (script constants ATTR...).
enum vxAttribute : int {
  ATTRWIDTH = 0,
  ATTRHEIGHT = 1,
  ATTRMAXWIDTH = 2,
  ATTRMAXHEIGHT = 3,
  ATTRBGPIC = 4,
  ATTRTRANSPARENTCOLOR = 5,
  ATTRLAYERS = 6,
  ATTRXPOS = 7,
  ATTRYPOS = 8,
  ATTRTYPE = 9,
  ATTRVISIBLE = 10,
  ATTRNUMFRAMES = 11,
  ATTRCURFRAME = 12,
  ATTRLAYERID = 13,
  ATTRDURATION = 14,
  ATTRPITCH = 15,
  ATTRHASMASK = 16,
  ATTRHASALPHA = 17,
  ATTRPOSITION = 18,
  ATTRFORMAT = 19,
  ATTRBITRATE = 20,
  ATTRCURSORX = 21,
  ATTRCURSORY = 22,
  ATTRONSCREEN = 23,
  ATTRBORDERLEFT = 24,
  ATTRBORDERTOP = 25,
  ATTRBORDERRIGHT = 26,
  ATTRBORDERBOTTOM = 27,
  ATTRHOSTWIDTH = 28,
  ATTRHOSTHEIGHT = 29,
  ATTRFONTASCENDER = 30,
  ATTRFONTDESCENDER = 31,
  ATTRFONTNAME = 32,
  ATTRFONTSIZE = 33,
  ATTRFONTSCALABLE = 34,
  ATTRFONTAA = 35,
  ATTRTEXT = 36,
  ATTRFRAMEDELAY = 37,
  ATTRPOINTER = 38,
  ATTRCLIPREGION = 39,
  ATTRSTATE = 40,
  ATTRACTIVE = 41,
  ATTRMODE = 42,
  ATTRSCALEMODE = 43,
  ATTRSCALEWIDTH = 44,
  ATTRSCALEHEIGHT = 45,
  ATTRBORDERLESS = 46,
  ATTRFIXED = 47,
  ATTRSIZEABLE = 48,
  ATTRNOHIDE = 49,
  ATTRNOMODESWITCH = 50,
  ATTRTITLE = 51,
  ATTRMARGINLEFT = 52,
  ATTRMARGINRIGHT = 53,
  ATTROUTPUTDEVICE = 54,
  ATTRDOUBLEBUFFER = 55,
  ATTRHOSTDEPTH = 56,
  ATTRSIZE = 57,
  ATTRFUNCTION = 58,
  ATTRUSERDATA = 59,
  ATTRCOUNT = 60,
  ATTRNOCLOSE = 61,
  ATTRGROUP = 62,
  ATTRMASKMODE = 63,
  ATTRALPHAINTENSITY = 64,
};
