// The system library on a real X display (a private Xvfb, the player's
// libraries in this process on SDL's x11 driver): the clipboard against
// xclip (text both ways, pictures as PNG checked with ImageMagick, kinds,
// clearing), SystemRequest through SDL's message box, which shows itself
// through a fake zenity first on PATH, and one StringRequest in the real
// zenity, typed into by xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/bitmap.h"
#include "objects/brush.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

namespace {

using vxtest::Arg;

// A 3 x 2 RGBA picture, row by row: every alpha level differs.
const unsigned char kPixels[] = {255, 0,  0,  255, 0,  255, 0,  128, 0,   0,   255, 1,
                                 10,  20, 30, 200, 40, 50,  60, 255, 255, 255, 255, 64};

// The picture as a PNG file, written by python's zlib (no code of ours).
std::string write_png(const vxtest::TempDir& dir, const std::string& name) {
  const char* script = R"(
import sys, zlib, struct
w, h = 3, 2
px = bytes(int(v) for v in sys.argv[2].split(','))
raw = b''.join(b'\0' + px[y * w * 4:(y + 1) * w * 4] for y in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)";
  std::string values;
  for (unsigned char v : kPixels) values += (values.empty() ? "" : ",") + std::to_string(v);
  std::string path = dir.file(name);
  vxtest::ProcessResult r = vxtest::run_process({"/usr/bin/python3", "-c", script, path, values});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return path;
}

class OnX : public ::testing::Test {
 protected:
  vxtest::Xvfb server{640, 480};
  vxtest::TempDir dir;
  std::string old_path;
  void SetUp() override {
    ASSERT_FALSE(server.display().empty()) << server.error();
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus", 1);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  // A clipboard tool run as the player runs its own: with this process's
  // window events handled meanwhile, so that it can answer for its own
  // clipboard.
  std::string xclip(std::vector<const char*> args, const std::string* input = nullptr, int* status = nullptr) {
    args.insert(args.begin(), {"xclip", "-selection", "clipboard"});
    args.push_back(nullptr);
    std::string out;
    vxToolRun run;
    run.argv = args.data();
    run.input = input;
    run.output = input ? nullptr : &out;
    run.timeout_ms = 10000;
    int s = run_tool(run);
    if (status) *status = s;
    return out;
  }
  // Hands data to xclip to serve as the clipboard (as target, or text). The
  // xclip that is run leaves a copy of itself behind that takes the
  // clipboard over a moment after the run returned: the test goes on once
  // another xclip reads the data back, not while the clipboard may still be
  // the previous owner's.
  void put(const std::string& data, const char* target = nullptr) {
    std::vector<const char*> in, out = {"-o"};
    if (target) in = {"-t", target}, out = {"-o", "-t", target};
    in.push_back("-i");
    xclip(in, &data);
    EXPECT_TRUE(vxtest::wait_until([&] { return xclip(out) == data; })) << "xclip did not take the clipboard";
  }
};

TEST_F(OnX, ClipboardTextAndPicturesAgainstXclip) {
  vxtest::Player p;
  // Text set by the player reaches other programs as UTF-8 ...
  ASSERT_EQ(p.call("SetClipboard", {1, "Caf\xE9 au lait\nx"}).code, 0);
  EXPECT_EQ(xclip({"-o"}), "Caf\xC3\xA9 au lait\nx");
  EXPECT_EQ(p.call("PeekClipboard")[0].number, 1);
  // ... and theirs comes back as Latin-1 with CR turned into LF.
  std::string outside = "na\xC3\xAFve\r\nline";
  put(outside);
  EXPECT_EQ(vxtest::result_text(p.call("GetClipboard")), "1, \"na\\xEFve\\x0A\\x0Aline\"");

  // A brush with an alpha channel goes as a PNG with alpha.
  std::string png = write_png(dir, "in.png");
  ASSERT_EQ(p.call("LoadBrush", {1, png, Arg::table({{"loadalpha", 1}})}).code, 0);
  ASSERT_EQ(p.call("SetClipboard", {2, 1}).code, 0);
  EXPECT_EQ(p.call("PeekClipboard")[0].number, 2);
  EXPECT_NE(xclip({"-o", "-t", "TARGETS"}).find("image/png"), std::string::npos);
  std::string copied = xclip({"-o", "-t", "image/png"});
  ASSERT_GT(copied.size(), 8u);
  std::string out_png = dir.write("out.png", copied);
  vxtest::ProcessResult id = vxtest::run_process({"/usr/bin/identify", "-format", "%w %h %[channels]", out_png});
  EXPECT_EQ(id.out, "3 2 srgba") << id.err;
  vxtest::ProcessResult rgba = vxtest::run_process({"/usr/bin/convert", out_png, "-depth", "8", "rgba:-"});
  EXPECT_EQ(rgba.out, std::string(reinterpret_cast<const char*>(kPixels), sizeof kPixels));

  // A PNG put there by another program is read as a new brush with its
  // alpha channel.
  std::string file = vxtest::read_file(png);
  put(file, "image/png");
  EXPECT_EQ(p.call("PeekClipboard")[0].number, 2);
  auto got = p.call("GetClipboard");
  ASSERT_EQ(got.code, 0);
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(got[0].number, 2);
  ASSERT_EQ(got[1].kind, Arg::HANDLE);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush(vxObjectId{0, got[1].handle}, &b, 0), 0);
  EXPECT_EQ(b->width, 3);
  EXPECT_EQ(b->height, 2);
  ASSERT_NE(b->alpha, nullptr);
  uint32_t* argb = bitmap_to_argb(b->bitmap, 3, 2);
  ASSERT_NE(argb, nullptr);
  for (int i = 0; i < 6; ++i) {
    const unsigned char* px = kPixels + i * 4;
    EXPECT_EQ(argb[i] & 0xFFFFFF, uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]) << i;
    EXPECT_EQ(b->alpha->data[size_t(i / 3) * size_t(b->alpha->bytes_per_row) + size_t(i % 3)], px[3]) << i;
  }
  mem_free(argb);

  // Something that is neither text nor a picture, then nothing at all.
  std::string data = "x";
  put(data, "application/x-vantrix-test");
  EXPECT_EQ(vxtest::result_text(p.call("GetClipboard")), "4");
  ASSERT_EQ(p.call("ClearClipboard").code, 0);
  EXPECT_EQ(p.call("PeekClipboard")[0].number, 0);
  EXPECT_EQ(vxtest::result_text(p.call("GetClipboard")), "0");
  EXPECT_EQ(xclip({"-o"}), "");
}

// xclip ends before the copy it leaves behind has taken the clipboard over;
// a wrapper first on PATH widens that moment to half a second. A picture the
// player put is on the clipboard when SetClipboard returns, not the text
// that was there before.
TEST_F(OnX, APictureIsOnTheClipboardWhenSetClipboardReturns) {
  std::string slow = dir.write("xclip", R"(#!/bin/sh
case " $* " in
  *" -i "*) cat > "$0.in.$$"; (sleep 0.5; exec /usr/bin/xclip "$@" < "$0.in.$$") & exit 0 ;;
esac
exec /usr/bin/xclip "$@"
)");
  ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  vxtest::Player p;
  ASSERT_EQ(p.call("SetClipboard", {1, "before"}).code, 0);
  std::string png = write_png(dir, "in.png");
  ASSERT_EQ(p.call("LoadBrush", {1, png, Arg::table({{"loadalpha", 1}})}).code, 0);
  ASSERT_EQ(p.call("SetClipboard", {2, 1}).code, 0);
  EXPECT_EQ(p.call("PeekClipboard")[0].number, 2);
  auto got = p.call("GetClipboard");
  ASSERT_EQ(got.code, 0);
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(got[0].number, 2);
}

TEST_F(OnX, SystemRequestShowsThroughZenity) {
  // SDL's message box uses zenity when it is on PATH: the fake one records
  // its arguments and answers by printing a label, as zenity does.
  std::string script = dir.write("zenity", R"(#!/bin/sh
d=$(dirname "$0")
n=$(($(cat "$d/count" 2>/dev/null || echo 0) + 1))
echo $n > "$d/count"
for a in "$@"; do printf '%s\0' "$a"; done > "$d/args.$n"
[ -f "$d/out.$n" ] && cat "$d/out.$n"
[ -f "$d/status.$n" ] && exit $(cat "$d/status.$n")
exit 0
)");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  vxtest::Player p;
  struct Answer {
    const char* printed;
    int status;
    const char* buttons;
    int expected;
  } answers[] = {{"Yes\n", 0, "Yes|No|Maybe", 1}, {"No\n", 0, "Yes|No|Maybe", 2}, {"Maybe\n", 0, "Yes|No|Maybe", 0},
                 {"", 1, "Yes|No|Maybe", 0},      {"OK\n", 0, "OK", 0},           {"b\n", 0, "a|b", 0}};
  int call = 0;
  for (const Answer& a : answers) {
    ++call;
    dir.write("out." + std::to_string(call), a.printed);
    dir.write("status." + std::to_string(call), std::to_string(a.status));
    auto r = p.call("SystemRequest", {"Question", "Go on?", a.buttons});
    ASSERT_EQ(r.code, 0) << a.buttons;
    EXPECT_EQ(r[0].number, a.expected) << a.printed;
  }
  std::string all = vxtest::read_file(dir.file("args.1"));
  for (const char* word : {"Question", "Go on?", "Yes", "No", "Maybe"})
    EXPECT_NE(all.find(word), std::string::npos) << word;
  std::string more(33 * 2 - 1, '|');
  for (size_t i = 0; i < more.size(); i += 2) more[i] = 'x';
  EXPECT_EQ(p.call("SystemRequest", {"Question", "Too many", more}).code, ERR_OUT_OF_MEMORY);
}

TEST_F(OnX, StringRequestInTheRealZenity) {
  // The real zenity, with a time limit of its own so that a dialog that
  // never gets its keys cannot hold the test.
  std::string wrapper = dir.write("zenity", "#!/bin/sh\nexec /usr/bin/zenity --timeout=90 \"$@\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  vxtest::Player p;
  // xdotool types into the dialog once it shows, then presses Return (type
  // takes every word after it as text, so the key is a command of its own).
  std::string display = server.display();
  vxtest::ProcessResult typed, pressed;
  std::atomic<bool> answered{false};
  std::thread typist([&] {
    typed =
        vxtest::run_process({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^Who goes there\\?$",
                             "windowfocus", "--sync", "type", "--delay", "20", "hello there"},
                            {{"DISPLAY", display}}, "", 60);
    pressed = vxtest::run_process({"/usr/bin/xdotool", "key", "Return"}, {{"DISPLAY", display}}, "", 10);
    // A dialog that did not take the keys is closed, so that the test ends.
    vxtest::wait_until([&] { return answered.load(); }, vxtest::kPatientMs, 100);
    if (!answered)
      vxtest::run_process({"/usr/bin/xdotool", "search", "--name", "^Who goes there\\?$", "windowkill"},
                          {{"DISPLAY", display}}, "", 10);
  });
  auto r = p.call("StringRequest", {"Who goes there?", "Your name:", "", 0, 20});
  answered = true;
  typist.join();
  EXPECT_EQ(vxtest::result_text(r), "\"hello there\", 1") << typed.err << pressed.err;
}

}  // namespace
