// Checks a pass's extents against both blocks before a single byte is read or written.
#include "pass_limits.h"

#include <cmath>

namespace tolvex {

namespace {

// Float counters and floors count whole numbers exactly only up to 2^24.
constexpr double kCountLimit = 16777216.0;

bool Countable(float value)
{
	return std::isfinite(value) && value >= 0.0f && static_cast<double>(value) <= kCountLimit;
}

uint64_t BlockLength(const BBitmap* bitmap)
{
	return bitmap->BitsLength() > 0 ? static_cast<uint64_t>(bitmap->BitsLength()) : 0;
}

uint64_t Whole(float extent)
{
	return static_cast<uint64_t>(std::ceil(static_cast<double>(extent)));
}

}  // namespace

bool PlanSize(const PassExtents& e, PassSize& size)
{
	if (!(e.dw > 0.0f) || !(e.dh > 0.0f))
		return false;
	if (!Countable(e.dw) || !Countable(e.dh) || !Countable(e.sw) || !Countable(e.sh)
		|| !Countable(e.kx) || !Countable(e.ky))
		return false;

	const uint64_t columns = Whole(e.dw);
	const uint64_t rows = Whole(e.dh);
	// The far end of the last footprint or sample lies below ratio x loop count.
	if (static_cast<double>(e.kx) * static_cast<double>(columns) + 1.0 > kCountLimit
		|| static_cast<double>(e.ky) * static_cast<double>(rows) + 1.0 > kCountLimit)
		return false;
	size.columns = static_cast<uint32_t>(columns);
	size.rows = static_cast<uint32_t>(rows);
	return true;
}

bool PlanPass(const BBitmap* source, int sourceBytesPerPixel, const BBitmap* destination,
	const PassExtents& e, PassSize& size)
{
	if (source == nullptr || destination == nullptr || source->Bits() == nullptr
		|| destination->Bits() == nullptr)
		return false;
	PassSize planned;
	if (!PlanSize(e, planned))
		return false;

	// Both counts are at most 2^24, so these products cannot overflow 64 bits.
	const uint64_t written = uint64_t{planned.columns} * planned.rows * 4;
	if (written > BlockLength(destination))
		return false;
	// Samples are read only at whole columns below sw and rows below sh.
	const uint64_t read = Whole(e.sw) * Whole(e.sh) * static_cast<uint64_t>(sourceBytesPerPixel);
	if (read > BlockLength(source))
		return false;

	size = planned;
	return true;
}

}  // namespace tolvex
