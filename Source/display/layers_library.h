// The layers library's bindings shared by its files: the style tables read
// from and written for scripts.
#pragma once

struct vxVMState;
struct vxLayer;
struct vxLayerStyle;

// Reads the style table at the stack index (absolute) into style (zeroed
// first; free it with free_layer_style). 0, or 1000 when a copy cannot be
// made; a value of the wrong kind raises its argument error.
int read_layer_style(vxVMState* L, int table, vxLayerStyle* style);
// SetLayerStyle's worker: the arguments 1 .. nargs are (layer, table)
// pairs; each table goes to every layer its layer argument selects (an
// argument that selects nothing skips its pair). Unless no_flush what
// changed is shown at the end, also when a pair fails part-way. 0 or an
// error code; a layer argument that is neither a number nor a text, or a
// table argument that is no table, raises before anything changes.
int set_layer_style_core(vxVMState* L, int nargs, int no_flush);
// Pushes GetLayerStyle's table of the layer's properties.
void push_layer_style(vxVMState* L, vxLayer* layer);
