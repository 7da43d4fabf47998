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

// Samples of a B_RGB32 or B_RGBA32 block: each byte is a channel of its own.
struct Rgba32Samples {
	const uint8_t* bits;
	static constexpr int kBytesPerPixel = 4;

	Pixel At(size_t index) const
	{
		Pixel pixel;
		std::memcpy(pixel.channel, bits + index * 4, 4);
		return pixel;
	}
};

// Samples of a B_CMAP8 block: the palette entry's blue, green and red, and alpha 255, or 0
// for the transparent index (which keeps its entry's colour).
struct PaletteSamples {
	const uint8_t* bits;
	const rgb_color* colors;
	uint8_t transparent;
	static constexpr int kBytesPerPixel = 1;

	Pixel At(size_t index) const
	{
		const uint8_t entry = bits[index];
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
			const Pixel pixel = PaletteSamples{&index, colors, transparent}.At(0);
			std::memcpy(pixels[entry], pixel.channel, 4);
		}
	}
};

// Where the four bytes of a sample are: in place for a 32-bit source...
struct Rgba32Bytes {
	const uint8_t* bits;
	static constexpr bool kPacked = true;  // neighbours in a row are neighbours in memory

	const uint8_t* At(size_t index) const { return bits + index * 4; }
};

// ...and in the pixel table for a palette source.
struct PaletteBytes {
	const uint8_t* bits;
	const PixelTable* table;
	static constexpr bool kPacked = false;

	const uint8_t* At(size_t index) const { return table->pixels[bits[index]]; }
};

}  // namespace tolvex

#endif
