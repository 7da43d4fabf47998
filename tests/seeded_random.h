// splitmix64: a small, fast generator that gives the same numbers on every platform and build
// (unlike the standard library's distributions), for test cases that must be reproducible.
#ifndef TOLVEX_SEEDED_RANDOM_H
#define TOLVEX_SEEDED_RANDOM_H

#include <cstdint>

struct SeededRandom {
	uint64_t state;

	uint64_t Next()
	{
		uint64_t z = (state += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	// A whole number in [low, high].
	int Between(int low, int high)
	{
		return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1));
	}
	bool OneIn(int n) { return Next() % static_cast<uint64_t>(n) == 0; }
	uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }
};

#endif
