// Whole-size forms of the seeded cases, for the C interface's checks.
#include "whole_size_cases.h"

#include <Screen.h>

#include <algorithm>
#include <cmath>

namespace whole_size_cases {

namespace {

BRect FromOrigin(const BRect& bounds)
{
	const auto whole = [](float extent) { return std::max(1.0f, std::ceil(extent)); };
	return BRect(0.0f, 0.0f, whole(bounds.right - bounds.left + 1.0f) - 1.0f,
		whole(bounds.bottom - bounds.top + 1.0f) - 1.0f);
}

}  // namespace

random_cases::ScalingCase WholeSized(const random_cases::ScalingCase& c)
{
	random_cases::ScalingCase whole = c;
	whole.source = FromOrigin(c.source);
	whole.destination = FromOrigin(c.destination);
	// The interface writes 32-bit pixels only.
	if (whole.destinationSpace == B_CMAP8)
		whole.destinationSpace = B_RGBA32;
	return whole;
}

std::array<uint8_t, 1024> ScreenPaletteEntries()
{
	const BScreen screen(B_MAIN_SCREEN_ID);
	std::array<uint8_t, 1024> entries{};
	const color_map* map = screen.ColorMap();
	for (size_t i = 0; map != nullptr && i < 256; i++) {
		const rgb_color& color = map->color_list[i];
		// The bytes in the order the engine writes a palette colour: blue, green, red.
		entries[4 * i] = color.blue;
		entries[4 * i + 1] = color.green;
		entries[4 * i + 2] = color.red;
		entries[4 * i + 3] = color.alpha;
	}
	return entries;
}

}  // namespace whole_size_cases
