// Size checks that run before decoding or scaling, so a batch never spends work on an output
// that cannot be written, and no library is handed sizes it refuses in its own way.
#include "output_limits.h"

#include <cmath>

namespace {

int64_t PixelsAlong(float first, float last)
{
	const float extent = last - first + 1.0f;
	if (!(extent > 0.0f) || !std::isfinite(extent))
		return 0;
	const double whole = std::ceil(static_cast<double>(extent));
	// Past any limit below; kept finite for the integer.
	return whole > 1e18 ? INT64_C(1000000000000000000) : static_cast<int64_t>(whole);
}

}  // namespace

PixelSize PixelsOf(BRect bounds)
{
	return {PixelsAlong(bounds.left, bounds.right), PixelsAlong(bounds.top, bounds.bottom)};
}

std::string DescribeSize(PixelSize size)
{
	return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string WhyNotWritable(PixelSize size, ImageFormat format, HeldAs held)
{
	if (size.width <= 0 || size.height <= 0)
		return "has no pixels";
	const int64_t side = format == ImageFormat::Jpeg   ? kLargestJpegSide
						 : format == ImageFormat::Webp ? kLargestWebpSide
						 : format == ImageFormat::Avif ? kLargestAvifSide
													   : kLargestPngSide;
	if (size.width > side || size.height > side)
		return std::string("too large for ") + FormatName(format) + " (at most "
			   + std::to_string(side) + " pixels a side)";
	if (size.width > kLargestBitmapSide || size.height > kLargestBitmapSide)
		return "larger than a bitmap can hold (at most " + std::to_string(kLargestBitmapSide)
			   + " pixels a side)";
	if (held == HeldAs::kBitmap && size.width > kLargestBitmapBytes / 4 / size.height)
		return "larger than a bitmap can hold (2 GiB of 32-bit pixels)";
	return {};
}
