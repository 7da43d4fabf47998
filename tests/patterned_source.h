// A source plane whose bytes and palette follow a fixed pattern with no runs, so that a row, a
// column or a palette entry read from the wrong place shows in the result.
#pragma once

#include <scale_image.h>

#include <GraphicsDefs.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patterned_source {

// width x height pixels, 4-byte or palette indices through colors, rows padding bytes apart
// past their pixels, held in pixels.
inline tolvex::SourcePlane Make(uint32_t width, uint32_t height, bool palette, size_t padding,
	std::vector<uint8_t>& pixels, rgb_color (&colors)[256])
{
	tolvex::SourcePlane plane;
	plane.columns = width;
	plane.rows = height;
	plane.stride = size_t{width} * (palette ? 1 : 4) + padding;
	pixels.resize(plane.stride * height);
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = static_cast<uint8_t>((i * 40503u) >> 7);
	for (int i = 0; i < 256; i++)
		colors[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i), 77, 255};
	plane.first = pixels.data();
	if (palette) {
		plane.layout = tolvex::SourceLayout::kPalette8;
		plane.palette = colors;
	}
	return plane;
}

}  // namespace patterned_source
