// Writes Amiga bitmap fonts for the tests: font contents files and hunk font
// files (one-colour and colour), built from a description so that each test
// can make the font it needs, damaged ones included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fonttest {

inline void put8(std::string& s, size_t at, unsigned v) {
  if (s.size() < at + 1) s.resize(at + 1, '\0');
  s[at] = char(v);
}
inline void put16(std::string& s, size_t at, unsigned v) {
  put8(s, at, v >> 8);
  put8(s, at + 1, v);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v >> 16);
  put16(s, at + 2, v & 0xFFFF);
}

// A font of one size. Glyph k of the table (0 .. high - low + 1, the last is
// the glyph of codes outside the range) sits at its bit offset in the rows.
struct FontSpec {
  int y_size = 6;
  int x_size = 4;
  int baseline = 4;
  int style = 0;
  int flags = 0;
  int low = 'A';
  int high = 'C';
  int modulo = 2;
  std::vector<uint8_t> rows;        // y_size * modulo bytes (one-colour fonts)
  std::vector<uint32_t> locations;  // offset << 16 | width
  std::vector<int16_t> spacing;     // empty: no table
  std::vector<int16_t> kerning;     // empty: no table
  // Colour fonts (style 0x40).
  int depth = 0;
  int plane_pick = 0;
  std::vector<std::vector<uint8_t>> planes;  // an empty plane is a null pointer
  std::vector<uint16_t> colours;             // 0x0RGB
};

// The hunk font file: 32 bytes of hunk header, the disk font header with its
// id at 50, the TextFont fields from 110, then the tables. Pointers count
// from the hunk start at 32.
inline std::string font_file(const FontSpec& f) {
  std::string s(200, '\0');
  put32(s, 0, 0x000003F3);  // a hunk header, as on disk; the reader skips it
  put16(s, 50, 0x0F80);
  put16(s, 110, unsigned(f.y_size));
  put8(s, 112, unsigned(f.style));
  put8(s, 113, unsigned(f.flags));
  put16(s, 114, unsigned(f.x_size));
  put16(s, 116, unsigned(f.baseline));
  put16(s, 118, 1);
  put8(s, 122, unsigned(f.low));
  put8(s, 123, unsigned(f.high));
  put16(s, 128, unsigned(f.modulo));
  auto append = [&](const std::string& bytes) {
    uint32_t p = uint32_t(s.size() - 32);
    s += bytes;
    return p;
  };
  if (!f.rows.empty()) put32(s, 124, append(std::string(f.rows.begin(), f.rows.end())));
  std::string t;
  for (size_t i = 0; i < f.locations.size(); ++i) put32(t, i * 4, f.locations[i]);
  put32(s, 130, append(t));
  if (!f.spacing.empty()) {
    t.clear();
    for (size_t i = 0; i < f.spacing.size(); ++i) put16(t, i * 2, uint16_t(f.spacing[i]));
    put32(s, 134, append(t));
  }
  if (!f.kerning.empty()) {
    t.clear();
    for (size_t i = 0; i < f.kerning.size(); ++i) put16(t, i * 2, uint16_t(f.kerning[i]));
    put32(s, 138, append(t));
  }
  if (f.style & 0x40) {
    put8(s, 144, unsigned(f.depth));
    put8(s, 148, unsigned(f.plane_pick));
    t.clear();
    for (size_t i = 0; i < f.colours.size(); ++i) put16(t, i * 2, f.colours[i]);
    uint32_t colours = append(t);
    t.clear();
    put16(t, 2, unsigned(f.colours.size()));
    put32(t, 4, colours);
    put32(s, 150, append(t));
    for (size_t j = 0; j < f.planes.size(); ++j)
      if (!f.planes[j].empty()) put32(s, 154 + j * 4, append(std::string(f.planes[j].begin(), f.planes[j].end())));
  }
  return s;
}

struct Entry {
  std::string name;  // up to 256 bytes; exactly 256 leaves no terminator
  int y_size;
  int style = 0;
  int flags = 0;
};

inline std::string contents_file(const std::vector<Entry>& entries, unsigned id = 0x0F00) {
  std::string s;
  put16(s, 0, id);
  put16(s, 2, unsigned(entries.size()));
  for (const Entry& e : entries) {
    std::string name(256, '\0');
    name.replace(0, std::min<size_t>(e.name.size(), 256), e.name.substr(0, 256));
    size_t at = s.size();
    s += name;
    put16(s, at + 256, unsigned(e.y_size));
    put8(s, at + 258, unsigned(e.style));
    put8(s, at + 259, unsigned(e.flags));
  }
  return s;
}

// Solid glyphs of the given widths side by side (the last is the glyph of
// codes outside the range), every bit of their columns set, from 'A' on.
inline FontSpec block_font(const std::vector<int>& widths, int y_size, int baseline) {
  FontSpec f;
  f.y_size = y_size;
  f.baseline = baseline;
  int bits = 0;
  for (int w : widths) {
    f.locations.push_back(uint32_t(bits) << 16 | uint32_t(w));
    bits += w;
  }
  f.modulo = (bits + 7) / 8 + 1;
  f.rows.assign(size_t(f.modulo * y_size), 0);
  for (int r = 0; r < y_size; ++r)
    for (int x = 0; x < bits; ++x) f.rows[size_t(r * f.modulo + x / 8)] |= uint8_t(0x80 >> (x % 8));
  f.high = f.low + int(widths.size()) - 2;
  return f;
}

// The proportional, kerned test font: glyphs A (3 wide), B (5), C (2) and the
// out-of-range glyph (4), advances 4, 6, 3, 5 and kernings 0, -1, 1, 0.
inline FontSpec kerned_font() {
  FontSpec f = block_font({3, 5, 2, 4}, 6, 4);
  f.flags = 0x20;
  f.x_size = 5;
  f.spacing = {4, 6, 3, 5};
  f.kerning = {0, -1, 1, 0};
  return f;
}

// The colour test font: depth 2, plane pick 3, two glyphs A and B (4 wide)
// and the out-of-range glyph (4 wide), colour 0 given a visible colour. Row r
// of glyph A holds the colour indices 0, 1, 2, 3 from left to right; glyph B
// is index 3 throughout; the out-of-range glyph index 1.
inline FontSpec colour_font() {
  FontSpec f;
  f.style = 0x40;
  f.y_size = 2;
  f.baseline = 1;
  f.x_size = 4;
  f.low = 'A';
  f.high = 'B';
  f.modulo = 2;
  f.locations = {0u << 16 | 4, 4u << 16 | 4, 8u << 16 | 4};
  f.depth = 2;
  f.plane_pick = 3;
  // plane 0 (bit 0 of the index): A: 0101, B: 1111, box: 1111
  // plane 1 (bit 1 of the index): A: 0011, B: 1111, box: 0000
  std::vector<uint8_t> p0 = {0x5F, 0xF0, 0x5F, 0xF0}, p1 = {0x3F, 0x00, 0x3F, 0x00};
  f.planes = {p0, p1};
  f.colours = {0x0F00, 0x000F, 0x00F0, 0x0FFF};
  return f;
}

}  // namespace fonttest
