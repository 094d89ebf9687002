// ZqTestRandom.h
// A deterministic number sequence (32-bit linear congruential) for tests
// that damage data: one seed gives the same cases on every run.

#ifndef ZQ_TEST_RANDOM_H
#define ZQ_TEST_RANDOM_H

#include <stdint.h>

struct TestRandom
{
	uint32_t State;
	uint32_t Next()
	{
		State = State * 1664525u + 1013904223u;
		return State >> 8;
	}
	// 0 .. n - 1; 0 when n is 0.
	uint32_t Below(uint32_t n)
	{
		return n == 0 ? 0 : Next() % n;
	}
};

#endif
