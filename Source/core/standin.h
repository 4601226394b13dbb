// Stand-ins: until a subsystem is built, its operations exist as weak
// definitions that behave as that subsystem would with nothing loaded (no
// object found, counts of 0, teardowns that free nothing). The real
// definition overrides a stand-in at link time.
#pragma once

#define VX_STANDIN __attribute__((weak))
