// JPEG on TurboJPEG: the header first, then the pixels straight into the bitmap's block. Any
// warning of the decoder (premature end of data, corrupt data) counts as a failure. CMYK and
// YCCK images are taken as Adobe writes them, with inverted samples, and turned into RGB.
#include "jpeg_metadata.h"
#include "translator.h"

#include <turbojpeg.h>

#include <cstring>
#include <memory>

namespace translation {
namespace {

struct HandleDeleter {
	void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

bool Matches(Span bytes)
{
	return StartsWith(bytes, "\xff\xd8\xff", 3);
}

// When the data runs out libjpeg says "Premature end of JPEG file", or, when the end comes inside
// a scan, "Corrupt JPEG data: premature end of data segment".
Verdict FromMessage(const char* message)
{
	if (std::strstr(message, "Premature end") != nullptr
		|| std::strstr(message, "premature end") != nullptr)
		return Truncated();
	return Corrupt(message);
}

// Whether a marker segment before the first scan declares more bytes than the file has left:
// libjpeg skips what it cannot read and meets an end it makes up, so the file would look empty
// rather than short.
bool SegmentRunsPastTheEnd(Span bytes)
{
	size_t at = 2;
	for (;;) {
		if (at >= bytes.size || bytes.data[at] != 0xFF)
			return at >= bytes.size;  // the file ends, or what follows is no marker
		while (at < bytes.size && bytes.data[at] == 0xFF)  // fill bytes before a marker
			at++;
		if (at + 3 > bytes.size)
			return at >= bytes.size || bytes.data[at] != 0xD9;
		const unsigned marker = bytes.data[at];
		// The markers without a segment: TEM, the restarts, SOI and EOI.
		if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
			if (marker == 0xD9)
				return false;
			at++;
			continue;
		}
		const size_t length = size_t{bytes.data[at + 1]} << 8 | bytes.data[at + 2];
		if (length > bytes.size - at - 1)
			return true;
		if (marker == 0xDA)  // the first scan: the header is whole
			return false;
		at += 1 + length;
	}
}

struct Header {
	int width = 0, height = 0, subsampling = 0, colorspace = -1;
};

Verdict ReadHeader(tjhandle handle, Span bytes, Header& header)
{
	if (bytes.size > static_cast<size_t>(~0ul))
		return Corrupt("file too long");
	if (tjDecompressHeader3(handle, bytes.data, static_cast<unsigned long>(bytes.size),
			&header.width, &header.height, &header.subsampling, &header.colorspace)
		!= 0) {
		// TurboJPEG 2 has no name for rarer subsamplings (4:1:0, say) and fails the header for
		// them after it has read the size and colour space; its decoder takes them all the same.
		const char* message = tjGetErrorStr2(handle);
		if (SegmentRunsPastTheEnd(bytes))
			return Truncated();
		if (std::strstr(message, "subsampling") == nullptr || header.colorspace < 0)
			return FromMessage(message);
	}
	if (header.width <= 0 || header.height <= 0)
		return SegmentRunsPastTheEnd(bytes) ? Truncated() : Corrupt("no pixels");
	return {};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	Handle handle(tjInitDecompress());
	if (!handle)
		return Corrupt(tjGetErrorStr2(nullptr));
	Header header;
	Verdict verdict = ReadHeader(handle.get(), bytes, header);
	if (verdict.Ok())
		size = {static_cast<uint32_t>(header.width), static_cast<uint32_t>(header.height)};
	return verdict;
}

// Inverted CMYK to RGB: each colour sample times the black sample, over 255, rounded.
void InvertedCmykToBgra(unsigned char* pixels, size_t count)
{
	for (size_t at = 0; at < count * 4; at += 4) {
		const unsigned cyan = pixels[at], magenta = pixels[at + 1], yellow = pixels[at + 2],
					   black = pixels[at + 3];
		pixels[at] = static_cast<unsigned char>((yellow * black + 127) / 255);
		pixels[at + 1] = static_cast<unsigned char>((magenta * black + 127) / 255);
		pixels[at + 2] = static_cast<unsigned char>((cyan * black + 127) / 255);
		pixels[at + 3] = 255;
	}
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata& metadata)
{
	Handle handle(tjInitDecompress());
	if (!handle)
		return Corrupt(tjGetErrorStr2(nullptr));
	Header header;
	if (Verdict verdict = ReadHeader(handle.get(), bytes, header); !verdict.Ok())
		return verdict;
	if (static_cast<uint32_t>(header.width) != size.width
		|| static_cast<uint32_t>(header.height) != size.height)
		return Corrupt("the header changed");
	const bool cmyk = header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK;
	// A progressive file may hold many scans; past 500 of them it is taken for hostile.
	const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_ACCURATEDCT;
	if (tjDecompress2(handle.get(), bytes.data, static_cast<unsigned long>(bytes.size), pixels,
			header.width, header.width * 4, header.height, cmyk ? TJPF_CMYK : TJPF_BGRA, flags)
		!= 0)
		return FromMessage(tjGetErrorStr2(handle.get()));
	if (cmyk)
		InvertedCmykToBgra(pixels, size_t{size.width} * size.height);
	ReadJpegMetadata(bytes, metadata);
	return {};
}

}  // namespace

// A progressive file keeps every coefficient of the image, up to four 16-bit ones a pixel.
const Translator kJpegTranslator = {"JPEG", Matches, ReadSize, Decode, 8};

}  // namespace translation
