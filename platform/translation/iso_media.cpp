// What the readers of ISO media files (AVIF, HEIF) share: the file type box's brands, and the
// EXIF item's own header.
#include "translator.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace translation {

namespace {

uint32_t Big32(const unsigned char* at)
{
	return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

}  // namespace

bool HasFileTypeBrand(Span bytes, const char* brand)
{
	// The box: its size, "ftyp", the major brand, a version, then the compatible brands.
	if (bytes.size < 16 || std::memcmp(bytes.data + 4, "ftyp", 4) != 0)
		return false;
	const size_t end = std::min<uint64_t>(Big32(bytes.data), bytes.size);
	if (std::memcmp(bytes.data + 8, brand, 4) == 0)
		return true;
	for (size_t at = 16; at + 4 <= end; at += 4)
		if (std::memcmp(bytes.data + at, brand, 4) == 0)
			return true;
	return false;
}

bool BoxRunsPastTheEnd(Span bytes)
{
	uint64_t at = 0;
	while (bytes.size - at >= 8) {
		uint64_t size = Big32(bytes.data + at);
		if (size == 1) {  // a 64-bit size follows the type
			if (bytes.size - at < 16)
				return true;
			size = uint64_t{Big32(bytes.data + at + 8)} << 32 | Big32(bytes.data + at + 12);
		} else if (size == 0) {  // the box runs to the end of the file
			return false;
		}
		if (size < 8)
			return false;  // damaged, not short
		if (size > bytes.size - at)
			return true;
		at += size;
	}
	return at != bytes.size;
}

bool LargestSpatialExtents(Span bytes, uint32_t& width, uint32_t& height)
{
	// The property box: its size, "ispe", a version and flags, then the width and the height.
	const std::string_view file(reinterpret_cast<const char*>(bytes.data), bytes.size);
	bool found = false;
	for (size_t at = file.find("ispe"); at != std::string_view::npos && at + 16 <= bytes.size;
		 at = file.find("ispe", at + 4)) {
		const uint32_t boxWidth = Big32(bytes.data + at + 8),
					   boxHeight = Big32(bytes.data + at + 12);
		if (!found || uint64_t{boxWidth} * boxHeight > uint64_t{width} * height) {
			width = boxWidth;
			height = boxHeight;
			found = true;
		}
	}
	return found;
}

void KeepExifFromItsTiffHeader(std::vector<unsigned char>& exif)
{
	// The item starts with the offset of the TIFF header past its own four bytes; some writers
	// put JPEG's "Exif\0\0" in between, others leave the offset out.
	constexpr size_t kSearched = 16;
	const size_t end = std::min(exif.size(), kSearched + 4);
	for (size_t at = 0; at + 4 <= end; at++)
		if (std::memcmp(exif.data() + at, "II*\0", 4) == 0
			|| std::memcmp(exif.data() + at, "MM\0*", 4) == 0) {
			exif.erase(exif.begin(), exif.begin() + static_cast<long>(at));
			return;
		}
	exif.clear();
}

}  // namespace translation
