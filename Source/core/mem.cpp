/*
 * Wraps the C allocator and adds a countdown that can make allocations fail on demand. mem_strdup
 * goes through mem_alloc, so its copies count too.
 */
#include "core/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// Negative means no limit.
std::atomic<long> g_allocations_left{-1};
}  // namespace

void mem_fail_after(long n) { g_allocations_left = n; }

void* mem_alloc(size_t size, int zero) {
  if (size == 0) return nullptr;
  // With 2 left, two calls succeed and the third finds 0 and fails. Storing 0 again keeps the
  // counter from going negative, which would lift the limit.
  if (g_allocations_left.load(std::memory_order_relaxed) >= 0 && g_allocations_left.fetch_sub(1) <= 0) {
    g_allocations_left = 0;
    return nullptr;
  }
  return zero ? std::calloc(1, size) : std::malloc(size);
}

void mem_free(void* block) { std::free(block); }

char* mem_strdup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(mem_alloc(n, 0));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}
