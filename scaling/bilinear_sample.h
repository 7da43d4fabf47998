// Where a destination column or row of the bilinear enlargement samples the source, which of
// its samples lie inside, and the exact blend of one channel. The plain pass and the vector
// kernels both use these, so positions, edge tests and the formula are written once.
#ifndef TOLVEX_BILINEAR_SAMPLE_H
#define TOLVEX_BILINEAR_SAMPLE_H

#include "float_rules.h"

#include <cstddef>
#include <cstdint>

namespace tolvex {

// One axis of a sample: position = ratio x counter and its floor as 32-bit floats, and the
// fraction position - floor. The fraction is exact as a float: for a position below 1 the floor
// is 0, and otherwise floor <= position < floor + 1 <= 2 floor, so the difference is exact
// (Sterbenz); the double difference that the blend uses therefore equals it.
struct SampleAxis {
	float floor;        // fx or fy: the first sample column or row
	float fraction;     // tx or ty
	bool firstInside;   // floor < extent: the first sample is read
	bool secondInside;  // floor + 1 < extent: the second one is
};

inline SampleAxis SampleAt(float ratio, uint32_t counter, float extent)
{
	SampleAxis a;
	// Counters stay below 2^24 (the pass limits), so the float counter is exact.
	const float position = ratio * static_cast<float>(counter);
	a.floor = Floor32(position);
	a.fraction = position - a.floor;
	a.firstInside = !(a.floor >= extent);
	a.secondInside = !(a.floor + 1.0f >= extent);
	return a;
}

// One output channel the reference's way: four terms, each (sample x horizontal weight) x
// vertical weight, added in this order in double precision, then + 0.5 and truncation. tx is the
// exact fraction, ux = 1 - tx in double, ty and uy = 1 - ty the row's 32-bit floats.
inline uint8_t BlendChannel(uint8_t upperLeft, uint8_t upperRight, uint8_t lowerLeft,
	uint8_t lowerRight, double tx, double ux, float ty, float uy)
{
	double v = (static_cast<double>(upperLeft) * ux) * Wide(uy);
	v += (static_cast<double>(lowerRight) * tx) * Wide(ty);
	v += (static_cast<double>(upperRight) * tx) * Wide(uy);
	v += (static_cast<double>(lowerLeft) * ux) * Wide(ty);
	return ToByte(v);
}

}  // namespace tolvex

#endif
