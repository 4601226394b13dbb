// Date texts: the full form "DD-Mon-YYYY HH:MM:SS" that the system and dos
// libraries print, and the comparison of two such texts.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "libs/system.h"
#include "osdep/os.h"

const char* const g_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// A decimal number as the C library reads one from that position.
long field(const std::string& text, size_t at) { return std::strtol(text.c_str() + at, nullptr, 10); }

}  // namespace

std::string full_date_text(const vxDateTime& d) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2d-%s-%d %.2d:%.2d:%.2d", d.day, g_month_names[(d.month % 12 + 12) % 12], d.year,
                d.hours, d.minutes, d.seconds);
  return text;
}

int compare_date_texts(const std::string& first, const std::string& second, int date_only, vxErrorCode* out_code) {
  const size_t length = date_only ? 11 : 20;
  long values[2][6] = {};
  const std::string* texts[2] = {&first, &second};
  for (int k = 0; k < 2; ++k) {
    const std::string& t = *texts[k];
    int month = -1;
    if (t.size() == length)
      for (int m = 0; m < 12 && month < 0; ++m) {
        bool same = true;
        for (int c = 0; c < 3; ++c)
          same = same && std::tolower(static_cast<unsigned char>(t[3 + size_t(c)])) ==
                             std::tolower(static_cast<unsigned char>(g_month_names[m][c]));
        if (same) month = m;
      }
    if (month < 0) {
      *out_code = ERR_INVALID_DATE_FORMAT;
      return -1;
    }
    // DD-MM-YYYY and the time: every field at a fixed place.
    char number[3];
    std::snprintf(number, sizeof number, "%.2d", month + 1);
    std::string r = t.substr(0, 3) + number + t.substr(6);
    long* v = values[k];
    v[0] = field(r, 6);
    v[1] = field(r, 3);
    v[2] = field(r, 0);
    if (!date_only) {
      v[3] = field(r, 11);
      v[4] = field(r, 14);
      v[5] = field(r, 17);
    }
  }
  *out_code = 0;
  for (int i = 0; i < 6; ++i)
    if (values[0][i] != values[1][i]) return values[0][i] > values[1][i] ? 1 : 2;
  return 0;
}
