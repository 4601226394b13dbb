// vxappend: makes a finished program from the player and an applet. The
// applet is appended to a copy of the player, and the copy's marker block is
// patched with the applet's offset, so that the copy runs the applet by itself.
//
// usage: vxappend <player> <applet> <output>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The whole file in one read (a character at a time takes seconds for a
// player built with the sanitizers).
bool read_file(const char* path, std::vector<unsigned char>* out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  out->resize(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out->data()), std::streamsize(out->size()));
  out->resize(size_t(in.gcount()));
  return true;
}

// The marker block: the zero-padded text, the "nothing appended" offset and
// the three magic words.
std::vector<unsigned char> marker_pattern() {
  std::vector<unsigned char> m(45, 0);
  const char text[] = "Quenmark Vuridiverirer";
  std::memcpy(m.data(), text, sizeof text - 1);
  const unsigned char tail[] = {0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A, 0};
  std::memcpy(m.data() + 32, tail, sizeof tail);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vxappend <player> <applet> <output>\n");
    return 2;
  }
  std::vector<unsigned char> player, applet;
  if (!read_file(argv[1], &player)) {
    std::fprintf(stderr, "vxappend: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!read_file(argv[2], &applet)) {
    std::fprintf(stderr, "vxappend: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<unsigned char> pattern = marker_pattern();
  auto it = std::search(player.begin(), player.end(), pattern.begin(), pattern.end());
  if (it == player.end()) {
    std::fprintf(stderr, "vxappend: %s holds no free marker block\n", argv[1]);
    return 1;
  }
  if (player.size() > 0xFFFFFFF0u) {
    std::fprintf(stderr, "vxappend: %s is too large\n", argv[1]);
    return 1;
  }
  uint32_t offset = uint32_t(player.size());
  size_t at = size_t(it - player.begin()) + 32;
  player[at] = uint8_t(offset >> 24);
  player[at + 1] = uint8_t(offset >> 16);
  player[at + 2] = uint8_t(offset >> 8);
  player[at + 3] = uint8_t(offset);

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(player.data()), std::streamsize(player.size()));
  out.write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "vxappend: cannot write %s\n", argv[3]);
    return 1;
  }
  ::chmod(argv[3], 0755);
  return 0;
}
