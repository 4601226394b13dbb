// Effects 70-73: the new picture flows in from one edge like a liquid; each
// frame lays down the next band and smears the band's last line over the
// rest. They draw through the new picture's own mask and alpha channel,
// can draw any frame directly, and flow back out when played in reverse.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_flow_top(vxEffectRequest* request, int* done);
vxErrorCode fx_flow_bottom(vxEffectRequest* request, int* done);
vxErrorCode fx_flow_left(vxEffectRequest* request, int* done);
vxErrorCode fx_flow_right(vxEffectRequest* request, int* done);
void fx_flow_free(vxEffectRequest* request, int completed);
