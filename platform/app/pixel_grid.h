// Where coordinates fall on the pixel grid, one rule for windows, views and the display: pixel
// p covers the coordinates from p - 0.5 up to p + 0.5, so a coordinate is rounded to the
// nearest whole number, halves upward, and an inclusive span of s covers PixelAt(s) + 1 pixels.
#ifndef TOLVEX_PIXEL_GRID_H
#define TOLVEX_PIXEL_GRID_H

#include <SupportDefs.h>

#include <algorithm>
#include <cmath>

namespace tolvex::app {

// The pixel that `coordinate` falls in; far-off coordinates (and NaN) are held to a range
// whose sums and differences stay well inside an int32.
inline int32 PixelAt(float coordinate)
{
	const double pixel = std::floor(static_cast<double>(coordinate) + 0.5);
	if (!(pixel > -1e9))
		return -1000000000;
	return static_cast<int32>(std::min(pixel, 1e9));
}

// The pixels across an inclusive span (right - left): 800 is 801 pixels; never negative.
inline int32 PixelsAcross(float span)
{
	return std::max(PixelAt(span) + 1, int32{0});
}

}  // namespace tolvex::app

#endif
