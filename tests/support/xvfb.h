// A private X server for end-to-end tests that need a real window system:
// started on a free display number, killed when the object goes away.
#pragma once

#include <string>

namespace vxtest {

class Xvfb {
 public:
  Xvfb(int width = 800, int height = 600);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N" once the server accepts connections, else empty (error() says why).
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  int pid_ = -1;
  std::string display_;
  std::string error_;
};

// Reads the w x h rectangle at (x, y) of the X screen as 0xRRGGBB words
// (through xwd and ImageMagick); empty on failure.
std::string grab_screen_ppm(const std::string& display, int x, int y, int w, int h, std::string* error);

// Sends the window manager's close request (WM_DELETE_WINDOW) to the window
// with the given title, as a desktop's close box does; true when sent.
bool send_close_request(const std::string& display, const std::string& title, std::string* error);

}  // namespace vxtest
