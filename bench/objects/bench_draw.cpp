// The draw library through its script functions, called as a compiled
// script calls them, into a 1024 x 1024 brush selected with SelectBrush (the
// player's libraries open, an offscreen display), against cairo drawing the
// same shape at the same size into a 1024 x 1024 CAIRO_FORMAT_ARGB32 image
// in the same run:
// - an anti-aliased filled circle of radius 256 (cairo_arc, cairo_fill);
// - a filled star of 64 points (128 vertices, radii 256 and 128) without
//   anti-aliasing (CAIRO_ANTIALIAS_NONE);
// - a 5-pixel-wide anti-aliased line 1000 pixels long, horizontal and at
//   30 degrees (cairo_stroke).
// BM_paint_star is the painting of the star's canvas alone, for the record.
// Before timing, each side's picture is checked: the painted area against
// the shape's geometry, and ours against cairo's pixel by pixel within the
// anti-aliasing's reach.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/coverage_canvas.h"
#include "gfx/font.h"
#include "objects/brush.h"
#include "objects/draw.h"
#include "objects/draw_raster.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_library.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

constexpr int kSize = 1024;
constexpr double kPi = 3.14159265358979323846;

// One argument of a call: a number, or a list of numbers. A script makes
// the table of a shape it draws again and again once; so does ours (a
// global of that name, made at the first call), as cairo's side builds its
// path from numbers already at hand.
struct Value {
  double number = 0;
  const std::vector<double>* list = nullptr;
  const char* global = nullptr;
  Value(double n) : number(n) {}
  Value(int n) : number(n) {}
  Value(const std::vector<double>* l, const char* name) : list(l), global(name) {}
};

// The player's libraries over one script machine, with display 1 open (on
// SDL's offscreen driver) and brush 1 of 1024 x 1024 selected.
struct Player {
  vxVMState* L = nullptr;
  vxStartupConfig* config = nullptr;
  vxAppletInfo* applet = nullptr;
  bool ok = true;
  Player() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ok = os_init() == 0;
    config = static_cast<vxStartupConfig*>(mem_alloc(sizeof(vxStartupConfig), 1));
    applet = static_cast<vxAppletInfo*>(mem_alloc(sizeof(vxAppletInfo), 1));
    applet_set_display_defaults(applet);
    L = vm_open();
    ok = ok && core_init() == 0;
    vmaux_registry_set_pointer(L, "applet", applet);
    vmaux_registry_set_pointer(L, "clargs", config);
    for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
      vm_push_value(L, VM_GLOBALSINDEX);
      ok = ok && lib->open(L) == 0;
      vm_set_top(L, 0);
    }
    add_settings_setter(graphics_settings_setter);
    add_settings_setter(sound_set_attribute);
    add_settings_getter(graphics_settings_getter);
    add_settings_getter(sound_get_attribute);
  }
  ~Player() {
    for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn();
    core_free();
    applet_free_contents(applet);
    mem_free(applet);
    vm_close(L);
    mem_free(config);
    os_shutdown();
  }
  // Calls the global function; 0 or its error code.
  vxErrorCode call(const char* name, const std::vector<Value>& args, const char* table_key = nullptr,
                   double table_value = 0) {
    int base = vm_get_top(L);
    vm_push_string(L, name);
    vm_get_table(L, VM_GLOBALSINDEX);
    for (const Value& v : args) {
      if (!v.list) {
        vm_push_number(L, v.number);
        continue;
      }
      vm_push_string(L, v.global);
      vm_get_table(L, VM_GLOBALSINDEX);
      if (vm_type(L, -1) == VM_TNIL) {
        vm_pop(L, 1);
        vm_new_table(L);
        for (size_t k = 0; k < v.list->size(); ++k) {
          vm_push_number(L, (*v.list)[k]);
          vm_raw_set_index(L, -2, int(k));
        }
        vm_push_string(L, v.global);
        vm_push_value(L, -2);
        vm_set_table(L, VM_GLOBALSINDEX);
      }
    }
    int n = int(args.size());
    if (table_key) {
      vm_new_table(L);
      vm_push_string(L, table_key);
      vm_push_number(L, table_value);
      vm_set_table(L, -3);
      ++n;
    }
    vxErrorCode rc = vm_pcall(L, n, 0, 0);
    vm_set_top(L, base);
    return rc;
  }
};

Player& player() {
  static Player p;
  static bool once = [] {
    Player& q = p;
    q.ok = q.ok && q.call("createdisplay", {1}) == 0 && q.call("opendisplay", {1}) == 0 &&
           q.call("createbrush", {1, kSize, kSize, 0}) == 0 && q.call("selectbrush", {1}) == 0;
    return true;
  }();
  (void)once;
  return p;
}

vxBitmap* brush_bitmap() {
  vxBrush* b = nullptr;
  find_brush({1, nullptr}, &b, 0);
  return b ? b->bitmap : nullptr;
}

// The star: 64 points, radii 256 and 128 about (512, 512), from the top.
std::vector<double> star_vertices() {
  std::vector<double> v;
  for (int k = 0; k < 128; ++k) {
    double r = k % 2 ? 128 : 256, a = kPi * k / 64;
    v.push_back(std::round(512 + r * std::sin(a)));
    v.push_back(std::round(512 - r * std::cos(a)));
  }
  return v;
}

struct Shape {
  const char* name;
  // Our calls (style already set) and cairo's path.
  void (*ours)(Player& p);
  void (*cairo)(cairo_t* c);
  int antialias;
  double area;  // of the geometry, in pixels
};

const std::vector<double>& star() {
  static const std::vector<double> s = star_vertices();
  return s;
}

double polygon_area(const std::vector<double>& v) {
  double a = 0;
  size_t n = v.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    size_t j = (k + 1) % n;
    a += v[2 * k] * v[2 * j + 1] - v[2 * j] * v[2 * k + 1];
  }
  return std::fabs(a) / 2;
}

const double kSlope = 30 * kPi / 180;

const Shape kShapes[] = {
    {"circle",
     [](Player& p) {
       p.call("circle", {256, 256, 256, 0xFFFFFF});
     },
     [](cairo_t* c) {
       cairo_arc(c, 512.5, 512.5, 256.5, 0, 2 * kPi);
       cairo_fill(c);
     },
     1, kPi * 256.5 * 256.5},
    {"star",
     [](Player& p) {
       p.call("polygon", {0, 0, Value(&star(), "star_points"), 128, 0xFFFFFF});
     },
     [](cairo_t* c) {
       const std::vector<double>& s = star();
       cairo_move_to(c, s[0] + 0.5, s[1] + 0.5);
       for (size_t k = 1; k < 128; ++k) cairo_line_to(c, s[2 * k] + 0.5, s[2 * k + 1] + 0.5);
       cairo_close_path(c);
       cairo_fill(c);
     },
     0, polygon_area(star())},
    {"line",
     [](Player& p) {
       p.call("line", {12, 512, 1011, 512, 0xFFFFFF, 5});
     },
     [](cairo_t* c) {
       cairo_set_line_width(c, 5);
       cairo_move_to(c, 12.5, 512.5);
       cairo_line_to(c, 1011.5, 512.5);
       cairo_stroke(c);
     },
     1, 1000.0 * 5},
    {"line30",
     [](Player& p) {
       p.call("line", {12, 262, 12 + std::round(999 * std::cos(kSlope)), 262 + std::round(999 * std::sin(kSlope)),
                       0xFFFFFF, 5});
     },
     [](cairo_t* c) {
       cairo_set_line_width(c, 5);
       cairo_move_to(c, 12.5, 262.5);
       cairo_line_to(c, 12.5 + std::round(999 * std::cos(kSlope)), 262.5 + std::round(999 * std::sin(kSlope)));
       cairo_stroke(c);
     },
     1, 1000.0 * 5},
};

void set_style(Player& p, int antialias) {
  p.call("setfillstyle", {FILLCOLOR});
  p.call("setformstyle", {antialias ? ANTIALIAS : NORMAL});
}

void clear_ours(Player& p) { p.call("cls", {0}); }

struct Cairo {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* c = cairo_create(surface);
  Cairo(int antialias) {
    cairo_set_antialias(c, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    clear();
  }
  ~Cairo() {
    cairo_destroy(c);
    cairo_surface_destroy(surface);
  }
  void clear() {
    cairo_set_source_rgb(c, 0, 0, 0);
    cairo_paint(c);
    cairo_set_source_rgb(c, 1, 1, 1);
  }
  int grey(int x, int y) {
    cairo_surface_flush(surface);
    const uint8_t* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFF;
  }
};

// The painted area of a white-on-black picture, in pixels.
template <typename F>
double painted(F grey) {
  double sum = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) sum += grey(x, y) / 255.0;
  return sum;
}

bool check(const Shape& s) {
  Player& p = player();
  if (!p.ok) {
    std::printf("CHECK FAILED: the player's libraries did not open\n");
    return false;
  }
  set_style(p, s.antialias);
  clear_ours(p);
  s.ours(p);
  vxBitmap* b = brush_bitmap();
  Cairo c(s.antialias);
  s.cairo(c.c);
  auto ours = [&](int x, int y) { return int(bitmap_read_pixel(b, x, y, 0) & 0xFF); };
  auto theirs = [&](int x, int y) { return c.grey(x, y); };
  double a = painted(ours), t = painted(theirs);
  // Pixels that differ by more than the anti-aliasing could explain: more
  // than two pixels away from either outline. (The coverage library paints
  // boundary pixels whole without anti-aliasing, and its thick lines are
  // about two pixels wider than their thickness, so ours may be fatter.)
  int far = 0;
  for (int y = 2; y + 2 < kSize; ++y)
    for (int x = 2; x + 2 < kSize; ++x) {
      if (std::abs(ours(x, y) - theirs(x, y)) <= 128) continue;
      bool edge = false;
      for (int j = -2; j <= 2 && !edge; ++j)
        for (int i = -2; i <= 2 && !edge; ++i)
          edge = ours(x + i, y + j) != ours(x, y) || theirs(x + i, y + j) != theirs(x, y);
      far += !edge;
    }
  bool good = std::fabs(t - s.area) < s.area * 0.03 && a >= t * 0.97 && a <= t * 1.6 && far == 0;
  std::printf("%-8s painted: ours %.0f, cairo %.0f, geometry %.0f pixels, %d apart%s\n", s.name, a, t, s.area, far,
              good ? "" : " - CHECK FAILED");
  clear_ours(p);
  return good;
}

void BM_ours(benchmark::State& state, const Shape* s) {
  Player& p = player();
  set_style(p, s->antialias);
  for (auto _ : state) {
    s->ours(p);
    benchmark::ClobberMemory();
  }
}

void BM_cairo(benchmark::State& state, const Shape* s) {
  Cairo c(s->antialias);
  for (auto _ : state) {
    s->cairo(c.c);
    cairo_surface_flush(c.surface);
    benchmark::ClobberMemory();
  }
}

// The coverage library's share of a shape: its canvas made and drawn, as
// the draw library asks for it (the picture's size, anti-aliased or not).
// A horizontal line is drawn short (its caps and a middle of 2 t + 16 on a
// canvas of 63 x 11) only when its thickness or anti-aliasing differs from
// the last one's; the goal's repeated line never asks for it.
void BM_canvas(benchmark::State& state, const Shape* s) {
  const std::string name = s->name;
  std::vector<int32_t> points;
  int w = 0, h = 0;
  if (name == "circle") {
    // The outline of a circle of radius 256, 2 in on a canvas 5 larger.
    vxShape c{};
    c.type = CIRCLE;
    c.width = c.height = 513;
    init_transform(&c.transform);
    std::vector<vxDPoint> out(VX_DRAW_POINTS);
    int n = build_shape_outline(&c, 513, 513, out.data(), VX_DRAW_POINTS);
    for (int k = 0; k < n; ++k) points.push_back(int32_t(out[k].x) + 2), points.push_back(int32_t(out[k].y) + 2);
    w = h = 518;
  } else if (name == "star") {
    for (size_t k = 0; k < star().size(); k += 2)
      points.push_back(int32_t(star()[k]) - 256), points.push_back(int32_t(star()[k + 1]) - 256);
    w = h = 513;
  } else if (name == "line") {
    w = 63, h = 11;
  } else {
    w = int(std::round(999 * std::cos(kSlope))) + 11, h = int(std::round(999 * std::sin(kSlope))) + 11;
  }
  for (auto _ : state) {
    vxCoverageImage* image = nullptr;
    uint8_t* data = nullptr;
    int step = 0;
    coverage_image_create(w, h, &image, &data, &step);
    if (!points.empty()) coverage_draw_polygon(image, points.data(), int(points.size() / 2), s->antialias, 0);
    else if (name == "line") coverage_draw_line(image, 4, 4, 30, 4, 1, 5);
    else draw_canvas_line(image, data, step, w, h, 4, 4, w - 7, h - 7, 1, 5);
    coverage_image_release(image);
  }
}

// The painting's share of the star: its canvas drawn once, then painted
// onto the brush as the draw library paints it (every covered pixel stored,
// 64 coverage bytes to a test).
void BM_paint_star(benchmark::State& state) {
  Player& p = player();
  std::vector<int32_t> points;
  for (size_t k = 0; k < star().size(); k += 2)
    points.push_back(int32_t(star()[k]) - 256), points.push_back(int32_t(star()[k + 1]) - 256);
  vxCoverageImage* image = nullptr;
  uint8_t* data = nullptr;
  int step = 0;
  coverage_image_create(513, 513, &image, &data, &step);
  vxBitmap* b = brush_bitmap();
  if (!p.ok || !image || !b) {
    state.SkipWithError("no canvas or brush");
    coverage_image_release(image);
    return;
  }
  coverage_draw_polygon(image, points.data(), int(points.size() / 2), 0, 0);
  const vxAlphaChannel plane{data, 513, 513, step, 1};
  const vxDirectOutput to{b, 0, 0, 256, 256, 513, 513};
  for (auto _ : state) {
    composite_direct(to, plane, 0xFFFFFF, nullptr, 1);
    benchmark::ClobberMemory();
  }
  coverage_image_release(image);
}

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // processor time per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest of the repetitions when there are any (the machine is
    // shared: the slower ones are other work's), else the one run.
    for (const Run& r : runs) {
      double s = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "fastest") seconds[r.run_name.function_name] = s;
      else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && r.repetitions <= 1)
        seconds[r.benchmark_name()] = s;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

constexpr int kRepetitions = 30;

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of both sides of a goal are interleaved, so that the
  // load of a shared machine falls on both alike.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  bool good = true;
  for (const Shape& s : kShapes) good = check(s) && good;
  if (!good) return 1;
  for (const Shape& s : kShapes) {
    benchmark::RegisterBenchmark((std::string("BM_draw_") + s.name).c_str(), BM_ours, &s)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.05)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("fastest", fastest)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_cairo_") + s.name).c_str(), BM_cairo, &s)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.05)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("fastest", fastest)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_canvas_") + s.name).c_str(), BM_canvas, &s)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.05)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("fastest", fastest)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("BM_paint_star", BM_paint_star)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.05)
      ->Repetitions(kRepetitions)
      ->ComputeStatistics("fastest", fastest)
      ->ReportAggregatesOnly(true);
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  const struct {
    const char* name;
    const char* shape;
  } goals[] = {
      {"anti-aliased filled circle, radius 256", "circle"},
      {"filled 64-point star, 128 vertices, no anti-aliasing", "star"},
      {"anti-aliased line 5 wide, 1000 long, horizontal", "line"},
      {"anti-aliased line 5 wide, 1000 long, at 30 degrees", "line30"},
  };
  std::printf("\n%-54s %10s %10s %10s %8s  %s\n", "goal (vs cairo, processor time)", "ours us", "cairo us", "canvas us",
              "ratio", "target");
  for (const auto& g : goals) {
    std::string ours = std::string("BM_draw_") + g.shape, base = std::string("BM_cairo_") + g.shape;
    std::string canvas = std::string("BM_canvas_") + g.shape;
    if (!c.seconds.count(ours) || !c.seconds.count(base)) continue;
    double o = c.seconds[ours] * 1e6, b = c.seconds[base] * 1e6, v = c.seconds[canvas] * 1e6;
    std::printf("%-54s %10.2f %10.2f %10.2f %8.2f  <= 1.50 %s\n", g.name, o, b, v, o / b,
                o / b <= 1.5 ? "met" : "MISSED");
  }
  if (c.seconds.count("BM_paint_star") && c.seconds.count("BM_cairo_star"))
    std::printf("star: painting its canvas onto the brush alone %.2f us (%.2f of cairo's fill)\n",
                c.seconds["BM_paint_star"] * 1e6, c.seconds["BM_paint_star"] / c.seconds["BM_cairo_star"]);
  benchmark::Shutdown();
  return 0;
}
