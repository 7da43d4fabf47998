// Works out a bitmap's block from its bounds and obtains it without ever overflowing a size.
#include <Bitmap.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

int BytesPerPixel(color_space space)
{
	switch (space) {
		case B_RGB32:
		case B_RGBA32:
			return 4;
		case B_CMAP8:
			return 1;
		default:
			return 0;
	}
}

// Whole pixels along one axis: ceil(last - first + 1), or 0 when that is not a positive,
// finite number that fits the block's 32-bit length. The extent is a 32-bit float, formed
// exactly as the engine forms it, so the block always holds what the engine's loops write.
int64_t PixelsAlong(float first, float last)
{
	const float extent = last - first + 1.0f;
	if (!(extent > 0.0f) || !std::isfinite(extent))
		return 0;
	const double whole = std::ceil(static_cast<double>(extent));
	if (whole > static_cast<double>(std::numeric_limits<int32>::max()))
		return 0;
	return static_cast<int64_t>(whole);
}

}  // namespace

BBitmap::BBitmap(BRect bounds, color_space space, bool, bool) : fBounds(bounds), fColorSpace(space)
{
	const int bytesPerPixel = BytesPerPixel(space);
	const int64_t columns = PixelsAlong(bounds.left, bounds.right);
	const int64_t rows = PixelsAlong(bounds.top, bounds.bottom);
	if (bytesPerPixel == 0 || columns == 0 || rows == 0) {
		fStatus = B_BAD_VALUE;
		return;
	}
	const int64_t limit = std::numeric_limits<int32>::max();
	const int64_t rowBytes = columns * bytesPerPixel;
	if (rowBytes > limit || rows > limit / rowBytes) {
		fStatus = B_NO_MEMORY;
		return;
	}
	fBits = std::calloc(static_cast<size_t>(rowBytes * rows), 1);
	if (fBits == nullptr) {
		fStatus = B_NO_MEMORY;
		return;
	}
	fBytesPerRow = static_cast<int32>(rowBytes);
	fBitsLength = static_cast<int32>(rowBytes * rows);
	fStatus = B_OK;
}

BBitmap::BBitmap(BRect bounds, color_space space, bits_length length)
	: fBounds(bounds), fColorSpace(space)
{
	const int64_t rowBytes = BytesPerPixel(space) * PixelsAlong(bounds.left, bounds.right);
	if (rowBytes <= std::numeric_limits<int32>::max())
		fBytesPerRow = static_cast<int32>(rowBytes);
	if (length.bytes <= 0) {
		fStatus = B_BAD_VALUE;
		return;
	}
	fBits = std::calloc(static_cast<size_t>(length.bytes), 1);
	if (fBits == nullptr) {
		fStatus = B_NO_MEMORY;
		return;
	}
	fBitsLength = length.bytes;
	fStatus = B_OK;
}

BBitmap::~BBitmap()
{
	std::free(fBits);
}
