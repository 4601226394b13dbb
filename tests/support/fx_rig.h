// The test rig of the transition effects, for every effect family.
//
// - Position-coded pictures: the new picture's pixel (x, y) is
//   (x mod 256, y mod 256, kNewBlue), the old one's the same with kOldBlue,
//   so that every pixel of a frame says which picture and which source
//   pixel it came from. A picture can carry a mask or an alpha ramp.
// - The recorder: while one lives, every piece a routine asks for (before
//   any clipping) is recorded with its frame number, and after every frame
//   the window's picture is hashed, scanned (how many pixels already show
//   the target) and, at the frames asked for, kept whole.
// - The model side: pieces that a test's model of a routine gives, applied
//   to pictures the way the output blit (direct mode) and the layer-mode
//   blit clip them, and the reference compositor of layer tests
//   (support/layer_reference.h) for what a display of layers shows.
// - Frame hashes: FNV-1a over the RGB bytes of each pixel; the sample
//   frames of a run are 1, ceil(total / 4), ceil(total / 2) and total.
//
// A family's model lives beside its tests (tests/fx/*_model.h) and is
// written from the effect's own formulas, never from the engine: no
// expected value comes from the code under test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/layer_reference.h"

struct vxDisplay;
struct vxEffectRequest;

namespace fxtest {

using vxtest::RefLayer;
using vxtest::RefPicture;

constexpr uint32_t kNewBlue = 0xA0, kOldBlue = 0x50;

inline uint32_t coded(int x, int y, uint32_t blue) {
  return (uint32_t(x & 255) << 16) | (uint32_t(y & 255) << 8) | (blue & 0xFF);
}

enum class Planes { OPAQUE, MASKED, ALPHA };
// A w x h position-coded picture; MASKED hides the pixels with (x + y) % 3
// == 0, ALPHA carries the ramp ((x * 37 + y * 11) mod 256).
RefPicture coded_picture(int w, int h, uint32_t blue, Planes planes = Planes::OPAQUE);

// The colour of a picture scaled (nearest) to w x h by the scaler, which
// has its own tests: what the effects that scale whole pictures show.
std::vector<uint32_t> scaled_colour(const RefPicture& picture, int w, int h);

// Names for the names of parameterised tests: "Opaque", "Masked", "Alpha";
// "Normal", "Fast", "Slow" for the speed codes and the number for a step.
const char* planes_name(Planes planes);
std::string speed_name(int speed);

// Names the tests of an INSTANTIATE_TEST_SUITE_P by their parameter: the
// kind of picture ("Opaque") or a size ("64x48").
struct ParamName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return name_of(info.param);
  }
  static std::string name_of(Planes planes) { return planes_name(planes); }
  static std::string name_of(const std::pair<int, int>& size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
  }
};

// Engine objects made from a reference picture under a number (the planes
// it has become the object's planes).
void make_bgpic(int id, const RefPicture& picture);
void make_brush(int id, const RefPicture& picture);

// One piece as a routine asks for it: the rectangle (sx, sy, w, h) of the
// source put at (dx, dy) of the effect rectangle, during frame `frame`
// (1-based).
struct Piece {
  int frame;
  int sx, sy, w, h, dx, dy;
  bool operator==(const Piece&) const = default;
};
std::string to_string(const Piece& p);

// The window's picture (0xRRGGBB, width x height from its top left).
std::vector<uint32_t> window_image(vxDisplay* display, int width, int height);
uint64_t image_hash(const std::vector<uint32_t>& pixels);
// 1, ceil(t / 4), ceil(t / 2), t.
std::vector<int> sample_frames(int total);

// What a run showed. `target` (optional) is the picture the window must
// show at the end; its pixels are counted after every frame.
struct Capture {
  std::vector<Piece> pieces;
  int frames = 0;                           // frames drawn (routine calls in phase 1)
  int total = 0;                            // the request's frame count, as set up
  int effect = -1;                          // the number the run played
  int layer_mode = -1;                      // 1 layer mode, 0 direct mode
  bool aborted = false;                     // a change of the picture's size stopped the run
  std::vector<uint32_t> before_first;       // the window when the first piece came
  std::vector<uint64_t> hashes;             // one per frame
  std::vector<int> target_pixels;           // per frame: pixels equal to the target
  std::vector<std::vector<uint32_t>> kept;  // the frames of `keep`, in order
};

class Recorder {
 public:
  // Records runs on the display's window (width x height); keeps the whole
  // picture of the frames listed (more can be added before the run).
  Recorder(vxDisplay* display, int width, int height, std::vector<int> keep = {},
           const std::vector<uint32_t>* target = nullptr);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Capture capture;
  std::vector<int> keep;
  // When set, the window is read only at the kept frames (fast runs).
  bool hash_every_frame = true;
  // Called after each frame with its number; its answer (an error code or 0)
  // becomes the frame's.
  std::function<int(vxEffectRequest*, int frame)> after_frame;

 private:
  static void on_piece(void* self, const vxEffectRequest* r, int sx, int sy, int w, int h, int dx, int dy);
  static int on_frame(void* self, vxEffectRequest* r);
  static void on_setup(void* self, const vxEffectRequest* r);
  static void on_ended(void* self, const vxEffectRequest* r);
  vxDisplay* display_;
  int width_, height_;
  const std::vector<uint32_t>* target_;
};

// --- the model side -----------------------------------------------------------

// Pieces per frame: frames[k] holds the pieces of frame k + 1.
using ModelFrames = std::vector<std::vector<Piece>>;
// All pieces of the model in order, each with its frame number.
std::vector<Piece> flatten_pieces(const ModelFrames& frames);

// Direct mode: the pieces of frames 1..upto put the source (the picture as
// brought in, w x h) onto the canvas (cw x ch) with the effect rectangle's
// top-left at (x, y), clipped as the output blit clips: a piece with a
// negative source corner draws nothing, the rest is cut to the source, the
// canvas and its origin.
void apply_direct(std::vector<uint32_t>& canvas, int cw, int ch, const std::vector<uint32_t>& source, int w, int h,
                  int x, int y, const ModelFrames& frames, int upto);
// Layer mode: the coverage (w x h, 1 shown) after frames 1..upto, starting
// from nothing shown (or all shown when erasing, as hides and removals do).
std::vector<uint8_t> coverage_after(int w, int h, const ModelFrames& frames, int upto, bool erase);

// A picture whose mask or alpha is cut to the coverage: what a layer in
// layer mode shows after some frames.
RefPicture covered(const RefPicture& picture, const std::vector<uint8_t>& coverage);
// The reference canvas: a background (width x height) with layers drawn
// bottom to top.
std::vector<uint32_t> compose(const std::vector<uint32_t>& background, int width, int height,
                              const std::vector<RefLayer>& layers);
// The first pixel where two pictures differ, as text ("" when equal).
std::string first_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int width);

}  // namespace fxtest
