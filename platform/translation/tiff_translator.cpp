// TIFF on libtiff: the first directory, strips or tiles, through libtiff's RGBA reader.
// Unassociated alpha stays straight; associated alpha is divided out. Every error libtiff
// reports is a failure, its first message the reason; its warnings are dropped.
#include "translator.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace translation {
namespace {

// The file in memory that libtiff reads through the procedures below.
struct Source {
	explicit Source(Span file) : bytes(file) {}

	Span bytes;
	uint64_t at = 0;
	std::string error;  // libtiff's first error message
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t length)
{
	auto* source = static_cast<Source*>(handle);
	if (length < 0 || source->at >= source->bytes.size)
		return 0;
	const size_t count =
		std::min<uint64_t>(static_cast<uint64_t>(length), source->bytes.size - source->at);
	std::memcpy(out, source->bytes.data + source->at, count);
	source->at += count;
	return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
	return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
	auto* source = static_cast<Source*>(handle);
	uint64_t base = 0;
	if (whence == SEEK_CUR)
		base = source->at;
	else if (whence == SEEK_END)
		base = source->bytes.size;
	if (offset > UINT64_MAX - base)
		return static_cast<toff_t>(-1);
	source->at = base + offset;
	return source->at;
}

int CloseProc(thandle_t)
{
	return 0;
}

toff_t SizeProc(thandle_t handle)
{
	return static_cast<Source*>(handle)->bytes.size;
}

int MapProc(thandle_t handle, void** base, toff_t* size)
{
	auto* source = static_cast<Source*>(handle);
	*base = const_cast<unsigned char*>(source->bytes.data);
	*size = source->bytes.size;
	return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int KeepFirstError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
	auto* source = static_cast<Source*>(user);
	if (source->error.empty()) {
		char message[256];
		std::vsnprintf(message, sizeof message, format, arguments);
		source->error = message[0] != '\0' ? message : "undecodable data";
	}
	return 1;  // handled: nothing reaches standard error
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list)
{
	return 1;
}

struct TiffCloser {
	void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsDeleter {
	void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// A single allocation of libtiff (a strip, a tag's array) may take this much at most.
tmsize_t LargestAllocation(uint64_t maxPixels)
{
	const uint64_t bytes = std::max<uint64_t>(maxPixels * 8, 64u << 20);
	return static_cast<tmsize_t>(std::min<uint64_t>(bytes, uint64_t{1} << 40));
}

Tiff Open(Source& source, uint64_t maxPixels)
{
	std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
	if (!options)
		return nullptr;
	TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepFirstError, &source);
	TIFFOpenOptionsSetWarningHandlerExtR(options.get(), DropWarning, &source);
	TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), LargestAllocation(maxPixels));
	return Tiff(TIFFClientOpenExt("image", "r", &source, ReadProc, WriteProc, SeekProc, CloseProc,
		SizeProc, MapProc, UnmapProc, options.get()));
}

// Why libtiff could not open the file or read its first directory: a file cut before the
// directory that its header points to is truncated, anything else corrupt.
Verdict Failure(const Source& source)
{
	const Span bytes = source.bytes;
	if (bytes.size >= 8) {
		const bool little = bytes.data[0] == 'I';
		const bool big = bytes.data[2] == 43 || bytes.data[3] == 43;
		uint64_t directory = 0;
		const size_t first = big ? 8 : 4, length = big ? 8 : 4;
		for (size_t i = 0; i < length && first + length <= bytes.size; i++) {
			const size_t at = first + (little ? length - 1 - i : i);
			directory = directory << 8 | bytes.data[at];
		}
		if (first + length > bytes.size || directory >= bytes.size - 2)
			return Truncated();
	}
	return Corrupt(source.error.empty() ? "unreadable directory" : source.error);
}

bool Matches(Span bytes)
{
	return StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4)
		   || StartsWith(bytes, "II+\0", 4) || StartsWith(bytes, "MM\0+", 4);
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	Source source(bytes);
	Tiff tiff = Open(source, kDefaultPixelBudget);
	uint32_t width = 0, height = 0;
	if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
		|| !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
		return Failure(source);
	size = {width, height};
	return {};
}

// Whether a strip or tile is said to lie past the end of the file.
bool DataPastTheEnd(TIFF* tiff, uint64_t fileSize)
{
	const uint32_t count = TIFFNumberOfStrips(tiff);
	for (uint32_t strile = 0; strile < count; strile++) {
		const uint64_t offset = TIFFGetStrileOffset(tiff, strile);
		const uint64_t length = TIFFGetStrileByteCount(tiff, strile);
		if (offset > fileSize || length > fileSize - offset)
			return true;
	}
	return false;
}

// What the alpha sample means: straight, premultiplied, or none that libtiff knows as alpha.
enum class Alpha { kNone, kStraight, kPremultiplied };

// libtiff premultiplies unassociated alpha as it reads; told the alpha is associated, it copies
// the samples as they are, which keeps them straight.
Alpha TakeAlphaAsItIs(TIFF* tiff)
{
	uint16_t count = 0;
	uint16_t* kinds = nullptr;
	if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0)
		return Alpha::kNone;
	if (kinds[0] == EXTRASAMPLE_ASSOCALPHA)
		return Alpha::kPremultiplied;
	if (kinds[0] != EXTRASAMPLE_UNASSALPHA)
		return Alpha::kNone;
	std::vector<uint16_t> changed(kinds, kinds + count);
	changed[0] = EXTRASAMPLE_ASSOCALPHA;
	return TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, changed.data()) ? Alpha::kStraight
																		   : Alpha::kNone;
}

unsigned char Unpremultiplied(unsigned value, unsigned alpha)
{
	return static_cast<unsigned char>(std::min(255u, (value * 255 + alpha / 2) / alpha));
}

// The directory's own ICC profile and XMP tags, and whether its samples are grey. (Its EXIF
// sits in a directory of its own, not in a block that another format could carry.)
void ReadMetadata(TIFF* tiff, ImageMetadata& metadata)
{
	uint32_t length = 0;
	void* data = nullptr;
	if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) && data != nullptr)
		metadata.iccProfile.assign(static_cast<const unsigned char*>(data),
			static_cast<const unsigned char*>(data) + length);
	length = 0;
	data = nullptr;
	if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &length, &data) && data != nullptr)
		metadata.xmp.assign(static_cast<const unsigned char*>(data),
			static_cast<const unsigned char*>(data) + length);
	uint16_t photometric = 0, samples = 1, extraCount = 0;
	uint16_t* extraKinds = nullptr;
	TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
	TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
	metadata.grey =
		TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)
		&& (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
		&& samples == extraCount + 1;
}

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
	ImageMetadata& metadata)
{
	Source source(bytes);
	Tiff tiff = Open(source, limits.maxPixels);
	uint32_t width = 0, height = 0;
	if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
		|| !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
		return Failure(source);
	if (width != size.width || height != size.height)
		return Corrupt("the header changed");
	if (DataPastTheEnd(tiff.get(), bytes.size))
		return Truncated();
	char message[1024] = "";
	if (!TIFFRGBAImageOK(tiff.get(), message))
		return Unsupported(std::string("TIFF: ") + message);
	const Alpha alpha = TakeAlphaAsItIs(tiff.get());

	TIFFRGBAImage image;
	if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, message))
		return Unsupported(std::string("TIFF: ") + message);
	// The rows as stored, mirrored or not: the caller turns them upright from the orientation.
	image.req_orientation = image.orientation;
	const uint16_t orientation = image.orientation;
	// libtiff's raster is one 32-bit word a pixel, red in the low byte: the bitmap's own block.
	auto* raster = reinterpret_cast<uint32_t*>(pixels);
	const int got = TIFFRGBAImageGet(&image, raster, width, height);
	TIFFRGBAImageEnd(&image);
	if (!got || !source.error.empty())
		return source.error.empty() ? Corrupt("unreadable pixels") : Failure(source);

	for (size_t at = 0; at < size_t{width} * height; at++) {
		const uint32_t word = raster[at];
		unsigned red = TIFFGetR(word), green = TIFFGetG(word), blue = TIFFGetB(word);
		const unsigned opacity = TIFFGetA(word);
		if (alpha == Alpha::kPremultiplied && opacity != 0) {
			red = Unpremultiplied(red, opacity);
			green = Unpremultiplied(green, opacity);
			blue = Unpremultiplied(blue, opacity);
		}
		unsigned char* out = pixels + at * 4;
		out[0] = static_cast<unsigned char>(blue);
		out[1] = static_cast<unsigned char>(green);
		out[2] = static_cast<unsigned char>(red);
		out[3] = static_cast<unsigned char>(opacity);
	}
	ReadMetadata(tiff.get(), metadata);
	metadata.orientation =
		orientation >= 1 && orientation <= 8 ? static_cast<uint8_t>(orientation) : 1;
	return {};
}

// The first directory's own orientation tag.
uint8_t ReadOrientation(Span bytes)
{
	Source source(bytes);
	Tiff tiff = Open(source, kDefaultPixelBudget);
	uint16_t orientation = 1;
	if (!tiff || !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation))
		return 1;
	return orientation >= 1 && orientation <= 8 ? static_cast<uint8_t>(orientation) : 1;
}

}  // namespace

// libtiff holds one strip or tile at a time: at most the whole image in 16-bit RGBA samples.
const Translator kTiffTranslator = {"TIFF", Matches, ReadSize, Decode, 8, nullptr, ReadOrientation};

}  // namespace translation
