#include "libs/string_ops.h"

#include <cstring>

namespace {

// Folded blocks are at least this long (and twice the needle), so that the
// overlap kept between blocks stays a small share of the work.
constexpr size_t kFoldBlock = 65536;

void refold(vxStringSearch* s, size_t start) {
  size_t size = s->block.size();
  s->blockStart = start;
  s->blockLength = s->length - start < size ? s->length - start : size;
  string_to_lower(s->block.data(), s->haystack + start, s->blockLength);
}

}  // namespace

// Written as arithmetic on each byte rather than a table look-up, so that the
// compiler can run the loop over whole vector registers.
void string_to_lower(char* destination, const char* source, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    destination[i] = char(c + (unsigned(c - 'A') < 26u ? 32 : 0));
  }
}

void string_to_upper(char* destination, const char* source, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    destination[i] = char(c - (unsigned(c - 'a') < 26u ? 32 : 0));
  }
}

void string_search_init(vxStringSearch* search, const char* haystack, size_t length, const char* needle,
                        size_t needle_length, bool exact) {
  search->haystack = haystack;
  search->length = length;
  search->needle = needle;
  search->needleLength = needle_length;
  search->exact = exact;
  search->blockStart = 0;
  search->blockLength = 0;
  search->foldedNeedle.clear();
  search->block.clear();
  if (!exact && needle_length > 0) {
    search->foldedNeedle.resize(needle_length);
    string_to_lower(search->foldedNeedle.data(), needle, needle_length);
    size_t size = 2 * needle_length > kFoldBlock ? 2 * needle_length : kFoldBlock;
    search->block.resize(length < size ? length : size);
  }
}

size_t string_search_next(vxStringSearch* s, size_t from) {
  const size_t m = s->needleLength;
  if (m == 0 || from >= s->length || s->length - from < m) return VX_NOT_FOUND;
  if (s->exact) {
    const void* p = m == 1 ? std::memchr(s->haystack + from, static_cast<unsigned char>(*s->needle), s->length - from)
                           : memmem(s->haystack + from, s->length - from, s->needle, m);
    return p ? size_t(static_cast<const char*>(p) - s->haystack) : VX_NOT_FOUND;
  }
  const char* needle = s->foldedNeedle.data();
  if (s->blockLength == 0 || from < s->blockStart || from >= s->blockStart + s->blockLength) refold(s, from);
  for (;;) {
    size_t offset = from - s->blockStart;
    if (s->blockLength - offset >= m) {
      const char* base = s->block.data();
      const void* p = memmem(base + offset, s->blockLength - offset, needle, m);
      if (p) return s->blockStart + size_t(static_cast<const char*>(p) - base);
    }
    size_t end = s->blockStart + s->blockLength;
    if (end >= s->length) return VX_NOT_FOUND;
    // The next block starts where a match could still reach over the old end.
    size_t next = end - (m - 1);
    if (next < from) next = from;
    refold(s, next);
    from = next;
  }
}

size_t string_find(const char* s, size_t n, const char* sub, size_t m, bool exact, size_t start) {
  vxStringSearch search;
  string_search_init(&search, s, n, sub, m, exact);
  return string_search_next(&search, start);
}

size_t string_count(const char* s, size_t n, const char* sub, size_t m, bool exact, size_t start) {
  vxStringSearch search;
  string_search_init(&search, s, n, sub, m, exact);
  size_t count = 0;
  for (size_t p = string_search_next(&search, start); p != VX_NOT_FOUND; p = string_search_next(&search, p + m))
    ++count;
  return count;
}

size_t string_replace(const char* s, size_t n, const char* old, size_t old_length, const char* replacement,
                      size_t replacement_length, bool exact, size_t start, std::string* out) {
  vxStringSearch search;
  string_search_init(&search, s, n, old, old_length, exact);
  size_t count = 0;
  size_t done = 0;  // bytes of s already in out
  // At least the length of s, so that a result that grows grows once or
  // twice rather than from nothing.
  out->reserve(out->size() + n);
  for (size_t p = string_search_next(&search, start); p != VX_NOT_FOUND;
       p = string_search_next(&search, p + old_length)) {
    out->append(s + done, p - done);
    out->append(replacement, replacement_length);
    done = p + old_length;
    ++count;
  }
  out->append(s + done, n - done);
  return count;
}
