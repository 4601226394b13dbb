/*
 * Converts text between Latin-1 and UTF-8 and picks the form in which a file name reaches scripts.
 * The functions work on whole strings and keep no state. For file names a strict validity check
 * runs first: plain ASCII and malformed text pass through untouched, so the lenient decoder meets
 * only well-formed input on that path.
 */
#include "osdep/sdl/text.h"

std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += char(c);
    } else {
      // 0xE9 splits into its top two bits and its low six, giving 0xC3 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_to_latin1(const std::string& utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      cp = 0xFFFD;
      len = 1;
    }
    if (len > 1) {
      if (i + len > utf8.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        for (size_t k = 1; k < len; ++k) {
          unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
          if ((cc & 0xC0) != 0x80) {
            // Only the lead byte is given up; decoding resumes right after it, so a good character
            // behind a broken sequence survives.
            cp = 0xFFFD;
            len = 1;
            break;
          }
          cp = (cp << 6) | (cc & 0x3F);
        }
      }
    }
    i += len;
    if (cp < 0x100) out += char(cp);
    else if (replacement) out += replacement;
  }
  return out;
}

bool is_multibyte_utf8(const std::string& text) {
  bool multibyte = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned cp;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2 and need no
    // range check below.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    multibyte = true;
    i += len;
  }
  return multibyte;
}

std::string fs_name_to_script(const std::string& utf8) {
  if (!is_multibyte_utf8(utf8)) return utf8;
  std::string latin1 = utf8_to_latin1(utf8, 0);
  // Every character fitted when nothing was dropped: as many characters as
  // the UTF-8 text has.
  size_t characters = 0;
  // Counts the bytes that are not continuation bytes. For U+20AC alone this gives 1 while latin1
  // is empty, so the raw bytes are returned.
  for (unsigned char c : utf8) characters += (c & 0xC0) != 0x80;
  return latin1.size() == characters ? latin1 : utf8;
}
