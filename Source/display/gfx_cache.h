// The graphics library's picture cache: the first load of a picture that
// later preloads share keeps a copy under its name.
#pragma once

void free_gfx_cache();
