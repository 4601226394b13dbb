// Feeds arbitrary bytes to the module loader and renders what it accepts for
// a bounded time: one second mixed, then the song stepped by ticks alone, so
// that jumps, loops and delays of many rows are reached quickly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/protracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The funk effect writes into the file: a private copy of exactly its size.
  std::vector<uint8_t> file(data, data + size);
  size_t block = protracker_init(nullptr, file.data(), file.size(), 48000);
  if (!block) return 0;
  auto* m = static_cast<vxProtrackerModule*>(std::calloc(1, block));
  if (!m || protracker_init(m, file.data(), file.size(), 48000) != 1) __builtin_trap();
  std::vector<int16_t> out(2 * 4800);
  for (int i = 0; i < 10; ++i) {
    protracker_render(m, out.data(), out.data() + 1, 4, 4800, 16, 2);
    if (m->song_position < 0 || m->song_position >= m->song_length) __builtin_trap();
  }
  for (int i = 0; i < 4000; ++i) protracker_tick(m);
  protracker_request_jump(m, 300, 0);
  protracker_apply_jump(m);
  protracker_render(m, out.data(), out.data() + 1, 4, 4800, 16, 2);
  std::free(m);
  return 0;
}
