// Stand-ins for the platform operations that the pixel engine calls, until the
// platform layer defines them.
#include <cstdarg>
#include <cstdio>

#include "core/standin.h"
#include "osdep/os.h"

VX_STANDIN void os_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}
