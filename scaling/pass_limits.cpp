// The extents of a pass from the bitmaps' bounds, the choice of pass, and its limits.
#include "pass_limits.h"

#include "float_rules.h"

namespace tolvex {

namespace {

// Float counters and floors count whole numbers exactly only up to 2^24.
constexpr double kCountLimit = 16777216.0;

bool Countable(float value)
{
	return std::isfinite(value) && value >= 0.0f && static_cast<double>(value) <= kCountLimit;
}

// Whether last - first, taken exactly, is greater than span. The double difference of two
// floats can round (3 - (-2^-60) rounds to 3), so its rounding error is recovered with
// Knuth's two-sum and decides when the rounded difference ties with span.
bool ExactDifferenceExceeds(float last, float first, float span)
{
	const double a = Wide(last);
	const double b = -Wide(first);
	const double difference = a + b;
	const double bPart = difference - a;
	const double error = (a - (difference - bPart)) + (b - bPart);
	const double limit = Wide(span);
	// Rounding is monotonic, so only a tie leaves the answer to the error's sign.
	return difference > limit || (difference == limit && error > 0.0);
}

}  // namespace

bool SpanExceeds(
	const BRect& source, const BRect& destination, float BRect::*first, float BRect::*last)
{
	const float sourceSpan = source.*last - source.*first;
	return ExactDifferenceExceeds(destination.*last, destination.*first, sourceSpan);
}

Pass PassFor(const BRect& source, const BRect& destination)
{
	return SpanExceeds(source, destination, &BRect::left, &BRect::right)
				   || SpanExceeds(source, destination, &BRect::top, &BRect::bottom)
			   ? Pass::kIncrease
			   : Pass::kDecrease;
}

PassExtents DecreaseExtents(const BRect& s, const BRect& d)
{
	PassExtents e;
	e.sw = s.right - s.left + 1.0f;
	e.sh = s.bottom - s.top + 1.0f;
	e.dw = d.right - d.left + 1.0f;
	e.dh = d.bottom - d.top + 1.0f;
	e.kx = e.sw / e.dw;
	e.ky = e.sh / e.dh;
	return e;
}

PassExtents IncreaseExtents(const BRect& s, const BRect& d)
{
	PassExtents e = DecreaseExtents(s, d);
	e.kx = (s.right + 1.0f) / e.dw;
	e.ky = (s.bottom + 1.0f) / e.dh;
	return e;
}

PassExtents PaletteIncreaseExtents(const BRect& s, const BRect& d)
{
	PassExtents e;
	e.sw = s.right + 1.0f;
	e.sh = s.bottom + 1.0f;
	e.dw = d.right + 1.0f;
	e.dh = d.bottom + 1.0f;
	e.kx = e.sw / e.dw;
	e.ky = e.sh / e.dh;
	return e;
}

bool PlanSize(const PassExtents& e, PassSize& size)
{
	if (!(e.dw > 0.0f) || !(e.dh > 0.0f))
		return false;
	if (!Countable(e.dw) || !Countable(e.dh) || !Countable(e.sw) || !Countable(e.sh)
		|| !Countable(e.kx) || !Countable(e.ky))
		return false;

	const uint64_t columns = PixelsOf(e.dw);
	const uint64_t rows = PixelsOf(e.dh);
	// The far end of the last footprint or sample lies below ratio x loop count.
	if (static_cast<double>(e.kx) * static_cast<double>(columns) + 1.0 > kCountLimit
		|| static_cast<double>(e.ky) * static_cast<double>(rows) + 1.0 > kCountLimit)
		return false;
	size.columns = static_cast<uint32_t>(columns);
	size.rows = static_cast<uint32_t>(rows);
	return true;
}

}  // namespace tolvex
