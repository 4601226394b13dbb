/*
 * Runs a private X server as a child process and works with X screens through outside programs.
 * The constructor forks the server and reads its display number from a pipe; the process id and
 * the display name are stored only once that has worked, and the destructor ends the server by
 * that id. The two free functions need just a display name: one dumps the screen and crops it to
 * raw RGB bytes, the other runs a small Python script that asks a window to close.
 */
#include "support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace vxtest {

namespace {

// The program's path along PATH (run_process takes paths, not names).
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: for "/a:" the second round starts at 3, the string's
  // size, and looks in the current directory.
  while (start <= all.size()) {
    size_t colon = all.find(':', start);
    std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // A name that was not found comes back unchanged, without a slash; the constructor compares
  // against that to see that the server is missing.
  return name;
}

}  // namespace

Xvfb::Xvfb(int width, int height) {
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The server picks a free display number itself and writes it to the pipe
  // once it accepts connections, so parallel tests never share a server.
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  // The child inherits the pipe's write end, which stays open across exec, so its number can be
  // passed as an argument. -noreset keeps the server from resetting when its last client leaves.
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                   "tcp",  "-noreset"};
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must stay unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (find_program("Xvfb") == "Xvfb") {
    ::close(fds[0]);
    ::close(fds[1]);
    error_ = "Xvfb cannot be started (is the xvfb package installed?)";
    return;
  }
  // The server ends with the test: a test that dies (a crash, an exit inside
  // a library) would otherwise leave it running, holding the output pipe
  // that ctest reads until its time-out.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent id shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int rc = pid < 0 ? -1 : 0;
  if (rc != 0) {
    ::close(fds[0]);
    error_ = "Xvfb cannot be started (is the xvfb package installed?)";
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Each round counts as 100 ms even when a byte came at once, so the loop ends after at most 100
  // rounds, or about ten seconds.
  for (int waited = 0; waited < 10000;) {
    int r = ::poll(&p, 1, 100);
    waited += 100;
    if (r <= 0) continue;
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    // The parent has closed its own write end, so a server that exits early gives end of file here
    // and ends the wait at once.
    if (n <= 0) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise remain as a zombie.
    waitpid(pid, nullptr, 0);
    error_ = "Xvfb did not start";
    return;
  }
  // Set only on success, so after every earlier return the destructor has no process to end.
  pid_ = pid;
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // The test matters: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string grab_screen_ppm(const std::string& display, int x, int y, int w, int h, std::string* error) {
  TempDir dir;
  std::string xwd = dir.file("screen.xwd"), ppm = dir.file("part.ppm");
  ProcessResult r =
      run_process({find_program("xwd"), "-root", "-silent", "-display", display, "-out", xwd}, {}, "", 20);
  if (r.exit_status != 0) {
    if (error) *error = "xwd failed: " + r.err;
    return {};
  }
  std::string geometry =
      std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
  // +repage drops the offset that the crop leaves behind, and -depth 8 gives the one byte per
  // sample that the size check below counts on.
  r = run_process({find_program("convert"), "xwd:" + xwd, "-crop", geometry, "+repage", "-depth", "8", "ppm:" + ppm},
                  {}, "", 20);
  if (r.exit_status != 0) {
    if (error) *error = "convert failed: " + r.err;
    return {};
  }
  // A binary PPM: "P6", width, height, maxval, one white space, then RGB.
  std::string bytes = read_file(ppm);
  size_t pos = 0;
  int fields = 0;
  // For "P6\n2 1\n255\n" the fourth field ends with pos at 10, on the last newline, and the step
  // after the loop moves it to 11, the first pixel byte.
  while (fields < 4 && pos < bytes.size()) {
    while (pos < bytes.size() && isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    if (pos < bytes.size() && bytes[pos] == '#') {
      while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      continue;
    }
    while (pos < bytes.size() && !isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    ++fields;
  }
  // Exactly one byte is skipped, since a pixel byte may itself have the value of a white space.
  ++pos;
  if (fields != 4 || bytes.size() < pos + size_t(w) * h * 3) {
    if (error) *error = "unexpected screenshot";
    return {};
  }
  return bytes.substr(pos, size_t(w) * h * 3);
}

namespace {

// Searches the window tree depth first from the root for the first window with the given name and
// exits with 2 if there is none. The flush pushes the event out before the script ends.
const char* kCloseScript = R"(
import sys
from Xlib import X, display, protocol
d = display.Display(sys.argv[1])
wm_delete = d.intern_atom('WM_DELETE_WINDOW')
wm_protocols = d.intern_atom('WM_PROTOCOLS')
def find(w):
    if w.get_wm_name() == sys.argv[2]:
        return w
    for c in w.query_tree().children:
        r = find(c)
        if r: return r
w = find(d.screen().root)
if not w: sys.exit(2)
ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
w.send_event(ev)
d.flush()
)";

}  // namespace

bool send_close_request(const std::string& display, const std::string& title, std::string* error) {
  // Display and title travel as arguments, not as script text, so quotes in a title need no
  // escaping.
  ProcessResult r = run_process({"/usr/bin/python3", "-c", kCloseScript, display, title}, {}, "", 20);
  if (r.exit_status != 0 && error) *error = "close request failed (" + std::to_string(r.exit_status) + "): " + r.err;
  return r.exit_status == 0;
}

}  // namespace vxtest
