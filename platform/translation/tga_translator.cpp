// TGA, decoded here: colour-mapped, true-colour and grey images, plain or run-length encoded,
// in either row order. The format has no signature: a header whose fields agree is taken for
// one. Data that ends before the last pixel is truncated, never filled in. Files stored top
// down are also decoded a row at a time, as the stream brings them; bottom-up ones, whose first
// stored row is the image's last, are decoded whole.
#include "translator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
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

size_t MapEntryBytes(const Header& header)
{
	return (header.mapEntryBits + 7) / 8;
}

// The stored colour map (mapLength entries) as blue, green, red, alpha.
std::vector<unsigned char> ExpandMap(const Header& header, const unsigned char* stored)
{
	std::vector<unsigned char> map(size_t{header.mapLength} * 4);
	const size_t entryBytes = MapEntryBytes(header);
	const unsigned entryAlpha = header.mapEntryBits == 32 ? 8 : header.mapEntryBits == 16;
	for (size_t entry = 0; entry < header.mapLength; entry++)
		Expand(stored + entry * entryBytes, header.mapEntryBits, false, entryAlpha,
			map.data() + entry * 4);
	return map;
}

// One stored pixel as blue, green, red, alpha: an index into the map (past it, transparent
// black) or the pixel's own value.
void PutStoredPixel(const Header& header, const std::vector<unsigned char>& map,
	const unsigned char* in, unsigned char* out)
{
	const bool mapped = header.imageType == 1 || header.imageType == 9;
	const bool grey = header.imageType == 3 || header.imageType == 11;
	if (mapped) {
		const unsigned index = header.depth <= 8 ? in[0] : Little16(in);
		if (index >= header.mapFirst && index - header.mapFirst < header.mapLength)
			std::memcpy(out, map.data() + size_t{index - header.mapFirst} * 4, 4);
		else
			std::memset(out, 0, 4);
	} else {
		Expand(in, header.depth, grey, header.alphaBits, out);
	}
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata&)
{
	const Header header(bytes.data);
	if (header.width != size.width || header.height != size.height)
		return Corrupt("the header changed");
	const bool runs = header.imageType >= 9;
	size_t at = 18 + size_t{header.idLength};
	if (at > bytes.size)
		return Truncated();

	// The colour map, expanded once; the pixels index it from mapFirst on.
	std::vector<unsigned char> map;
	if (header.mapType == 1) {
		const size_t entryBytes = MapEntryBytes(header);
		if ((bytes.size - at) / entryBytes < header.mapLength)
			return Truncated();
		map = ExpandMap(header, bytes.data + at);
		at += entryBytes * header.mapLength;
	}

	const size_t pixelBytes = (header.depth + 7) / 8;
	// One stored pixel from `at` on into `out`; false when the data ends first. An index past
	// the colour map gives transparent black.
	const auto readPixel = [&](unsigned char* out) {
		if (bytes.size - at < pixelBytes)
			return false;
		PutStoredPixel(header, map, bytes.data + at, out);
		at += pixelBytes;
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

// The rows of a top-down file in order: raw rows read whole, run-length packets followed across
// rows as they run on.
class TgaRows final : public RowDecoder {
  public:
	TgaRows(ByteStream& bytes, const Header& header, std::vector<unsigned char> map)
		: fBytes(bytes), fHeader(header), fMap(std::move(map)), fPixelBytes((header.depth + 7) / 8),
		  fRuns(header.imageType >= 9), fPixelsLeft(uint64_t{header.width} * header.height)
	{
	}

	Verdict Start()
	{
		fStored.reset(new (std::nothrow) unsigned char[size_t{fHeader.width} * fPixelBytes]);
		if (!fStored)
			return {ImageStatus::kNoMemory, "a row of " + std::to_string(fHeader.width)};
		return {};
	}

	Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) override
	{
		if (fFailed)
			return Corrupt("read after a failure");
		for (uint32_t y = 0; y < count; y++) {
			if (Verdict verdict = ReadRow(first + y * stride); !verdict.Ok()) {
				fFailed = true;
				if (!fBytes.Error().empty())
					return {ImageStatus::kUnreadable, fBytes.Error()};
				return verdict;
			}
		}
		return {};
	}

	// What the kind of pixel tells: no alpha, and no index that could miss the map.
	bool Opaque() const override
	{
		switch (fHeader.imageType) {
			case 2:
			case 10:
				return fHeader.depth == 15 || fHeader.depth == 24
					   || (fHeader.depth == 16 && fHeader.alphaBits != 1)
					   || (fHeader.depth == 32 && fHeader.alphaBits == 0);
			case 3:
			case 11:
				return fHeader.depth == 8;
			default:
				return false;
		}
	}

  private:
	Verdict ReadRow(unsigned char* row)
	{
		const size_t width = fHeader.width;
		const auto put = [&](size_t x, const unsigned char* in) {
			const size_t column = fHeader.rightToLeft ? width - 1 - x : x;
			PutStoredPixel(fHeader, fMap, in, row + column * 4);
		};
		if (!fRuns) {
			if (!fBytes.ReadExactly(fStored.get(), width * fPixelBytes))
				return Truncated();
			for (size_t x = 0; x < width; x++)
				put(x, fStored.get() + x * fPixelBytes);
			return {};
		}
		// A packet may run on into the next row; one that runs past the image is cut there.
		for (size_t x = 0; x < width;) {
			if (fPacketLeft == 0) {
				unsigned char code = 0;
				if (!fBytes.ReadExactly(&code, 1))
					return Truncated();
				fPacketLeft = std::min<uint64_t>((code & 0x7F) + 1u, fPixelsLeft);
				fRepeat = (code & 0x80) != 0;
				if (fRepeat && !fBytes.ReadExactly(fPixel, fPixelBytes))
					return Truncated();
			}
			const size_t taken = static_cast<size_t>(std::min<uint64_t>(fPacketLeft, width - x));
			if (fRepeat) {
				for (size_t i = 0; i < taken; i++)
					put(x + i, fPixel);
			} else {
				if (!fBytes.ReadExactly(fStored.get(), taken * fPixelBytes))
					return Truncated();
				for (size_t i = 0; i < taken; i++)
					put(x + i, fStored.get() + i * fPixelBytes);
			}
			x += taken;
			fPacketLeft -= taken;
			fPixelsLeft -= taken;
		}
		return {};
	}

	ByteStream& fBytes;
	Header fHeader;
	std::vector<unsigned char> fMap;
	size_t fPixelBytes;
	bool fRuns;
	std::unique_ptr<unsigned char[]> fStored;  // one row of stored pixels
	uint64_t fPixelsLeft;
	uint64_t fPacketLeft = 0;
	bool fRepeat = false;
	unsigned char fPixel[4] = {};
	bool fFailed = false;
};

std::unique_ptr<RowDecoder> OpenRows(
	ByteStream& bytes, ImageSize size, const ImageLimits&, Verdict& verdict)
{
	unsigned char start[18];
	if (!bytes.ReadExactly(start, sizeof start)) {
		verdict = Truncated();
		return nullptr;
	}
	const Header header(start);
	if (header.width != size.width || header.height != size.height) {
		verdict = Corrupt("the header changed");
		return nullptr;
	}
	if (!header.topDown) {
		verdict = bytes.Rewind() ? Verdict{} : Corrupt("cannot read the file again");
		return nullptr;
	}
	// The image's identification, then the colour map.
	std::vector<unsigned char> skipped(header.idLength);
	std::vector<unsigned char> map;
	if (!bytes.ReadExactly(skipped.data(), skipped.size())) {
		verdict = Truncated();
		return nullptr;
	}
	if (header.mapType == 1) {
		std::vector<unsigned char> stored(MapEntryBytes(header) * header.mapLength);
		if (!bytes.ReadExactly(stored.data(), stored.size())) {
			verdict = Truncated();
			return nullptr;
		}
		map = ExpandMap(header, stored.data());
	}
	auto rows = std::make_unique<TgaRows>(bytes, header, std::move(map));
	verdict = rows->Start();
	if (!verdict.Ok())
		return nullptr;
	return rows;
}

}  // namespace

const Translator kTgaTranslator = {"TGA", Matches, ReadSize, Decode, 0, OpenRows};

}  // namespace translation
