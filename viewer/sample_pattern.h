// The test pattern the project makes for itself: fine detail that shows whether a zoom is right.
#ifndef TOLVEX_SAMPLE_PATTERN_H
#define TOLVEX_SAMPLE_PATTERN_H

#include <SupportDefs.h>

#include <string>
#include <vector>

// Rows of red, green, blue bytes, top to bottom.
struct RgbImage {
	int32 width = 0;
	int32 height = 0;
	std::vector<uint8> rgb;
};

// Four quarters: a zone plate (rings that get finer outwards, up to one-pixel rings at the
// corners), bands of vertical lines 1, 2, 3 and 4 pixels apart, colour ramps over a one-pixel
// checkerboard, and coloured diagonals; a one-pixel white border and a red grid every 64
// pixels run over all of it.
RgbImage MakeTestPattern(int32 width, int32 height);

// Writes a binary PPM (P6) file; false when it cannot be written.
bool WritePpm(const RgbImage& image, const std::string& path);

#endif
