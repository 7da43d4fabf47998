// The seeded scaling cases in the form the C interface takes: whole sizes with bounds from the
// origin, and the case's palette as the interface's 256 entries of 4 bytes.
#ifndef TOLVEX_WHOLE_SIZE_CASES_H
#define TOLVEX_WHOLE_SIZE_CASES_H

#include "random_cases.h"

#include <array>
#include <cstdint>

namespace whole_size_cases {

// The case with each bitmap's extents rounded up and its bounds moved to (0, 0): the bitmaps
// that the C interface's whole sizes stand for.
random_cases::ScalingCase WholeSized(const random_cases::ScalingCase& c);

inline uint32_t Width(const BRect& bounds)
{
	return static_cast<uint32_t>(bounds.right) + 1u;
}
inline uint32_t Height(const BRect& bounds)
{
	return static_cast<uint32_t>(bounds.bottom) + 1u;
}

// The main screen's palette (UseCasePalette sets it) as the C interface's entries.
std::array<uint8_t, 1024> ScreenPaletteEntries();

// The zoom steps that case index tries, from -10 to 10.
inline int32_t ZoomSteps(uint32_t index)
{
	return static_cast<int32_t>(index % 21) - 10;
}

}  // namespace whole_size_cases

#endif
