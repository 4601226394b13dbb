// The pixel engine's teardown: the bitmap scaler's cached index tables.
#pragma once

void scale_buffers_free();
