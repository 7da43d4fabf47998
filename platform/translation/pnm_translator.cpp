// PNM, decoded here: bitmaps, grey and colour maps (P1 to P6), as text or binary, with any
// largest sample value up to 65535. Samples are scaled to 0..255, rounded.
#include "translator.h"

#include <algorithm>
#include <cctype>

namespace translation {
namespace {

bool Matches(Span bytes)
{
	return bytes.size >= 3 && bytes.data[0] == 'P' && bytes.data[1] >= '1' && bytes.data[1] <= '6'
		   && std::isspace(bytes.data[2]);
}

// Skips white space and comments from `at` on; false when the file ends first.
bool SkipToToken(Span bytes, size_t& at)
{
	for (;;) {
		if (at >= bytes.size)
			return false;
		if (bytes.data[at] == '#')
			while (at < bytes.size && bytes.data[at] != '\n' && bytes.data[at] != '\r')
				at++;
		else if (std::isspace(bytes.data[at]))
			at++;
		else
			return true;
	}
}

// The decimal number at `at` (after white space and comments). In the header the number must be
// followed by more; a text sample may end the file.
Verdict NextNumber(Span bytes, size_t& at, uint32_t& number, bool mayEndFile)
{
	if (!SkipToToken(bytes, at))
		return Truncated();
	if (!std::isdigit(bytes.data[at]))
		return Corrupt("not a number where one belongs");
	uint64_t value = 0;
	for (; at < bytes.size && std::isdigit(bytes.data[at]); at++) {
		value = value * 10 + static_cast<unsigned>(bytes.data[at] - '0');
		if (value > UINT32_MAX)
			return Corrupt("number too large");
	}
	if (at >= bytes.size && !mayEndFile)
		return Truncated();
	number = static_cast<uint32_t>(value);
	return {};
}

struct Header {
	char kind = 0;  // '1' to '6'
	ImageSize size;
	uint32_t largest = 1;
	size_t pixelsAt = 0;

	bool Bitmap() const { return kind == '1' || kind == '4'; }
	bool Text() const { return kind <= '3'; }
	unsigned Channels() const { return kind == '3' || kind == '6' ? 3 : 1; }
};

Verdict ReadHeader(Span bytes, Header& header)
{
	header.kind = static_cast<char>(bytes.data[1]);
	size_t at = 2;
	Verdict verdict = NextNumber(bytes, at, header.size.width, false);
	if (verdict.Ok())
		verdict = NextNumber(bytes, at, header.size.height, false);
	if (verdict.Ok() && !header.Bitmap())
		verdict = NextNumber(bytes, at, header.largest, false);
	if (!verdict.Ok())
		return verdict;
	if (header.largest == 0 || header.largest > 65535)
		return Corrupt("largest sample value out of range");
	header.pixelsAt = at + 1;  // the one white space character that ends the header
	return {};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	Header header;
	Verdict verdict = ReadHeader(bytes, header);
	size = header.size;
	return verdict;
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata& metadata)
{
	Header header;
	if (Verdict verdict = ReadHeader(bytes, header); !verdict.Ok())
		return verdict;
	if (header.size.width != size.width || header.size.height != size.height)
		return Corrupt("the header changed");
	const unsigned channels = header.Channels();
	metadata.grey = channels == 1;
	const size_t sampleBytes = header.largest > 255 ? 2 : 1;
	const size_t rowBytes = header.kind == '4' ? (size_t{size.width} + 7) / 8
											   : size_t{size.width} * channels * sampleBytes;
	if (!header.Text()
		&& (bytes.size < header.pixelsAt
			|| (bytes.size - header.pixelsAt) / rowBytes < size.height))
		return Truncated();

	const uint32_t largest = header.largest;
	const auto scaled = [largest](uint32_t value) {
		return static_cast<unsigned char>(
			(std::min(value, largest) * 255u + largest / 2) / largest);
	};
	size_t at = header.pixelsAt;
	for (uint32_t y = 0; y < size.height; y++)
		for (uint32_t x = 0; x < size.width; x++) {
			unsigned char samples[3];
			for (unsigned c = 0; c < channels; c++) {
				uint32_t value = 0;
				if (header.kind == '4') {
					const unsigned char byte = bytes.data[header.pixelsAt + y * rowBytes + x / 8];
					value = (byte >> (7 - x % 8) & 1) ? 0 : 1;  // a set bit is black
				} else if (header.kind == '1') {
					// Bitmap digits need no space between them.
					if (!SkipToToken(bytes, at))
						return Truncated();
					if (bytes.data[at] != '0' && bytes.data[at] != '1')
						return Corrupt("not a bitmap digit");
					value = bytes.data[at++] == '0' ? 1 : 0;
				} else if (header.Text()) {
					if (Verdict verdict = NextNumber(bytes, at, value, true); !verdict.Ok())
						return verdict;
				} else {
					const unsigned char* sample = bytes.data + header.pixelsAt + y * rowBytes
												  + (size_t{x} * channels + c) * sampleBytes;
					value = sampleBytes == 2 ? uint32_t{sample[0]} << 8 | sample[1] : sample[0];
				}
				samples[c] = scaled(value);
			}
			unsigned char* out = pixels + (size_t{y} * size.width + x) * 4;
			out[0] = samples[channels == 3 ? 2 : 0];
			out[1] = samples[channels == 3 ? 1 : 0];
			out[2] = samples[0];
			out[3] = 255;
		}
	return {};
}

}  // namespace

const Translator kPnmTranslator = {"PNM", Matches, ReadSize, Decode, 0};

}  // namespace translation
