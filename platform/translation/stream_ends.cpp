// Walks the block structure of JPEG, PNG and GIF streams to find out whether a file was cut short.
#include "stream_ends.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kTemporary = 0x01;

bool IsRestart(unsigned char code)
{
	return code >= 0xD0 && code <= 0xD7;
}

// Markers that stand alone, with no length field after them.
bool HasNoSegment(unsigned char code)
{
	return code == kStartOfImage || code == kTemporary || IsRestart(code);
}

// The offset of the next marker's prefix after a scan's coded data starting at `at`, or
// `size` if the data runs to the end. In coded data 0xFF 0x00 is a stuffed byte and
// 0xFF 0xD0..0xD7 are restart markers that belong to the scan.
size_t SkipCodedData(const unsigned char* bytes, size_t size, size_t at)
{
	while (at + 1 < size) {
		if (bytes[at] != kMarkerPrefix) {
			at++;
			continue;
		}
		const unsigned char next = bytes[at + 1];
		if (next == 0x00 || IsRestart(next))
			at += 2;
		else if (next == kMarkerPrefix)
			at++;
		else
			return at;
	}
	return size;
}

bool StartsLikeJpeg(const unsigned char* bytes, size_t size)
{
	return size >= 3 && bytes[0] == kMarkerPrefix && bytes[1] == kStartOfImage
		   && bytes[2] == kMarkerPrefix;
}

// Each marker from the start of the image, segments skipped by their length and each scan's
// coded data up to the next marker, until the end-of-image marker.
bool JpegReachesEndOfImage(const unsigned char* bytes, size_t size)
{
	size_t at = 0;
	while (at + 1 < size) {
		if (bytes[at] != kMarkerPrefix)
			return false;
		// Any number of 0xFF fill bytes may stand before a marker's code.
		while (at + 1 < size && bytes[at + 1] == kMarkerPrefix)
			at++;
		if (at + 1 >= size)
			return false;
		const unsigned char code = bytes[at + 1];
		at += 2;
		if (code == kEndOfImage)
			return true;
		if (HasNoSegment(code))
			continue;
		if (at + 2 > size)
			return false;
		const size_t length = static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1];
		if (length < 2 || length > size - at)
			return false;
		at += length;
		if (code == kStartOfScan)
			at = SkipCodedData(bytes, size, at);
	}
	return false;
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool StartsLikePng(const unsigned char* bytes, size_t size)
{
	return size >= sizeof kPngSignature
		   && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

// Chunk by chunk (length, type, data, checksum) up to the IEND chunk.
bool PngReachesEnd(const unsigned char* bytes, size_t size)
{
	size_t at = sizeof kPngSignature;
	while (size - at >= 12) {
		const uint32_t length = static_cast<uint32_t>(bytes[at]) << 24
								| static_cast<uint32_t>(bytes[at + 1]) << 16
								| static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
		if (length > size - at - 12)
			return false;
		if (std::memcmp(bytes + at + 4, "IEND", 4) == 0)
			return true;
		at += 12 + static_cast<size_t>(length);
	}
	return false;
}

bool StartsLikeGif(const unsigned char* bytes, size_t size)
{
	return size >= 6
		   && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

// Skips a chain of data sub-blocks (a length byte, then that many bytes) and its empty
// terminator; returns `size` when the chain runs off the end.
size_t SkipSubBlocks(const unsigned char* bytes, size_t size, size_t at)
{
	while (at < size) {
		const size_t length = bytes[at];
		at++;
		if (length == 0)
			return at;
		if (length > size - at)
			return size;
		at += length;
	}
	return size;
}

// A colour table flag in bit 7 of `flags` means 3 * 2^(1 + size bits) bytes of colours follow.
size_t ColourTableBytes(unsigned char flags)
{
	return (flags & 0x80) != 0 ? 3u * (2u << (flags & 0x07)) : 0u;
}

// Header, screen descriptor and colour table, then extensions and images up to the trailer.
bool GifReachesTrailer(const unsigned char* bytes, size_t size)
{
	constexpr unsigned char kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
	if (size < 13)
		return false;
	size_t at = 13 + ColourTableBytes(bytes[10]);
	while (at < size) {
		const unsigned char block = bytes[at++];
		if (block == kTrailer)
			return true;
		if (block == kExtension) {
			if (at >= size)
				return false;
			at = SkipSubBlocks(bytes, size, at + 1);
		} else if (block == kImage) {
			// Position and size (8 bytes), flags, the local colour table, the LZW code size.
			if (size - at < 10)
				return false;
			const size_t table = ColourTableBytes(bytes[at + 8]);
			if (table > size - at - 10)
				return false;
			at = SkipSubBlocks(bytes, size, at + 10 + table);
		} else {
			return false;
		}
	}
	return false;
}

// The header (18 bytes), the image id, the colour map, then the pixels: w x h of them stored
// plainly, or in run-length packets (a count byte, then one pixel to repeat or that many
// literal pixels). A header whose image type TGA does not have is left to the decoder.
bool TgaHoldsAllPixels(const unsigned char* bytes, size_t size)
{
	if (size < 18)
		return false;
	const unsigned type = bytes[2];
	const bool plain = type >= 1 && type <= 3;
	const bool runs = type >= 9 && type <= 11;
	if (!plain && !runs)
		return true;
	const auto little16 = [bytes](size_t at) {
		return static_cast<uint64_t>(bytes[at]) | static_cast<uint64_t>(bytes[at + 1]) << 8;
	};
	const uint64_t mapBytes = bytes[1] == 1 ? little16(5) * ((bytes[7] + 7u) / 8u) : 0;
	const uint64_t pixelBytes = (bytes[16] + 7u) / 8u;
	const uint64_t pixels = little16(12) * little16(14);
	uint64_t at = 18 + bytes[0] + mapBytes;
	if (plain)
		return at + pixels * pixelBytes <= size;
	for (uint64_t done = 0; done < pixels;) {
		if (at >= size)
			return false;
		const unsigned packet = bytes[at++];
		const uint64_t count = (packet & 0x7Fu) + 1u;
		at += (packet & 0x80u) != 0 ? pixelBytes : count * pixelBytes;
		done += count;
	}
	return at <= size;
}

}  // namespace

bool StreamReachesItsEnd(const unsigned char* bytes, size_t size, bool namedTga)
{
	if (StartsLikeJpeg(bytes, size))
		return JpegReachesEndOfImage(bytes, size);
	if (StartsLikePng(bytes, size))
		return PngReachesEnd(bytes, size);
	if (StartsLikeGif(bytes, size))
		return GifReachesTrailer(bytes, size);
	if (namedTga)
		return TgaHoldsAllPixels(bytes, size);
	return true;
}
