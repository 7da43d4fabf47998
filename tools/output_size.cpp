// The sizing rules in exact integer arithmetic: a ratio of two image sides never passes through a
// float, so 1/3 of 300 is 100 and a half of an odd side rounds the same way everywhere.
#include "output_size.h"

#include <algorithm>

namespace {

constexpr int64_t kCeiling = int64_t{1} << 62;
constexpr uint64_t kExactLimit = uint64_t{1} << 31;

// a x b <= c x d for sides from 0 up, exactly for sides below 2^32.
bool ProductAtMost(int64_t a, int64_t b, int64_t c, int64_t d)
{
	const auto small = [](int64_t side) {
		return static_cast<uint64_t>(side) < (uint64_t{1} << 32);
	};
	if (small(a) && small(b) && small(c) && small(d))
		return static_cast<uint64_t>(a) * static_cast<uint64_t>(b)
			   <= static_cast<uint64_t>(c) * static_cast<uint64_t>(d);
	return static_cast<long double>(a) * b <= static_cast<long double>(c) * d;
}

struct ExtentOf {
	Extent input;

	Extent operator()(const FitInside& box) const
	{
		// The width meets the box first when box.width / input.width <= box.height / input.height.
		const bool widthBound =
			box.height == 0
			|| (box.width != 0 && ProductAtMost(box.width, input.height, box.height, input.width));
		if (widthBound)
			return {box.width, ScaledSide(input.height, static_cast<uint64_t>(box.width),
								   static_cast<uint64_t>(input.width))};
		return {ScaledSide(input.width, static_cast<uint64_t>(box.height),
					static_cast<uint64_t>(input.height)),
			box.height};
	}
	Extent operator()(const ScaleBy& scale) const
	{
		return {ScaledSide(input.width, scale.numerator, scale.denominator),
			ScaledSide(input.height, scale.numerator, scale.denominator)};
	}
	Extent operator()(const ExactSize& size) const { return {size.width, size.height}; }
};

}  // namespace

int64_t ScaledSide(int64_t side, uint64_t numerator, uint64_t denominator)
{
	if (side <= 0 || denominator == 0)
		return 1;
	const uint64_t whole = static_cast<uint64_t>(side);
	uint64_t halvesUp = 0;
	if (whole < kExactLimit && numerator < kExactLimit && denominator < kExactLimit) {
		// Every term below 2^31, so 2 x side x numerator + denominator fits in 64 bits; and
		// floor((2p + d) / 2d) is p / d rounded with halves up.
		halvesUp = (2 * whole * numerator + denominator) / (2 * denominator);
	} else {
		// Past every image's size: close is enough, and the result is capped anyway.
		const long double product = static_cast<long double>(whole) * numerator / denominator;
		halvesUp = product >= static_cast<long double>(kCeiling)
					   ? static_cast<uint64_t>(kCeiling)
					   : static_cast<uint64_t>(product + 0.5L);
	}
	return std::clamp<int64_t>(
		static_cast<int64_t>(std::min<uint64_t>(halvesUp, kCeiling)), 1, kCeiling);
}

Extent OutputExtent(const WholeSizeRule& rule, Extent input, bool enlarge)
{
	Extent output = std::visit(ExtentOf{input}, rule);
	if (!enlarge) {
		output.width = std::min(output.width, input.width);
		output.height = std::min(output.height, input.height);
	}
	return output;
}
