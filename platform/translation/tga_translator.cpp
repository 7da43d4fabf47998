// TGA, decoded here: colour-mapped, true-colour and grey images, plain or run-length encoded,
// in either row order. The format has no signature: a header whose fields agree is taken for
// one. Data that ends before the last pixel is truncated, never filled in.
#include "translator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace translation {
namespace {

// The header's fields that decoding needs.
struct Header {
	unsigned idLength, mapType, imageType, mapFirst, mapLength, mapEntryBits;
	unsigned width, height, depth, alphaBits;
	bool topDown, rightToLeft;

	explicit Header(const unsigned char* at)
		: idLength(at[0]), mapType(at[1]), imageType(at[2]), mapFirst(Little16(at + 3)),
		  mapLength(Little16(at + 5)), mapEntryBits(at[7]), width(Little16(at + 12)),
		  height(Little16(at + 14)), depth(at[16]), alphaBits(at[17] & 0x0F),
		  topDown((at[17] & 0x20) != 0), rightToLeft((at[17] & 0x10) != 0)
	{
	}
};

bool Matches(Span bytes)
{
	if (bytes.size < 18)
		return false;
	const unsigned char* header = bytes.data;
	const unsigned mapType = header[1], imageType = header[2], mapLength = Little16(header + 5),
				   mapEntryBits = header[7], depth = header[16], descriptor = header[17];
	if (mapType > 1 || (descriptor & 0xC0) != 0 || Little16(header + 12) == 0
		|| Little16(header + 14) == 0)
		return false;
	if (mapType == 0 && (mapLength != 0 || mapEntryBits != 0))
		return false;
	if (mapType == 1
		&& (mapLength == 0
			|| (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24
				&& mapEntryBits != 32)))
		return false;
	switch (imageType) {
		case 1:
		case 9:  // colour-mapped
			return mapType == 1 && (depth == 8 || depth == 16);
		case 2:
		case 10:  // true colour
			return depth == 15 || depth == 16 || depth == 24 || depth == 32;
		case 3:
		case 11:  // grey
			return depth == 8 || depth == 16;
		default:
			return false;
	}
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	size = {Little16(bytes.data + 12), Little16(bytes.data + 14)};
	return {};
}

// One pixel of `bits` bits (little-endian) as blue, green, red, alpha. 15- and 16-bit pixels are
// 5-5-5 with an attribute bit that is alpha when the header says there is one alpha bit.
void Expand(
	const unsigned char* in, unsigned bits, bool grey, unsigned alphaBits, unsigned char* out)
{
	if (grey) {
		out[0] = out[1] = out[2] = in[0];
		out[3] = bits == 16 ? in[1] : 255;
		return;
	}
	switch (bits) {
		case 15:
		case 16: {
			const unsigned value = Little16(in);
			const auto five = [](unsigned v) {
				return static_cast<unsigned char>((v << 3) | (v >> 2));
			};
			out[0] = five(value & 0x1F);
			out[1] = five(value >> 5 & 0x1F);
			out[2] = five(value >> 10 & 0x1F);
			out[3] = bits == 16 && alphaBits == 1 ? ((value & 0x8000) ? 255 : 0) : 255;
			break;
		}
		case 24:
			std::memcpy(out, in, 3);
			out[3] = 255;
			break;
		default:  // 32
			std::memcpy(out, in, 4);
			if (alphaBits == 0)
				out[3] = 255;
			break;
	}
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata&)
{
	const Header header(bytes.data);
	if (header.width != size.width || header.height != size.height)
		return Corrupt("the header changed");
	const bool mapped = header.imageType == 1 || header.imageType == 9;
	const bool grey = header.imageType == 3 || header.imageType == 11;
	const bool runs = header.imageType >= 9;
	size_t at = 18 + size_t{header.idLength};
	if (at > bytes.size)
		return Truncated();

	// The colour map, expanded once; the pixels index it from mapFirst on.
	std::vector<unsigned char> map;
	if (header.mapType == 1) {
		const size_t entryBytes = (header.mapEntryBits + 7) / 8;
		if ((bytes.size - at) / entryBytes < header.mapLength)
			return Truncated();
		map.resize(size_t{header.mapLength} * 4);
		const unsigned entryAlpha = header.mapEntryBits == 32 ? 8 : header.mapEntryBits == 16;
		for (size_t entry = 0; entry < header.mapLength; entry++)
			Expand(bytes.data + at + entry * entryBytes, header.mapEntryBits, false, entryAlpha,
				map.data() + entry * 4);
		at += entryBytes * header.mapLength;
	}

	const size_t pixelBytes = (header.depth + 7) / 8;
	// One stored pixel from `at` on into `out`; false when the data ends first. An index past
	// the colour map gives transparent black.
	const auto readPixel = [&](unsigned char* out) {
		if (bytes.size - at < pixelBytes)
			return false;
		const unsigned char* in = bytes.data + at;
		at += pixelBytes;
		if (mapped) {
			const unsigned index = pixelBytes == 1 ? in[0] : Little16(in);
			if (index >= header.mapFirst && index - header.mapFirst < header.mapLength)
				std::memcpy(out, map.data() + size_t{index - header.mapFirst} * 4, 4);
			else
				std::memset(out, 0, 4);
		} else {
			Expand(in, header.depth, grey, header.alphaBits, out);
		}
		return true;
	};
	const size_t count = size_t{size.width} * size.height;
	const auto place = [&](size_t index, const unsigned char* pixel) {
		size_t x = index % size.width, y = index / size.width;
		if (header.rightToLeft)
			x = size.width - 1 - x;
		if (!header.topDown)
			y = size.height - 1 - y;
		std::memcpy(pixels + (y * size.width + x) * 4, pixel, 4);
	};

	// Run-length data comes in packets of up to 128 pixels, a repeated one or raw ones; a packet
	// may run on into the next row.
	size_t done = 0;
	while (done < count) {
		size_t packet = count - done;
		bool repeat = false;
		if (runs) {
			if (at >= bytes.size)
				return Truncated();
			packet = std::min<size_t>((bytes.data[at] & 0x7F) + 1u, count - done);
			repeat = (bytes.data[at] & 0x80) != 0;
			at++;
		}
		unsigned char pixel[4];
		if (repeat && !readPixel(pixel))
			return Truncated();
		for (size_t i = 0; i < packet; i++) {
			if (!repeat && !readPixel(pixel))
				return Truncated();
			place(done++, pixel);
		}
	}
	return {};
}

}  // namespace

const Translator kTgaTranslator = {"TGA", Matches, ReadSize, Decode, 0};

}  // namespace translation
