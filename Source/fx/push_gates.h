// Effects 74-83: pushes, in which the new picture pushes the old one out;
// gates, in which two halves of the new picture close over the old one or
// two halves of the old one open on the new; the puzzle, which lays the new
// picture down tile by tile in random order; and the diagonal, which lays
// it down in square tiles along a front from the top left corner. Pushes
// and gates run for background pictures only and can draw any frame
// directly; puzzle and diagonal run for every target and are replayed.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_push(vxEffectRequest* request, int* done);
vxErrorCode fx_gate_open_h(vxEffectRequest* request, int* done);
vxErrorCode fx_gate_open_v(vxEffectRequest* request, int* done);
vxErrorCode fx_gate_close_h(vxEffectRequest* request, int* done);
vxErrorCode fx_gate_close_v(vxEffectRequest* request, int* done);
vxErrorCode fx_puzzle(vxEffectRequest* request, int* done);
void fx_puzzle_free(vxEffectRequest* request, int completed);
vxErrorCode fx_diagonal(vxEffectRequest* request, int* done);

// The puzzle's tile order: for each place i, a draw r in [0, 1) gives
// j0 = floor(r * n); the tile is the nearest one not yet taken at or below
// j0, else the nearest above it. `draw` is the random source (tests give
// their own). 0, or 1000 when the table of taken tiles cannot be made.
vxErrorCode fx_puzzle_order(int* order, int n, double (*draw)(void* context), void* context);
