// Alpha composed onto an opaque background, for formats that cannot hold alpha.
#ifndef TOLVEX_FLATTEN_ALPHA_H
#define TOLVEX_FLATTEN_ALPHA_H

#include <Bitmap.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Background {
	uint8_t red = 255, green = 255, blue = 255;
};

// Each sample over the background's, in whole numbers and rounded to nearest:
//   out = (sample * alpha + background * (255 - alpha) + 127) / 255
// and alpha becomes 255. The same pixel with the same background always gives the same bytes;
// an opaque pixel keeps its colour exactly, a clear one takes the background's.
uint8_t Flattened(uint8_t sample, uint8_t alpha, uint8_t background);

// `count` pixels of blue, green, red, alpha bytes composed onto `background` in place: a row, a
// band or a whole block.
void FlattenPixels(unsigned char* pixels, size_t count, Background background);

// Every pixel of a 32-bit bitmap composed onto `background`.
void FlattenOnto(BBitmap& bitmap, Background background);

// "RRGGBB" in hexadecimal, either case, with or without a leading '#'.
std::optional<Background> ParseBackground(std::string_view text, std::string& error);

#endif
