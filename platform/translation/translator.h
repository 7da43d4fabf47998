// One translator per image format: a signature test, a reader of the declared size and a decoder
// into a block that the layer has already sized and allocated.
#ifndef TOLVEX_TRANSLATOR_H
#define TOLVEX_TRANSLATOR_H

#include <ImageFile.h>

#include "byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace translation {

// Bytes of a file, or of its first part when only the header is wanted.
struct Span {
	const unsigned char* data;
	size_t size;
};

// A translator's answer: kOk, or why not with the detail that goes into the reason (the
// library's message for kCorrupt, what kind of file it is for kUnsupported).
struct Verdict {
	ImageStatus status = ImageStatus::kOk;
	std::string detail;

	bool Ok() const { return status == ImageStatus::kOk; }
};

inline Verdict Truncated()
{
	return {ImageStatus::kTruncated, {}};
}
inline Verdict Corrupt(std::string message)
{
	return {ImageStatus::kCorrupt, std::move(message)};
}
inline Verdict Unsupported(std::string what)
{
	return {ImageStatus::kUnsupported, std::move(what)};
}

struct ImageSize {
	uint32_t width = 0, height = 0;
};

// Gives an image's rows in order, top to bottom, holding only what the format needs to make
// the next ones (a few rows, a zlib window; a progressive JPEG's coefficients).
class RowDecoder {
  public:
	virtual ~RowDecoder() = default;
	// Decodes the next `count` rows into `first`, `stride` bytes apart: four bytes a pixel,
	// blue, green, red, alpha (straight). Once a call fails, the decoder gives no more rows.
	virtual Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) = 0;
	// Reads what follows the last row up to the file's end marker, where the format has one,
	// so that a file cut after its pixels is known; call once every row has been read.
	virtual Verdict Finish() { return {}; }
	// Whether every pixel's alpha is 255, known from the kind of file alone.
	virtual bool Opaque() const { return false; }
	// Bytes the decoder holds for the whole image while it gives rows, besides its few rows,
	// and what they are, for the reason when they are over the limit.
	virtual uint64_t HeldBytes() const { return 0; }
	virtual const char* HeldWhat() const { return "decoding this file"; }
	// What the file carries besides its pixels, as far as it comes before the first row, and
	// once Finish has read on, what follows the last; the orientation is left for the caller to
	// read from the EXIF block.
	ImageMetadata metadata;
};

// Opens a row decoder on the bytes of a file whose declared size is `size`: null with `verdict`
// kOk when this file has to be decoded whole (an interlaced PNG, say), with the stream rewound
// to its start; null with the refusal otherwise.
using RowOpener = std::unique_ptr<RowDecoder> (*)(
	ByteStream& bytes, ImageSize size, const ImageLimits& limits, Verdict& verdict);

struct Translator {
	const char* format;
	// Whether the bytes start with the format's signature. Only these bytes ever reach the
	// translator's other two functions.
	bool (*matches)(Span bytes);
	// The declared size, read without decoding pixels and without allocating for them. May be
	// handed only the start of the file; a size of zero is corrupt.
	Verdict (*readSize)(Span bytes, ImageSize& size);
	// Decodes the whole file into `pixels`: size.width x size.height pixels of four bytes blue,
	// green, red, alpha (straight), rows packed, all zero on entry. The size is the one that
	// readSize gave for the same bytes; `limits` bounds the decoder's own allocations. Fills
	// what it can of `metadata` (empty on entry) with its library's own readers; the
	// orientation is read from the EXIF block afterwards, unless the format has its own tag.
	Verdict (*decode)(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
		ImageMetadata& metadata);
	// Bytes a pixel that the decoder holds besides the bitmap, at most (its working buffers).
	unsigned scratchBytesPerPixel;
	// Null for formats that are always decoded whole.
	RowOpener openRows = nullptr;
	// The EXIF orientation (1 to 8) as far as the bytes show it, without decoding pixels; 1
	// when they do not. Null for formats whose orientation only a decode finds.
	uint8_t (*readOrientation)(Span bytes) = nullptr;
	// The declared size and orientation read where they lie in a file that can be read
	// anywhere, for a format whose header may sit past the first bytes (a TIFF's directory
	// after its pixels): the file need not be read whole for them. Null for the others.
	Verdict (*readSizeAt)(const ByteStream& file, ImageSize& size, uint8_t& orientation) = nullptr;
	// For a format whose header may lie behind blocks of any size that its decoder skips (a
	// JPEG's APP markers): reads the file from its first byte up to its header into `header`,
	// without what the decoder skips, so that `header` and the rest of the file decode as the
	// file does. Null for the others.
	Verdict (*readHeaderPart)(ByteStream& file, std::vector<unsigned char>& header) = nullptr;
};

extern const Translator kPngTranslator;
extern const Translator kJpegTranslator;
extern const Translator kGifTranslator;
extern const Translator kWebpTranslator;
extern const Translator kTiffTranslator;
extern const Translator kBmpTranslator;
extern const Translator kTgaTranslator;
extern const Translator kPnmTranslator;
extern const Translator kAvifTranslator;
extern const Translator kHeifTranslator;
extern const Translator kJxlTranslator;

// The translator whose signature the bytes carry, or null.
const Translator* FindTranslator(Span bytes);

// The translator of a format by its name ("PNG", ...), or null.
const Translator* TranslatorNamed(const char* format);

// What bytes that no translator takes look like, for the reason ("XPM", "SVG", "unknown content").
std::string DescribeContent(Span bytes);

// The most that a decoder may ask for at once for one block that it reads from the file (a
// chunk, a marker segment, a box, a strip): no more than the bytes left in the file, so that a
// length field the file cannot back is found to be a short file before anything is allocated.
// An input whose length is not known (one read as it arrives) gets a fixed cap instead, well
// above the largest colour profile or metadata block that a photo carries.
inline constexpr uint64_t kLargestBlockOfUnknownInput = uint64_t{64} << 20;
inline uint64_t LargestBlock(uint64_t bytesLeft, bool lengthKnown = true)
{
	return lengthKnown ? bytesLeft : kLargestBlockOfUnknownInput;
}

// Helpers for the translators.
bool StartsWith(Span bytes, const char* signature, size_t length);
// Whether an ISO media file's type box names `brand` (four letters), as major or compatible.
bool HasFileTypeBrand(Span bytes, const char* brand);
// Whether an ISO media file's top-level boxes run past its end (a file cut short).
bool BoxRunsPastTheEnd(Span bytes);
// The largest image spatial extents box of an ISO media file; false when it has none.
bool LargestSpatialExtents(Span bytes, uint32_t& width, uint32_t& height);
// An EXIF item of an ISO media file cut to start at its TIFF header; emptied when it has none.
void KeepExifFromItsTiffHeader(std::vector<unsigned char>& exif);
// An image item's clean aperture as its box holds it: the kept width and height, and the offsets
// of the kept centre from the picture's centre, each a numerator over a denominator (the
// offsets' numerators are signed: their bits are kept here).
struct CleanAperture {
	uint32_t widthN = 0, widthD = 0, heightN = 0, heightD = 0;
	uint32_t horizOffN = 0, horizOffD = 0, vertOffN = 0, vertOffD = 0;

	bool operator==(const CleanAperture&) const = default;
};
// Pixels kept of a picture: the first column and row, and how many of each.
struct CropRect {
	uint32_t left = 0, top = 0, width = 0, height = 0;

	bool operator==(const CropRect&) const = default;
};
// Where the clean aperture lies in a width x height picture, rounded as libheif rounds it, so
// that the AVIF reader keeps the pixels that libheif keeps for the HEIF reader. False when the
// box cannot be read that way (a denominator of zero or past 31 bits, a width or height past 31
// bits, which libheif refuses) or when the aperture is empty or not wholly inside the picture.
// `likeLibheif`, when given, says whether libheif's own arithmetic on these numbers is exact
// (it halves fractions whose terms pass 65536), so that it keeps these very pixels too.
bool CleanApertureRect(const CleanAperture& aperture, uint32_t width, uint32_t height,
	CropRect& rect, bool* likeLibheif = nullptr);
// A rotation (quarter turns counter-clockwise), a mirror (0 top and bottom exchanged, 1 left
// and right) or a crop (a clean aperture) of an image item.
struct ItemTransform {
	enum Kind : uint8_t { kRotation, kMirror, kCrop } kind;
	uint8_t value;
	CleanAperture aperture{};

	bool operator==(const ItemTransform&) const = default;
};
// The primary item of an ISO media file's meta box; false when it names none.
bool ReadPrimaryItem(Span bytes, uint32_t& item);
// The transforms that an ISO media file associates with image item `item`, in the order they
// are to be applied; false (with none) when its meta box or property associations cannot be read.
bool ReadItemTransforms(Span bytes, uint32_t item, std::vector<ItemTransform>& transforms);
inline uint32_t Little16(const unsigned char* at)
{
	return uint32_t{at[0]} | uint32_t{at[1]} << 8;
}
inline uint32_t Little32(const unsigned char* at)
{
	return Little16(at) | Little16(at + 2) << 16;
}

}  // namespace translation

#endif
