/*
 * Builds a player's environment and polls what the player produces, either a saved PNG or pixels
 * on an X screen. Both waits run through wait_until with the same patience and also stop when the
 * player process ends, so a crash does not cost the full time-out. Each poll decodes or grabs
 * afresh, and the result of the last useful look is what the caller gets to compare or report.
 */
#include "support/x_player.h"

#include <filesystem>

#include "support/wait_until.h"
#include "support/xvfb.h"

namespace vxtest {

std::map<std::string, std::string> x11_env(const std::string& display,
                                           const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env = {{"DISPLAY", display},
                                            {"SDL_VIDEODRIVER", "x11"},
                                            {"SDL_AUDIODRIVER", "dummy"},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus"}};
  // Assignment through operator[] overwrites a default of the same name, where insert would keep
  // it.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::vector<uint32_t> screen_pixels(const std::string& display, int x, int y, int w, int h, std::string* error) {
  std::string rgb = grab_screen_ppm(display, x, y, w, h, error);
  std::vector<uint32_t> out;
  // A failed grab is an empty string and ends here. The signs are tested first because the casts
  // would turn a negative size into a huge one.
  if (w <= 0 || h <= 0 || rgb.size() != size_t(w) * size_t(h) * 3) return out;
  out.resize(size_t(w) * size_t(h));
  const auto* p = reinterpret_cast<const unsigned char*>(rgb.data());
  // Bytes 0x12, 0x34, 0x56 become the word 0x123456.
  for (size_t i = 0; i < out.size(); ++i, p += 3) out[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  return out;
}

codectest::Picture wait_for_png(BackgroundProcess& player, const std::string& png, int width, int height, bool* ended) {
  codectest::Picture saved;
  *ended = false;
  wait_until(
      [&] {
        // Asked before the file is looked at, so once the player has ended, saved stays as the
        // previous poll left it.
        if ((*ended = !player.running())) return true;
        if (!std::filesystem::exists(png)) return false;
        saved = codectest::netpbm_decode({"pngtopnm", png});
        return saved.ok() && saved.width == width && saved.height == height;
      },
      kPatientMs, 100);
  return saved;
}

int wait_for_screen(BackgroundProcess& player, const std::string& display, int x, int y, int w, int h,
                    const std::vector<uint32_t>& expected, std::string* error,
                    const std::function<bool(int, int)>& skip) {
  // Stays -1 until a grab succeeds; a later failed grab keeps the count of the last readable
  // screen.
  int wrong = -1;
  wait_until(
      [&] {
        std::vector<uint32_t> shown = screen_pixels(display, x, y, w, h, error);
        if (!shown.empty()) {
          wrong = 0;
          for (size_t i = 0; i < shown.size(); ++i) {
            // The index is turned back into column and row: with w = 10, i = 23 is (3, 2).
            if (skip && skip(int(i % size_t(w)), int(i / size_t(w)))) continue;
            // Pixels beyond the end of a short expected count as wrong instead of being read out
            // of range.
            wrong += i >= expected.size() || shown[i] != expected[i];
          }
        }
        return wrong == 0 || !player.running();
      },
      kPatientMs, 200);
  return wrong;
}

}  // namespace vxtest
