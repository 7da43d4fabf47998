// PNM, decoded here: bitmaps, grey and colour maps (P1 to P6), as text or binary, with any
// largest sample value up to 65535. Samples are scaled to 0..255, rounded. Binary files are
// also decoded a row at a time, as the stream brings them; text ones are decoded whole.
#include "translator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// A sample value scaled from 0..largest to 0..255, rounded; values past the largest count as
// the largest.
unsigned char Scaled(uint32_t value, uint32_t largest)
{
	return static_cast<unsigned char>((std::min(value, largest) * 255u + largest / 2) / largest);
}

// The bytes of one stored row of a binary file.
size_t BinaryRowBytes(const Header& header)
{
	const size_t width = header.size.width;
	return header.kind == '4' ? (width + 7) / 8
							  : width * header.Channels() * (header.largest > 255 ? 2 : 1);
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
	const size_t rowBytes = BinaryRowBytes(header);
	if (!header.Text()
		&& (bytes.size < header.pixelsAt
			|| (bytes.size - header.pixelsAt) / rowBytes < size.height))
		return Truncated();

	const uint32_t largest = header.largest;
	const auto scaled = [largest](uint32_t value) { return Scaled(value, largest); };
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

// A binary file's rows as the stream brings them, each stored row read whole and turned into
// blue, green, red, alpha through a table of every sample value's scaled one.
class PnmRows final : public RowDecoder {
  public:
	PnmRows(ByteStream& bytes, const Header& header)
		: fBytes(bytes), fHeader(header), fRowBytes(BinaryRowBytes(header))
	{
		metadata.grey = header.Channels() == 1;
	}

	Verdict Start()
	{
		const size_t values = fHeader.Bitmap() ? 2 : size_t{fHeader.largest} + 1;
		fStored.reset(new (std::nothrow) unsigned char[fRowBytes]);
		fScaled.reset(new (std::nothrow) unsigned char[values]);
		if (!fStored || !fScaled)
			return {ImageStatus::kNoMemory, "a row of " + std::to_string(fRowBytes) + " bytes"};
		for (size_t value = 0; value < values; value++)
			fScaled[value] = Scaled(static_cast<uint32_t>(value), fHeader.largest);
		return {};
	}

	Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) override
	{
		if (fFailed)
			return Corrupt("read after a failure");
		const size_t width = fHeader.size.width;
		const bool wide = fHeader.largest > 255;
		const unsigned channels = fHeader.Channels();
		for (uint32_t y = 0; y < count; y++) {
			if (!fBytes.ReadExactly(fStored.get(), fRowBytes)) {
				fFailed = true;
				if (!fBytes.Error().empty())
					return {ImageStatus::kUnreadable, fBytes.Error()};
				return Truncated();
			}
			unsigned char* out = first + y * stride;
			const unsigned char* in = fStored.get();
			for (size_t x = 0; x < width; x++, out += 4) {
				unsigned char samples[3];
				for (unsigned c = 0; c < channels; c++) {
					uint32_t value;
					if (fHeader.kind == '4')
						value = (in[x / 8] >> (7 - x % 8) & 1) ? 0 : 1;  // a set bit is black
					else if (wide)
						value = std::min<uint32_t>(uint32_t{in[(x * channels + c) * 2]} << 8
													   | in[(x * channels + c) * 2 + 1],
							fHeader.largest);
					else
						value = std::min<uint32_t>(in[x * channels + c], fHeader.largest);
					samples[c] = fScaled[value];
				}
				out[0] = samples[channels == 3 ? 2 : 0];
				out[1] = samples[channels == 3 ? 1 : 0];
				out[2] = samples[0];
				out[3] = 255;
			}
		}
		return {};
	}

	bool Opaque() const override { return true; }

  private:
	ByteStream& fBytes;
	Header fHeader;
	size_t fRowBytes;
	std::unique_ptr<unsigned char[]> fStored;
	std::unique_ptr<unsigned char[]> fScaled;
	bool fFailed = false;
};

// The header is in the first chunk the stream gives, which holds what the layer read for it.
std::unique_ptr<RowDecoder> OpenRows(
	ByteStream& bytes, ImageSize size, const ImageLimits&, Verdict& verdict)
{
	const unsigned char* data = nullptr;
	size_t length = 0;
	Header header;
	if (!bytes.Next(data, length)) {
		verdict = Truncated();
		return nullptr;
	}
	verdict = ReadHeader({data, length}, header);
	if (verdict.Ok() && (header.size.width != size.width || header.size.height != size.height))
		verdict = Corrupt("the header changed");
	if (verdict.Ok() && header.pixelsAt > length)
		verdict = Truncated();
	if (!verdict.Ok())
		return nullptr;
	if (header.Text()) {
		bytes.Unread(length);
		verdict = bytes.Rewind() ? Verdict{} : Corrupt("cannot read the file again");
		return nullptr;
	}
	bytes.Unread(length - header.pixelsAt);
	// A file whose length is known and too short for its rows is cut, as its whole decode says.
	if (bytes.LengthKnown() && bytes.BytesLeft() / BinaryRowBytes(header) < size.height) {
		verdict = Truncated();
		return nullptr;
	}
	auto rows = std::make_unique<PnmRows>(bytes, header);
	verdict = rows->Start();
	if (!verdict.Ok())
		return nullptr;
	return rows;
}

}  // namespace

const Translator kPnmTranslator = {"PNM", Matches, ReadSize, Decode, 0, OpenRows};

}  // namespace translation
