// A reader of one EXIF tag, bounded by the block: the TIFF header, the first directory's entry
// count and entries, each checked before it is read.
#include <ExifOrientation.h>

namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kShortType = 3;
constexpr size_t kEntryBytes = 12;

struct Block {
	const unsigned char* bytes;
	size_t size;
	bool little;

	uint32_t Read16(size_t at) const
	{
		const uint32_t first = bytes[at], second = bytes[at + 1];
		return little ? first | second << 8 : first << 8 | second;
	}
	uint32_t Read32(size_t at) const
	{
		const uint32_t first = Read16(at), second = Read16(at + 2);
		return little ? first | second << 16 : first << 16 | second;
	}
};

// Where the orientation entry's value (its first two bytes) sits in the block, or 0 when the
// block has no readable orientation entry.
size_t FindOrientationValue(const unsigned char* bytes, size_t size)
{
	if (bytes == nullptr || size < 8)
		return 0;
	Block block{bytes, size, bytes[0] == 'I'};
	if (!((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))
		|| block.Read16(2) != 42)
		return 0;
	const uint32_t directory = block.Read32(4);
	if (directory < 8 || directory > size - 2)
		return 0;
	const uint32_t count = block.Read16(directory);
	// Entries that would run past the block are not there: only whole ones are read.
	const size_t room = (size - directory - 2) / kEntryBytes;
	for (size_t entry = 0; entry < count && entry < room; entry++) {
		const size_t at = directory + 2 + entry * kEntryBytes;
		if (block.Read16(at) != kOrientationTag)
			continue;
		if (block.Read16(at + 2) != kShortType || block.Read32(at + 4) != 1)
			return 0;
		return at + 8;
	}
	return 0;
}

}  // namespace

uint8_t ReadExifOrientation(const unsigned char* exif, size_t size)
{
	const size_t at = FindOrientationValue(exif, size);
	if (at == 0)
		return 1;
	const Block block{exif, size, exif[0] == 'I'};
	const uint32_t value = block.Read16(at);
	return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : 1;
}

bool WriteExifOrientation(std::vector<unsigned char>& exif, uint8_t orientation)
{
	const size_t at = FindOrientationValue(exif.data(), exif.size());
	if (at == 0)
		return false;
	const bool little = exif[0] == 'I';
	exif[at] = little ? orientation : 0;
	exif[at + 1] = little ? 0 : orientation;
	return true;
}
