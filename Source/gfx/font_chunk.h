// Fonts linked into the applet. A linked font file starts with a header: a
// 32-bit big-endian flags word; with flag 2 the data is a system font file
// (with flag 4 also a 32-bit length and that many bytes of an extra block),
// else an Amiga bitmap font's contents file. The font data follows the
// header.
#pragma once

#include <cstddef>
#include <string>

#include "core/types.h"

enum vxFontChunkKind : int {
  FONTCHUNK_NATIVE = 0,
  FONTCHUNK_BITMAP = 1,
};

// Reads the header of the linked font named by a ":::chunk" name: the
// ":::chunk" name of the font data behind the header in *data_name, the kind
// in *kind, and the length of a system font's extra block (which is skipped:
// the player has no use for it). 0; 1045 "Cannot read file %s !" (the name
// in the error string parameter) when the file cannot be read or its header,
// extra block included, does not fit it; 1000 when memory runs out.
vxErrorCode parse_font_chunk(const char* name, std::string* data_name, int* kind, size_t* extra_length);
