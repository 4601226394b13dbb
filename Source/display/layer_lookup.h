// Finding layers of the current background picture by name.
#pragma once

// The 1-based position of the lowest layer of the current background picture
// with that name (compared without regard to case), 0 when none.
int find_layer_index_by_name(const char* name);
