// Where one reduction footprint starts and ends along an axis, and how much its edges weigh.
#ifndef TOLVEX_FOOTPRINT_H
#define TOLVEX_FOOTPRINT_H

#include "float_rules.h"

#include <bit>
#include <cstdint>

namespace tolvex {

// The 32-bit float nearest to 1e-7: edge weights not above it add nothing to the sums.
inline constexpr float kWeightThreshold = 1e-7f;
static_assert(std::bit_cast<uint32_t>(kWeightThreshold) == 0x33D6BF95u);

// One footprint along an axis, for destination counter i; every value is a 32-bit float.
struct FootprintAxis {
	float first;        // floor of the start: the first edge row or column
	float last;         // floor of the end: the last edge row or column
	float firstWeight;  // covered share of the first edge
	float lastWeight;   // covered share of the last edge
	float firstFull;    // first row or column covered whole
	float edgeWeight;   // firstWeight + lastWeight
};

inline FootprintAxis Footprint(float ratio, float counter)
{
	FootprintAxis a;
	const float start = ratio * counter;
	a.first = Floor32(start);
	const float end = ratio + start;
	a.last = Floor32(end);
	a.firstWeight = (a.first + 1.0f) - start;
	a.lastWeight = end - a.last;
	a.firstFull = a.firstWeight > kWeightThreshold ? a.first + 1.0f : a.first;
	a.edgeWeight = a.firstWeight + a.lastWeight;
	return a;
}

}  // namespace tolvex

#endif
