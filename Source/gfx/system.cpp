/*
 * Copies the caller's callback table into one global, which readers get by reference.
 */
#include "gfx/system.h"

namespace {
vxGfxSystem g_system{};
}  // namespace

void set_gfx_system(const vxGfxSystem& system) { g_system = system; }
const vxGfxSystem& gfx_system() { return g_system; }
