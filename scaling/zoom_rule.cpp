// Exact products rounded once to a float, for the zoom factor and the scaled bounds.
#include "zoom_rule.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Rounds high + low to the nearest float, where high is that sum rounded to the nearest double
// and low is its exact remainder. The pair is first rounded to odd in double precision: of the
// two doubles around the exact value, the one with an odd last bit. A double carries more than
// two bits beyond a float's 24, so rounding that double to a float then gives the float nearest
// to the exact value, with no second rounding error.
float RoundPairToFloat(double high, double low)
{
	if (!std::isfinite(high))
		return static_cast<float>(high);
	const bool odd = (std::bit_cast<uint64_t>(high) & 1u) != 0;
	if (low != 0.0 && !odd)
		high = std::nextafter(high, low > 0.0 ? INFINITY : -INFINITY);
	return static_cast<float>(high);
}

// a x b for two floats is exact in a double (24 + 24 bits), and so is the remainder of
// summing two such products (Knuth's two-sum), barring overflow, which floats cannot reach.
float ExactDifferenceTimes(float last, float first, float factor)
{
	const double a = static_cast<double>(last) * static_cast<double>(factor);
	const double b = -(static_cast<double>(first) * static_cast<double>(factor));
	const double sum = a + b;
	const double bPart = sum - a;
	const double remainder = (a - (sum - bPart)) + (b - bPart);
	return RoundPairToFloat(sum, remainder);
}

}  // namespace

float ZoomStep(float factor, double step)
{
	const double product = static_cast<double>(factor) * step;
	// The remainder of a double product is itself a double (no underflow here: a float factor
	// times a step near 1 stays far above the double's smallest normal), and fma gives it exactly.
	const double remainder = std::fma(static_cast<double>(factor), step, -product);
	return RoundPairToFloat(product, remainder);
}

BRect ZoomedBounds(BRect source, float factor)
{
	return BRect(0.0f, 0.0f, ExactDifferenceTimes(source.right, source.left, factor),
		ExactDifferenceTimes(source.bottom, source.top, factor));
}

float ZoomAfterPresses(float factor, int64_t presses)
{
	const double step = presses > 0 ? kZoomInStep : kZoomOutStep;
	const uint64_t count =
		presses < 0 ? uint64_t{0} - static_cast<uint64_t>(presses) : static_cast<uint64_t>(presses);
	float reached = factor;
	for (uint64_t i = 0; i < count && std::isfinite(reached) && reached > 0.0f; i++) {
		const float next = ZoomStep(reached, step);
		if (next == reached)
			break;
		reached = next;
	}
	return reached;
}

tolvex::ScalePlan PlanZoom(uint32_t width, uint32_t height, float factor)
{
	if (!std::isfinite(factor) || !(factor > 0.0f) || width == 0 || height == 0)
		return {};
	const BRect source(0.0f, 0.0f, static_cast<float>(width - 1u), static_cast<float>(height - 1u));
	const BRect bounds = ZoomedBounds(source, factor);
	return tolvex::PlanToBounds(width, height, bounds.right, bounds.bottom);
}
