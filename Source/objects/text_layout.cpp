// The layout half of the rich-text formatter: the format tags, the runs of
// one style, word wrap (recorded or replayed), tabs, and the trimming of
// trailing blanks.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/number_text.h"
#include "display/layer.h"
#include "display/position.h"
#include "objects/text_format.h"
#include "vm/vmaux.h"

namespace {

// Null until set_text_constant_parser runs; until then a "#NAME" value in a tag ends in
// ERR_CONSTANT_NOT_FOUND.
vxTextConstantParser g_constant_parser = nullptr;

// The largest second value a shadow or edge tag may carry; a value outside 1 to this bound is
// refused, not clamped.
constexpr int kMaxShadowSize = 64;
constexpr int kMaxEdgeSize = 8;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The terminator ends a word but is no blank, so both the word scan and skip_blanks stop at the
// end of the text without knowing its length.
bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\0'; }

size_t skip_blanks(const char* t, size_t p) {
  while (is_blank(t[p])) ++p;
  return p;
}

// One value of a tag at t[*p]: a number, or "#" and a numeric constant.
vxErrorCode parse_value(vxVMState* L, const char* t, size_t* p, int32_t* out) {
  const char* s = t + *p;
  double number = 0;
  int length = 0;
  if (*s == '#') {
    if (!L || !g_constant_parser) return ERR_CONSTANT_NOT_FOUND;
    const char* text = nullptr;
    if (vxErrorCode rc = g_constant_parser(L, s, &length, &text, &number)) return rc;
    if (text) return ERR_VALUE_EXPECTED;
  } else if (*s == '"') {
    return ERR_VALUE_EXPECTED;
  } else {
    vxErrorCode rc = 0;
    number = parse_number(s, &length, &rc);
    if (rc) return rc;
  }
  *p += size_t(length);
  *out = vmaux_double_to_int_pattern(number);
  return 0;
}

// kBits in parse_tag is indexed by these values, so the two orders must stay the same.
enum Tag { TAG_B, TAG_I, TAG_U, TAG_COLOR, TAG_SHADOW, TAG_EDGE };

// The tag whose "[" is at t[pos]: the style it leads to, and the position
// after its "]".
vxErrorCode parse_tag(vxVMState* L, const char* t, size_t pos, vxTextStyle* style, std::vector<uint32_t>* colours,
                      size_t* end) {
  // Blanks are skipped after the bracket, after the slash and before the closing bracket, so "[ /
  // b ]" reads as "[/b]".
  size_t p = skip_blanks(t, pos + 1);
  bool closing = false;
  if (t[p] == '/') {
    closing = true;
    p = skip_blanks(t, p + 1);
  }
  Tag tag;
  char c = char(std::tolower(static_cast<unsigned char>(t[p])));
  // A one-letter tag must stand alone: "[bold]" is not taken for "[b]" but falls through to
  // ERR_UNKNOWN_FORMAT_TAG.
  if ((c == 'b' || c == 'i' || c == 'u') && (is_blank(t[p + 1]) || t[p + 1] == ']' || t[p + 1] == '\0')) {
    tag = c == 'b' ? TAG_B : c == 'i' ? TAG_I : TAG_U;
    p += 1;
  } else if (strncasecmp(t + p, "color", 5) == 0) {
    tag = TAG_COLOR;
    p += 5;
  } else if (strncasecmp(t + p, "shadow", 6) == 0) {
    tag = TAG_SHADOW;
    p += 6;
  } else if (strncasecmp(t + p, "edge", 4) == 0) {
    tag = TAG_EDGE;
    p += 4;
  } else {
    return ERR_UNKNOWN_FORMAT_TAG;
  }
  p = skip_blanks(t, p);
  static const int32_t kBits[] = {BOLD, ITALIC, UNDERLINED, 0, SHADOW, EDGE};
  if (closing) {
    if (tag == TAG_COLOR) {
      if (colours->empty()) return ERR_FORMAT_SYNTAX;
      // An opening colour tag pushed the colour it replaced, so closing tags unwind nested colours
      // in reverse order.
      style->colour = colours->back();
      colours->pop_back();
    } else {
      // Just the flag goes; colour, size and direction stay in the style, so a later bare
      // "[shadow]" uses them again. Nesting is not counted: the first "[/b]" ends bold however
      // many "[b]" came before.
      style->flags &= ~kBits[tag];
    }
  } else if (tag == TAG_B || tag == TAG_I || tag == TAG_U) {
    style->flags |= kBits[tag];
  } else if (t[p] == '=') {
    p = skip_blanks(t, p + 1);
    const int count = tag == TAG_COLOR ? 1 : tag == TAG_SHADOW ? 3 : 2;
    for (int k = 0; k < count; ++k) {
      int32_t v = 0;
      if (vxErrorCode rc = parse_value(L, t, &p, &v)) return rc;
      if (tag == TAG_COLOR) {
        colours->push_back(style->colour);
        style->colour = uint32_t(v);
      } else if (k == 0) {
        (tag == TAG_SHADOW ? style->shadow_colour : style->edge_colour) = uint32_t(v);
      } else if (k == 1) {
        if (v < 1 || v > (tag == TAG_SHADOW ? kMaxShadowSize : kMaxEdgeSize)) return ERR_WRONG_USAGE;
        (tag == TAG_SHADOW ? style->shadow_size : style->edge_size) = v & 0xFF;
      } else {
        style->shadow_direction = v & 0xFF;
      }
      // Values after the first may be left out and then keep what the style had: "[shadow=0,4]"
      // sets colour 0 and size 4 and leaves the direction. A surplus comma is left standing and
      // fails the test for "]" below.
      if (k + 1 == count) break;
      size_t q = skip_blanks(t, p);
      if (t[q] != ',') break;
      p = skip_blanks(t, q + 1);
    }
    if (tag != TAG_COLOR) style->flags |= kBits[tag];
  } else if (tag == TAG_COLOR) {
    return ERR_FORMAT_TAG_ARGUMENTS;
  } else {
    style->flags |= kBits[tag];
  }
  p = skip_blanks(t, p);
  if (t[p] != ']') return ERR_CLOSING_SQUARE_BRACKET_EXPECTED;
  *end = p + 1;
  return 0;
}

// Lays out one text in a single pass. Characters go into plain at once but become a run only when
// the style changes, the line ends, or a tab or the end of the text comes; what lies from
// run_start_ on is pending. The wrap decision falls after a word has been read, so word() may have
// to move runs it has just closed to the next line. The request and the output are held by
// reference and pointer, so both must outlive the builder.
class Builder {
 public:
  Builder(vxVMState* L, const vxTextLayoutRequest& r, vxTextLayout* out) : L_(L), r_(r), out_(out) {}

  vxErrorCode run() {
    const char* t = r_.text && *r_.text ? r_.text : " ";  // an empty text is one blank
    const size_t n = std::strlen(t);
    out_->plain.reserve(n + 1);
    cur_ = r_.style;
    font_ = cur_.font ? cur_.font : font_get_default();
    line_height_ = font_ ? font_->height : 0;
    x_ = r_.start_x;
    replay_ = r_.breaks != nullptr;
    tab_replay_ = r_.tab_entries != nullptr;
    out_->recorded_breaks = !replay_;
    out_->recorded_tabs = !tab_replay_ && r_.kind == TEXTKIND_PRINT && std::memchr(t, '\t', n);
    // A replay breaks at the recorded word numbers alone, whatever the widths, so word() need not
    // measure for it.
    const int32_t wrap = replay_ ? 0 : r_.wrap_width;

    size_t i = 0;
    while (i < n) {
      const char c = t[i];
      if (c == ' ' || (c == '\t' && r_.kind != TEXTKIND_PRINT)) {
        out_->plain += ' ';
        ++i;
      } else if (c == '\t') {
        if (vxErrorCode rc = tab()) return rc;
        ++i;
      } else if (c == '\n') {
        if (pending() && close_run(out_->plain.size())) return error_;
        new_line();
        ++i;
      } else {
        if (vxErrorCode rc = word(t, &i, wrap)) return rc;
      }
    }
    if (pending()) {
      if (close_run(out_->plain.size())) return error_;
      x_ += out_->runs.back().extent.width;
    }
    out_->end_x = x_;
    out_->last_y = y_;
    // end_x was taken before trimming, so the reported pen still counts trailing blanks that
    // trim() cuts off.
    return trim();
  }

 private:
  vxVMState* L_;
  const vxTextLayoutRequest& r_;
  vxTextLayout* out_;
  vxTextStyle cur_;
  vxFont* font_ = nullptr;
  int32_t line_height_ = 0;
  // line_extent_ is the rightmost point reached on the current line, style overhang included.
  // word_number_ counts through the whole text and is not reset at a new line, because recorded
  // breaks are word numbers.
  int32_t x_ = 0, y_ = 0, line_extent_ = 0, word_number_ = 0;
  size_t run_start_ = 0;
  bool replay_ = false, tab_replay_ = false;
  int32_t next_break_ = 0, next_tab_ = 0;
  std::vector<uint32_t> colours_;
  vxErrorCode error_ = 0;
  // The pending text's measure so far, for the wrap test.
  vxTextMeasure measure_;
  size_t measured_ = 0;

  bool pending() const { return out_->plain.size() > run_start_; }

  void start_pending(size_t at) {
    run_start_ = at;
    measure_ = vxTextMeasure{};
    measured_ = at;
  }

  vxErrorCode measure_run(vxTextRun* run) {
    return text_extent_styled(out_->plain.data() + run->start, run->length, &run->extent, run->style);
  }

  // The pending text up to end becomes a run at the pen; answers non-zero on
  // an error (kept in error_).
  vxErrorCode close_run(size_t end) {
    // The pen x_ is left alone here: a caller that goes on in the same line must add the run's
    // width itself.
    vxTextRun run{};
    run.start = int32_t(run_start_);
    run.length = int32_t(end - run_start_);
    run.x = x_;
    run.y = y_;
    run.style = cur_;
    if ((error_ = measure_run(&run))) return error_;
    out_->runs.push_back(run);
    start_pending(end);
    return 0;
  }

  void new_line() {
    y_ += line_height_;
    x_ = 0;
    line_extent_ = 0;
  }

  vxErrorCode tab() {
    if (pending()) {
      if (close_run(out_->plain.size())) return error_;
      x_ += out_->runs.back().extent.width;
    }
    const int32_t count = std::clamp(r_.tab_count, 0, VX_LAYER_TAB_STOPS);
    int32_t stop = -1;
    bool replayed = false;
    if (tab_replay_ && next_tab_ < r_.tab_entry_count) {
      int32_t e = r_.tab_entries[next_tab_++];
      // A recorded stop that no longer exists (the stops changed) begins a
      // new line, as a tab without a stop does.
      stop = e >= 0 && e < count && r_.tabs ? e : -1;
      replayed = true;
    }
    if (!replayed) {
      // Stops are absolute while x_ counts from the left margin. With margin 20, stops 50 and 100
      // and x_ at 30, stop 50 is not beyond 30 + 20, so 100 is taken and x_ becomes 80. With a
      // line width of 80 that stop lies at the line's end, and the tab starts a new line instead.
      for (int32_t k = 0; k < count && r_.tabs; ++k)
        if (int64_t(r_.tabs[k]) > int64_t(x_) + r_.left_margin) {
          stop = k;
          break;
        }
      if (stop >= 0 && r_.line_width > 0 && int64_t(r_.tabs[stop]) - r_.left_margin >= r_.line_width) stop = -1;
      // A tab without a stop is recorded too, as -1, so that the entries stay one per tab and a
      // replay does not slip.
      if (!tab_replay_) out_->tab_entries.push_back(stop);
    }
    if (stop < 0) new_line();
    else x_ = int32_t(int64_t(r_.tabs[stop]) - r_.left_margin);
    return 0;
  }

  // Reads the word at t[*i] with its tags, then tests whether the line
  // breaks before it.
  vxErrorCode word(const char* t, size_t* i, int32_t wrap) {
    std::string& plain = out_->plain;
    const size_t word_start = plain.size();
    bool split = false;
    size_t head = 0, first_split = 0;
    size_t p = *i;
    while (!ends_word(t[p])) {
      const char c = t[p];
      if (c == '[' && t[p + 1] == '[') {
        plain += '[';
        p += 2;
      } else if (c == ']' && t[p + 1] == ']') {
        plain += ']';
        p += 2;
      } else if (r_.no_tags || (c != '[' && c != ']')) {
        plain += c;
        ++p;
      } else if (c == ']') {
        return ERR_FORMAT_SYNTAX;
      } else {
        vxTextStyle next = cur_;
        size_t end = p;
        if (vxErrorCode rc = parse_tag(L_, t, p, &next, &colours_, &end)) return rc;
        p = end;
        if (!text_style_equal(next, cur_)) {
          // The run is closed even if it is empty, as in "[b]x", because first_split needs a run
          // to point to.
          if (close_run(plain.size())) return error_;
          const vxTextRun& closed = out_->runs.back();
          x_ += closed.extent.width;
          line_extent_ = std::max<int32_t>(
              line_extent_, x_ + (closed.extent.effective_width - closed.extent.width) + closed.extent.extra_max_x);
          if (!split) {
            split = true;
            // In "ab cd[b]ef" the word is "cdef": head is 2, the bytes "cd" before the style
            // change, and first_split is the run "ab cd" that ends with them.
            head = plain.size() - word_start;
            first_split = out_->runs.size() - 1;
          }
          cur_ = next;
        }
      }
    }
    *i = p;
    const int32_t number = word_number_++;

    if (wrap != 0 && pending()) {
      vxTextExtent plain_extent{};
      if (vxErrorCode rc = font_measure_append(cur_.font, &measure_, plain.data() + measured_,
                                               int(plain.size() - measured_), cur_.flags))
        return rc;
      measured_ = plain.size();
      font_measure_extent(cur_.font, measure_, cur_.flags, &plain_extent);
      vxStyledTextExtent e;
      style_text_extent(plain_extent, cur_, &e);
      line_extent_ = std::max<int32_t>(line_extent_, x_ + e.effective_width + e.extra_max_x);
    }
    bool breaks = false;
    if (!replay_) {
      // A line that reaches exactly the wrap width still fits. The break is recorded even if the
      // word then stays put because it begins its line; line_extent_ is kept in that case, so the
      // next word breaks.
      if (wrap != 0 && line_extent_ > wrap) {
        out_->breaks.push_back(number);
        breaks = true;
      }
    } else if (next_break_ < r_.break_count && r_.breaks[next_break_] == number) {
      ++next_break_;
      breaks = true;
    }
    if (!breaks) return 0;

    if (split) {
      std::vector<vxTextRun>& runs = out_->runs;
      vxTextRun& first = runs[first_split];
      // A word that begins its line stays whole where it is, like a word
      // without style changes: there is nothing before it to leave behind.
      if (first.x == 0 && size_t(first.length) == head) return 0;
      if (head > 0) {
        vxTextRun head_run = first;
        first.length -= int32_t(head);
        if ((error_ = measure_run(&first))) return error_;
        head_run.start = first.start + first.length;
        head_run.length = int32_t(head);
        if ((error_ = measure_run(&head_run))) return error_;
        // The insertion may move the vector's storage, so the reference first must not be used
        // after it.
        runs.insert(runs.begin() + ptrdiff_t(first_split) + 1, head_run);
      }
      const int32_t y = y_ + line_height_;
      int32_t x = 0;
      // The word's closed parts are laid out again from x 0 on the new line. Its last part is
      // still pending and follows at x_.
      for (size_t k = first_split + 1; k < runs.size(); ++k) {
        runs[k].x = x;
        runs[k].y = y;
        x += runs[k].extent.width;
      }
      y_ = y;
      x_ = x;
      line_extent_ = 0;
    } else if (run_start_ == word_start) {
      if (x_ != 0) new_line();
    } else {
      // Closing at word_start leaves the blanks before the word on the old line, while the word
      // stays pending and opens the new one.
      if (close_run(word_start)) return error_;
      new_line();
    }
    return 0;
  }

  // Trailing blanks of each line's last run go when the run is underlined or
  // the text is not left-aligned; a run left empty goes too.
  vxErrorCode trim() {
    std::vector<vxTextRun>& runs = out_->runs;
    std::vector<vxTextRun> kept;
    kept.reserve(runs.size());
    for (size_t k = 0; k < runs.size(); ++k) {
      vxTextRun run = runs[k];
      const bool last_of_line = k + 1 == runs.size() || runs[k + 1].y != run.y;
      if (last_of_line && ((run.style.flags & UNDERLINED) || r_.align != POS_LEFT)) {
        int32_t length = run.length;
        while (length > 0 && out_->plain[size_t(run.start + length - 1)] == ' ') --length;
        if (length == 0) continue;
        if (length != run.length) {
          // plain is not shortened, so the offsets of the other runs hold; the extent must be
          // measured again to match the new length.
          run.length = length;
          if (vxErrorCode rc = measure_run(&run)) return rc;
        }
      }
      kept.push_back(run);
    }
    runs.swap(kept);
    return 0;
  }
};

}  // namespace

void set_text_constant_parser(vxTextConstantParser parser) { g_constant_parser = parser; }

vxErrorCode layout_rich_text(vxVMState* L, const vxTextLayoutRequest& request, vxTextLayout* out) {
  *out = vxTextLayout{};
  try {
    // When run() answers an error, out keeps what was built so far; just the out-of-memory path
    // clears it.
    Builder b(L, request, out);
    return b.run();
  } catch (const std::bad_alloc&) {
    *out = vxTextLayout{};
    return ERR_OUT_OF_MEMORY;
  }
}
