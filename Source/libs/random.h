// The player's random numbers: two generators of the C library, seeded
// together once per run when the math library opens. The math library draws
// Rnd and RndF from the 48-bit one; the transition effects draw effect
// numbers and tile orders from it too, and their random parameters, dissolve
// maps and fade colours from the other. Main thread only, as every caller is.
#pragma once

#include <cstdint>

// The seed of a run: the number in the environment variable VX_RANDOM_SEED
// when it holds one (so that tests and demos repeat their sequences), else
// the current time in seconds.
int64_t random_start_seed();
// Seeds both generators with the same value (the 48-bit generator takes its
// low 32 bits, as srand48 does).
void random_seed(int64_t seed);
// 0 <= value < 1, from the 48-bit generator (drand48).
double random_unit();
// 0 .. VX_RANDOM_INT_MAX, from the other generator (rand).
int random_int();
extern const int VX_RANDOM_INT_MAX;
