// The program-wide allocation pair. Every record, buffer and string that the
// player owns outside the script machine is allocated and freed through it.
#pragma once

#include <cstddef>

// A block of size bytes, zero-filled when zero is non-zero; none for size 0
// or when memory runs out.
void* mem_alloc(size_t size, int zero);
// Frees a block of mem_alloc; none is allowed.
void mem_free(void* block);
// A copy of a zero-terminated text in a new block, or none.
char* mem_strdup(const char* text);

// For tests of what happens when memory runs out: after n more allocations
// every allocation fails, until the hook is set to -1 (the start value).
void mem_fail_after(long n);
