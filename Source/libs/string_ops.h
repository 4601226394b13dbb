// Byte-string operations under the string library: searching with or without
// regard to case, counting, replacing, case conversion. Strings are byte
// arrays with a length (zero bytes allowed); case means the ASCII letters
// only, as the C library's tolower and toupper have them in the "C" locale
// (the player never sets another).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t VX_NOT_FOUND = size_t(-1);

// ASCII case conversion of n bytes (source and destination may be the same).
void string_to_lower(char* destination, const char* source, size_t n);
void string_to_upper(char* destination, const char* source, size_t n);

// A search for one needle in one haystack, repeated from growing positions.
// Without regard to case the haystack is folded in blocks as the search goes
// along, so a match near the start costs little and a long series of matches
// folds every byte once.
struct vxStringSearch {
  const char* haystack;
  size_t length;
  const char* needle;
  size_t needleLength;
  bool exact;
  std::string foldedNeedle;
  std::vector<char> block;  // folded haystack bytes from blockStart
  size_t blockStart;
  size_t blockLength;
};
void string_search_init(vxStringSearch* search, const char* haystack, size_t length, const char* needle,
                        size_t needle_length, bool exact);
// The first position at or after from where the needle lies wholly inside
// the haystack, or VX_NOT_FOUND. An empty needle is never found.
size_t string_search_next(vxStringSearch* search, size_t from);

// The first occurrence at or after start, or VX_NOT_FOUND.
size_t string_find(const char* s, size_t n, const char* sub, size_t m, bool exact, size_t start);
// Occurrences at or after start that do not overlap, counted left to right.
size_t string_count(const char* s, size_t n, const char* sub, size_t m, bool exact, size_t start);
// s with every occurrence of old at or after start replaced by replacement
// (left to right, without overlap), appended to out. Answers the number of
// replacements.
size_t string_replace(const char* s, size_t n, const char* old, size_t old_length, const char* replacement,
                      size_t replacement_length, bool exact, size_t start, std::string* out);
