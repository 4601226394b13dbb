// ptrender: renders a Protracker module with the player's own replayer into
// a 16-bit stereo WAVE file.
//
//   ptrender [--seconds N] [--rate HZ] module.mod out.wav
//
// The song never ends by itself, so the length is given (10 s by default).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "sound/protracker.h"

namespace {

// Loads the whole module into memory, sets the replayer up in one allocated block, then renders
// blocks of up to 4096 frames and writes each behind a 44-byte header. The header goes out before
// any sound, so its sizes come from the requested length rather than from what was rendered. The
// exit status is 2 for bad arguments, 1 for a failure and 0 once the output has been written and
// closed.
int usage() {
  std::fprintf(stderr, "usage: ptrender [--seconds N] [--rate HZ] module.mod out.wav\n");
  return 2;
}

bool read_all(const char* path, std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int rate = 48000;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) rate = std::atoi(argv[++i]);
    else if (argv[i][0] == '-' && argv[i][1]) return usage();
    else files.push_back(argv[i]);
  }
  // At 48000 Hz the longest length, 3600 s, gives 691200000 data bytes, which still fits the
  // header's 32-bit sizes.
  if (files.size() != 2 || seconds <= 0 || seconds > 3600) return usage();
  std::vector<uint8_t> file;
  if (!read_all(files[0], file)) {
    std::fprintf(stderr, "ptrender: cannot read %s\n", files[0]);
    return 1;
  }
  // Called without a module, the replayer returns the block size it needs, or 0 to reject the file
  // or rate. The second call does the real setup in zeroed memory.
  size_t block = protracker_init(nullptr, file.data(), file.size(), rate);
  if (!block) {
    std::fprintf(stderr, "ptrender: %s is not a module this replayer plays (or the rate is out of range)\n", files[0]);
    return 1;
  }
  auto* m = static_cast<vxProtrackerModule*>(std::calloc(1, block));
  if (!m || protracker_init(m, file.data(), file.size(), rate) != 1) return 1;
  FILE* out = std::fopen(files[1], "wb");
  if (!out) {
    std::fprintf(stderr, "ptrender: cannot write %s\n", files[1]);
    return 1;
  }
  int64_t frames = int64_t(seconds * rate);
  uint32_t data_bytes = uint32_t(frames * 4);
  uint8_t header[44];
  std::memcpy(header, "RIFF", 4);
  poke_u32_le(header + 4, 36 + data_bytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  poke_u32_le(header + 16, 16);
  poke_u16_le(header + 20, 1);
  poke_u16_le(header + 22, 2);
  poke_u32_le(header + 24, uint32_t(rate));
  poke_u32_le(header + 28, uint32_t(rate) * 4);
  poke_u16_le(header + 32, 4);
  poke_u16_le(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  poke_u32_le(header + 40, data_bytes);
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  std::vector<int16_t> buffer(2 * 4096);
  std::vector<uint8_t> bytes(4 * 4096);
  for (int64_t done = 0; ok && done < frames;) {
    int n = int(frames - done < 4096 ? frames - done : 4096);
    // Both channels go into one buffer, the right one starting a sample after the left, which
    // gives the interleaved order the data chunk needs.
    protracker_render(m, buffer.data(), buffer.data() + 1, 4, n, 16, 2);
    for (int i = 0; i < 2 * n; ++i) poke_u16_le(&bytes[size_t(2 * i)], uint16_t(buffer[size_t(i)]));
    ok = std::fwrite(bytes.data(), 1, size_t(4 * n), out) == size_t(4 * n);
    done += n;
  }
  // fclose comes first in the expression so that the file is closed even after a failed write, and
  // so that an error while flushing counts too.
  ok = std::fclose(out) == 0 && ok;
  std::free(m);
  if (!ok) std::fprintf(stderr, "ptrender: cannot write %s\n", files[1]);
  return ok ? 0 : 1;
}
