// Turns decoded pixels upright: each of the eight EXIF orientations is a mirror, a turn or both,
// and the upright pixel at (x, y) is one stored pixel, copied whole.
#include <ImageFile.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace {

// Where the upright pixel (x, y) is stored, for an upright picture `width` x `height` whose
// stored one is `storedWidth` wide. Orientations 5 to 8 store the picture's columns as rows.
struct Source {
	uint32_t width, height, storedWidth;
	uint8_t orientation;

	size_t At(uint32_t x, uint32_t y) const
	{
		uint32_t sx = x, sy = y;
		switch (orientation) {
			case 2:
				sx = width - 1 - x;
				break;
			case 3:
				sx = width - 1 - x;
				sy = height - 1 - y;
				break;
			case 4:
				sy = height - 1 - y;
				break;
			case 5:
				sx = y;
				sy = x;
				break;
			case 6:
				sx = y;
				sy = width - 1 - x;
				break;
			case 7:
				sx = height - 1 - y;
				sy = width - 1 - x;
				break;
			case 8:
				sx = height - 1 - y;
				sy = x;
				break;
			default:
				break;
		}
		return size_t{sy} * storedWidth + sx;
	}
};

}  // namespace

bool TurnUpright(DecodedImage& image)
{
	const uint8_t orientation = image.metadata.orientation;
	if (!image.bitmap || orientation <= 1 || orientation > 8) {
		image.metadata.orientation = 1;
		return true;
	}
	const uint32_t storedWidth = image.header.width, storedHeight = image.header.height;
	const bool sideways = orientation >= 5;
	const uint32_t width = sideways ? storedHeight : storedWidth;
	const uint32_t height = sideways ? storedWidth : storedHeight;
	const BRect bounds(0.0f, 0.0f, static_cast<float>(width - 1), static_cast<float>(height - 1));
	std::unique_ptr<BBitmap> upright(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	if (!upright || !upright->IsValid()
		|| static_cast<uint64_t>(upright->BitsLength()) != uint64_t{width} * height * 4) {
		image.bitmap.reset();
		image.header.status = ImageStatus::kNoMemory;
		image.header.reason = "out of memory (" + std::to_string(width) + " x "
							  + std::to_string(height) + ") to turn the picture upright";
		return false;
	}
	const Source source{width, height, storedWidth, orientation};
	const auto* from = static_cast<const unsigned char*>(image.bitmap->Bits());
	auto* to = static_cast<unsigned char*>(upright->Bits());
	// Along an upright row the stored pixel moves by one fixed step: a pixel or a stored row,
	// forward or back.
	const ptrdiff_t step = width > 1 ? static_cast<ptrdiff_t>(source.At(1, 0))
										   - static_cast<ptrdiff_t>(source.At(0, 0))
									 : 0;
	for (uint32_t y = 0; y < height; y++) {
		ptrdiff_t at = static_cast<ptrdiff_t>(source.At(0, y));
		unsigned char* row = to + size_t{y} * width * 4;
		for (uint32_t x = 0; x < width; x++, at += step)
			std::memcpy(row + size_t{x} * 4, from + at * 4, 4);
	}
	image.bitmap = std::move(upright);
	image.header.width = width;
	image.header.height = height;
	image.metadata.orientation = 1;
	return true;
}
