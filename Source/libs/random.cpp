/*
 * Turns an environment value or the clock into a seed and feeds it to the two C library generators
 * behind the drawing functions.
 */
#include "libs/random.h"

#include <cerrno>
#include <cstdlib>

#include "osdep/os.h"

const int VX_RANDOM_INT_MAX = RAND_MAX;

int64_t random_start_seed() {
  if (const char* text = std::getenv("VX_RANDOM_SEED")) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Trailing text as in "12x", no digits, or a number out of range falls back to the clock; "12
    // " gives 12.
    if (end != text && end && *end == 0 && errno == 0) return n;
  }
  vxTimeval now;
  os_get_time(&now);
  return now.seconds;
}

void random_seed(int64_t seed) {
  std::srand(unsigned(seed));
  srand48(long(seed));
}

double random_unit() { return drand48(); }

int random_int() { return std::rand(); }
