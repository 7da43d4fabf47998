// How the engine reads one source sample: a 32-bit pixel, or a palette index turned into one.
#ifndef TOLVEX_PIXEL_SOURCES_H
#define TOLVEX_PIXEL_SOURCES_H

#include <GraphicsDefs.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvex {

// Four channels in memory order: blue, green, red, alpha.
struct Pixel {
	uint8_t channel[4];
};

// Stands for every sample outside the source.
inline constexpr Pixel kBlankPixel = {{0, 0, 0, 0}};

// Samples of B_RGB32 or B_RGBA32 rows: each byte is a channel of its own.
struct Rgba32Samples {
	Pixel At(const uint8_t* row, size_t column) const
	{
		Pixel pixel;
		std::memcpy(pixel.channel, row + column * 4, 4);
		return pixel;
	}
};

// Samples of B_CMAP8 rows: the palette entry's blue, green and red, and alpha 255, or 0
// for the transparent index (which keeps its entry's colour).
struct PaletteSamples {
	const rgb_color* colors;
	uint8_t transparent;

	Pixel At(const uint8_t* row, size_t column) const
	{
		const uint8_t entry = row[column];
		const rgb_color& color = colors[entry];
		return {{color.blue, color.green, color.red,
			static_cast<uint8_t>(entry == transparent ? 0 : 255)}};
	}
};

// The 256 palette entries turned into 32-bit pixels once, so that a sample costs one look-up.
struct PixelTable {
	uint8_t pixels[256][4];

	void Fill(const rgb_color* colors, uint8_t transparent)
	{
		for (int entry = 0; entry < 256; entry++) {
			const uint8_t index = static_cast<uint8_t>(entry);
			const Pixel pixel = PaletteSamples{colors, transparent}.At(&index, 0);
			std::memcpy(pixels[entry], pixel.channel, 4);
		}
	}
};

// Where the four bytes of a sample are: in place for a 32-bit source...
struct Rgba32Bytes {
	static constexpr bool kPacked = true;  // neighbours in a row are neighbours in memory

	const uint8_t* At(const uint8_t* row, size_t column) const { return row + column * 4; }
};

// ...and in the pixel table for a palette source.
struct PaletteBytes {
	const PixelTable* table;
	static constexpr bool kPacked = false;

	const uint8_t* At(const uint8_t* row, size_t column) const
	{
		return table->pixels[row[column]];
	}
};

}  // namespace tolvex

#endif
