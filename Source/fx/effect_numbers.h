// The numbers of the transition effects (the transitionfx library registers
// them as script constants under these names without the FX_ prefix) and the
// named sets of numbers that the engine and the routines ask about.
#pragma once

enum vxEffectNumber : int {
  FX_HSTRIPES = 0,
  FX_HSTRIPES2 = 1,
  FX_HSTRIPES4 = 2,
  FX_HSTRIPES8 = 3,
  FX_HSTRIPES16 = 4,
  FX_HSTRIPES32 = 5,
  FX_HSTRIPES64 = 6,
  FX_VSTRIPES = 7,
  FX_VSTRIPES2 = 8,
  FX_VSTRIPES4 = 9,
  FX_VSTRIPES8 = 10,
  FX_VSTRIPES16 = 11,
  FX_VSTRIPES32 = 12,
  FX_VSTRIPES64 = 13,
  FX_HBLINDS8 = 14,
  FX_HBLINDS16 = 15,
  FX_HBLINDS32 = 16,
  FX_HBLINDS64 = 17,
  FX_HBLINDS128 = 18,
  FX_VBLINDS8 = 19,
  FX_VBLINDS16 = 20,
  FX_VBLINDS32 = 21,
  FX_VBLINDS64 = 22,
  FX_VBLINDS128 = 23,
  FX_VOPENCURTAIN = 24,
  FX_VCLOSECURTAIN = 25,
  FX_HOPENCURTAIN = 26,
  FX_HCLOSECURTAIN = 27,
  FX_BARS = 28,
  FX_QUARTERS = 29,
  FX_REVEALLEFT = 30,
  FX_REVEALRIGHT = 31,
  FX_REVEALTOP = 32,
  FX_REVEALBOTTOM = 33,
  FX_VLINES2 = 34,
  FX_HLINES2 = 35,
  FX_HLINES = 36,
  FX_VLINES = 37,
  FX_RECTCENTER = 38,
  FX_RECTNORTH = 39,
  FX_RECTNORTHEAST = 40,
  FX_RECTEAST = 41,
  FX_RECTSOUTHEAST = 42,
  FX_RECTSOUTH = 43,
  FX_RECTSOUTHWEST = 44,
  FX_RECTWEST = 45,
  FX_RECTNORTHWEST = 46,
  FX_SCROLLLEFT = 47,    // also SCROLLWEST
  FX_SCROLLRIGHT = 48,   // also SCROLLEAST
  FX_SCROLLTOP = 49,     // also SCROLLNORTH
  FX_SCROLLBOTTOM = 50,  // also SCROLLSOUTH
  FX_SCROLLNORTHEAST = 51,
  FX_SCROLLSOUTHEAST = 52,
  FX_SCROLLSOUTHWEST = 53,
  FX_SCROLLNORTHWEST = 54,
  FX_STRETCHLEFT = 55,
  FX_STRETCHRIGHT = 56,
  FX_STRETCHTOP = 57,
  FX_STRETCHBOTTOM = 58,
  FX_HSTRETCHCENTER = 59,
  FX_VSTRETCHCENTER = 60,
  FX_ZOOMCENTER = 61,
  FX_ZOOMNORTH = 62,
  FX_ZOOMNORTHEAST = 63,
  FX_ZOOMEAST = 64,
  FX_ZOOMSOUTHEAST = 65,
  FX_ZOOMSOUTH = 66,
  FX_ZOOMSOUTHWEST = 67,
  FX_ZOOMWEST = 68,
  FX_ZOOMNORTHWEST = 69,
  FX_HFLOWTOP = 70,
  FX_HFLOWBOTTOM = 71,
  FX_VFLOWLEFT = 72,
  FX_VFLOWRIGHT = 73,
  FX_HOPENGATE = 74,
  FX_HCLOSEGATE = 75,
  FX_VOPENGATE = 76,
  FX_VCLOSEGATE = 77,
  FX_PUSHLEFT = 78,
  FX_PUSHRIGHT = 79,
  FX_PUSHTOP = 80,
  FX_PUSHBOTTOM = 81,
  FX_PUZZLE = 82,
  FX_DIAGONAL = 83,
  FX_ROLLTOP = 84,
  FX_ROLLLEFT = 85,
  FX_WALLPAPERTOP = 86,
  FX_WALLPAPERLEFT = 87,
  FX_RECTBACKCENTER = 88,
  FX_RECTBACKNORTH = 89,
  FX_RECTBACKNORTHEAST = 90,
  FX_RECTBACKEAST = 91,
  FX_RECTBACKSOUTHEAST = 92,
  FX_RECTBACKSOUTH = 93,
  FX_RECTBACKSOUTHWEST = 94,
  FX_RECTBACKWEST = 95,
  FX_RECTBACKNORTHWEST = 96,
  FX_CLOCKWIPE = 97,
  FX_STAR = 98,
  FX_HSTRANGEPUSH = 99,
  FX_VSTRANGEPUSH = 100,
  FX_SLIDELEFT = 101,
  FX_SLIDERIGHT = 102,
  FX_SLIDETOP = 103,
  FX_SLIDEBOTTOM = 104,
  FX_SPIRAL = 105,
  FX_SWISS = 106,
  FX_QUADRECT = 107,
  FX_HSPLIT = 108,
  FX_VSPLIT = 109,
  FX_UPNDOWN = 110,
  FX_CARDTOP = 111,
  FX_CARDBOTTOM = 112,
  FX_UNNAMED = 113,  // no name: asked for, it draws a random effect
  FX_SUN = 114,
  FX_CROSSFADE = 115,
  FX_FADE = 116,
  FX_BLEND = 117,
  FX_ZOOMIN = 118,
  FX_ZOOMOUT = 119,
  FX_CRUSHLEFT = 120,
  FX_CRUSHRIGHT = 121,
  FX_CRUSHTOP = 122,
  FX_CRUSHBOTTOM = 123,
  FX_VFLIPCOIN = 124,
  FX_VLOWFLIPCOIN = 125,
  FX_HFLIPCOIN = 126,
  FX_HLOWFLIPCOIN = 127,
  FX_TURNDOWNTOP = 128,
  FX_TURNDOWNBOTTOM = 129,
  FX_TURNDOWNLEFT = 130,
  FX_TURNDOWNRIGHT = 131,
  FX_PIXELZOOM1 = 132,
  FX_PIXELZOOM2 = 133,
  FX_WATER1 = 134,
  FX_WATER2 = 135,
  FX_WATER3 = 136,
  FX_WATER4 = 137,
  FX_STRUDEL = 138,
  FX_DISSOLVE = 139,
  FX_RANDOMEFFECT = 140,
};

// The parameter value that lets a routine choose (RANDOMPARAMETER).
constexpr int FX_RANDOMPARAMETER = -1;
// The highest number of an effect routine.
constexpr int FX_LAST_EFFECT = FX_DISSOLVE;

// Effects that need the old picture beside the new one: they run for
// background pictures and for layers standing in for one ("bgpicemu").
bool fx_is_background_only(int effect);
// Effects that draw the new picture's mask and alpha channel themselves.
bool fx_is_self_compositing(int effect);
// Effects whose layer-mode scratch is an alpha channel.
bool fx_is_alpha_effect(int effect);
// Effects whose routine draws any frame directly (phase 2); the others are
// replayed from their first frame.
bool fx_has_phase2(int effect);
// The SCROLL effects, which move their target with an embedded move.
bool fx_is_scroll(int effect);
// The partner that a reversed run plays (the number itself when it has none).
int fx_reverse_partner(int effect);
// When the engine takes a snapshot of what the effect rectangle shows.
enum vxSnapshotRule : int {
  FXSNAP_NEVER = 0,
  FXSNAP_DIRECT = 1,  // in direct mode only
  FXSNAP_ALWAYS = 2,
  FXSNAP_LAYER = 3,  // in layer mode only
};
int fx_snapshot_rule(int effect);
