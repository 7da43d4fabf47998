// TIFF on libtiff: the first directory, strips or tiles, through libtiff's RGBA reader.
// Unassociated alpha stays straight; associated alpha is divided out. Every error libtiff
// reports is a failure, its first message the reason; its warnings are dropped. A file that
// can be read where its parts lie (not a pipe) is also decoded a strip, or a row of tiles, at
// a time, by the same reader told which rows to give.
#include "tiff_memory_words.h"
#include "translator.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace translation {
namespace {

// The file that libtiff reads through the procedures below: a block in memory, or a stream
// read where libtiff asks.
struct Source {
	explicit Source(Span file) : bytes(file), length(file.size) {}
	explicit Source(const ByteStream& file) : stream(&file), length(file.Length()) {}

	Span bytes{nullptr, 0};
	const ByteStream* stream = nullptr;
	uint64_t length;
	uint64_t at = 0;
	std::string error;  // libtiff's first error message
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t length)
{
	auto* source = static_cast<Source*>(handle);
	if (length < 0 || source->at >= source->length)
		return 0;
	const size_t count =
		std::min<uint64_t>(static_cast<uint64_t>(length), source->length - source->at);
	if (source->stream != nullptr) {
		const int64_t got =
			source->stream->ReadAt(source->at, static_cast<unsigned char*>(out), count);
		if (got < 0)
			return -1;
		source->at += static_cast<uint64_t>(got);
		return static_cast<tmsize_t>(got);
	}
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
		base = source->length;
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
	return static_cast<Source*>(handle)->length;
}

// Only a block in memory is mapped; a stream is read.
int MapProc(thandle_t handle, void** base, toff_t* size)
{
	auto* source = static_cast<Source*>(handle);
	if (source->stream != nullptr)
		return 0;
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

// Why libtiff could not open the file or read it: memory that could not be had, a file cut
// before the directory that its header points to (truncated), or anything else (corrupt).
Verdict Failure(const Source& source)
{
	if (TiffOutOfMemory(source.error))
		return {ImageStatus::kNoMemory, source.error};
	unsigned char head[16] = {};
	Span bytes = source.bytes;
	if (source.stream != nullptr) {
		const int64_t got = source.stream->ReadAt(0, head, sizeof head);
		bytes = {head, got > 0 ? static_cast<size_t>(got) : 0};
	}
	const uint64_t fileSize = source.length;
	if (bytes.size >= 8) {
		const bool little = bytes.data[0] == 'I';
		const bool big = bytes.data[2] == 43 || bytes.data[3] == 43;
		uint64_t directory = 0;
		const size_t first = big ? 8 : 4, length = big ? 8 : 4;
		for (size_t i = 0; i < length && first + length <= bytes.size; i++) {
			const size_t at = first + (little ? length - 1 - i : i);
			directory = directory << 8 | bytes.data[at];
		}
		if (first + length > bytes.size || directory >= fileSize - 2)
			return Truncated();
	}
	return Corrupt(source.error.empty() ? "unreadable directory" : source.error);
}

bool Matches(Span bytes)
{
	return StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4)
		   || StartsWith(bytes, "II+\0", 4) || StartsWith(bytes, "MM\0+", 4);
}

uint8_t OrientationOf(uint16_t orientation)
{
	return orientation >= 1 && orientation <= 8 ? static_cast<uint8_t>(orientation) : 1;
}

// The first directory's size, and its orientation tag when asked for.
Verdict ReadFirstDirectory(Source& source, ImageSize& size, uint8_t* orientation)
{
	Tiff tiff = Open(source, kDefaultPixelBudget);
	uint32_t width = 0, height = 0;
	if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
		|| !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
		return Failure(source);
	size = {width, height};
	uint16_t tag = 1;
	if (orientation != nullptr)
		*orientation =
			TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &tag) ? OrientationOf(tag) : 1;
	return {};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	Source source(bytes);
	return ReadFirstDirectory(source, size, nullptr);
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

// libtiff's raster words (red in the low byte) into blue, green, red, alpha, in place: each
// word is read whole before its four bytes are written.
void RasterToBgra(uint32_t* raster, size_t count, Alpha alpha)
{
	auto* pixels = reinterpret_cast<unsigned char*>(raster);
	for (size_t at = 0; at < count; at++) {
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
}

// libtiff opened on the file, its first directory checked against the declared size, and its
// RGBA reader started: what the whole decode and the decoder of rows share.
class TiffReader {
  public:
	template <typename File>
	explicit TiffReader(const File& file) : fSource(file)
	{
	}

	~TiffReader()
	{
		if (fBegun)
			TIFFRGBAImageEnd(&fImage);
	}

	TiffReader(const TiffReader&) = delete;
	TiffReader& operator=(const TiffReader&) = delete;

	Verdict Begin(ImageSize size, const ImageLimits& limits)
	{
		fTiff = Open(fSource, limits.maxPixels);
		uint32_t width = 0, height = 0;
		if (!fTiff || !TIFFGetField(fTiff.get(), TIFFTAG_IMAGEWIDTH, &width)
			|| !TIFFGetField(fTiff.get(), TIFFTAG_IMAGELENGTH, &height))
			return Failure(fSource);
		if (width != size.width || height != size.height)
			return Corrupt("the header changed");
		if (DataPastTheEnd(fTiff.get(), fSource.length))
			return Truncated();
		char message[1024] = "";
		if (!TIFFRGBAImageOK(fTiff.get(), message))
			return Unsupported(std::string("TIFF: ") + message);
		fAlpha = TakeAlphaAsItIs(fTiff.get());
		if (!TIFFRGBAImageBegin(&fImage, fTiff.get(), 1, message))
			return Unsupported(std::string("TIFF: ") + message);
		fBegun = true;
		// The rows as stored, mirrored or not: the caller turns them upright from the
		// orientation.
		fImage.req_orientation = fImage.orientation;
		return {};
	}

	// `count` rows from `top` on into `raster`, as blue, green, red, alpha.
	Verdict Get(uint32_t* raster, uint32_t top, uint32_t count)
	{
		fImage.row_offset = static_cast<int>(top);
		fImage.col_offset = 0;
		const int got = TIFFRGBAImageGet(&fImage, raster, fImage.width, count);
		if (!got || !fSource.error.empty())
			return fSource.error.empty() ? Corrupt("unreadable pixels") : Failure(fSource);
		RasterToBgra(raster, size_t{fImage.width} * count, fAlpha);
		return {};
	}

	void ReadMetadataInto(ImageMetadata& metadata)
	{
		ReadMetadata(fTiff.get(), metadata);
		metadata.orientation = OrientationOf(fImage.orientation);
	}

	TIFF* Handle() const { return fTiff.get(); }
	// Whether libtiff's reader makes every alpha 255 (no alpha sample it knows as one).
	bool Opaque() const { return fImage.alpha == 0; }

  private:
	Source fSource;
	Tiff fTiff;
	TIFFRGBAImage fImage{};
	bool fBegun = false;
	Alpha fAlpha = Alpha::kNone;
};

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
	ImageMetadata& metadata)
{
	TiffReader reader(bytes);
	Verdict verdict = reader.Begin(size, limits);
	// libtiff's raster is one 32-bit word a pixel: the bitmap's own block.
	if (verdict.Ok())
		verdict = reader.Get(reinterpret_cast<uint32_t*>(pixels), 0, size.height);
	if (verdict.Ok())
		reader.ReadMetadataInto(metadata);
	return verdict;
}

// Rows in bands of one strip, or one row of tiles, each band decoded once by libtiff's RGBA
// reader into a raster of its own: the memory held is that band and libtiff's buffer for one
// strip or tile.
class TiffRows final : public RowDecoder {
  public:
	explicit TiffRows(const ByteStream& bytes) : fReader(bytes) {}

	Verdict Start(ImageSize size, const ImageLimits& limits)
	{
		if (Verdict verdict = fReader.Begin(size, limits); !verdict.Ok())
			return verdict;
		TIFF* tiff = fReader.Handle();
		fWidth = size.width;
		fHeight = size.height;
		uint32_t unit = 0;
		uint64_t libraryBuffer = 0;
		uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
		TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
		TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
		if (TIFFIsTiled(tiff)) {
			TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
			libraryBuffer = TIFFTileSize64(tiff);
		} else {
			TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
			libraryBuffer = TIFFStripSize64(tiff);
		}
		// Separate planes are read one buffer a plane.
		if (planar == PLANARCONFIG_SEPARATE)
			libraryBuffer *= samples;
		// libtiff reads uncompressed tiles of separate planes only from a mapped file: those
		// files are decoded whole.
		uint16_t compression = COMPRESSION_NONE;
		TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
		fWholeOnly =
			TIFFIsTiled(tiff) && planar == PLANARCONFIG_SEPARATE && compression == COMPRESSION_NONE;
		fBandRows = std::clamp<uint32_t>(unit, 1, fHeight);
		fHeldBytes = uint64_t{fBandRows} * fWidth * 4 + libraryBuffer;
		fOpaque = fReader.Opaque();
		fReader.ReadMetadataInto(metadata);
		return {};
	}

	Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) override
	{
		if (fFailed)
			return Corrupt("read after a failure");
		const size_t rowBytes = size_t{fWidth} * 4;
		for (uint32_t y = 0; y < count; y++, fNextRow++) {
			if (fNextRow >= fBandTop + fBandCount) {
				if (Verdict verdict = NextBand(); !verdict.Ok()) {
					fFailed = true;
					return verdict;
				}
			}
			const auto* band = reinterpret_cast<const unsigned char*>(fBand.get());
			std::memcpy(first + y * stride, band + (fNextRow - fBandTop) * rowBytes, rowBytes);
		}
		return {};
	}

	bool Opaque() const override { return fOpaque; }

	uint64_t HeldBytes() const override { return fHeldBytes; }
	bool WholeOnly() const { return fWholeOnly; }
	const char* HeldWhat() const override { return "a strip or a row of tiles of this file"; }

  private:
	// The band that starts at the next row, its raster allocated the first time: the layer
	// has checked what it holds against its limit by then.
	Verdict NextBand()
	{
		if (!fBand) {
			fBand.reset(new (std::nothrow) uint32_t[size_t{fBandRows} * fWidth]);
			if (!fBand)
				return {ImageStatus::kNoMemory,
					std::to_string(fWidth) + " x " + std::to_string(fBandRows)};
		}
		fBandTop = fNextRow;
		fBandCount = std::min(fBandRows, fHeight - fBandTop);
		return fReader.Get(fBand.get(), fBandTop, fBandCount);
	}

	TiffReader fReader;
	uint32_t fWidth = 0, fHeight = 0;
	uint32_t fBandRows = 1;
	uint64_t fHeldBytes = 0;
	std::unique_ptr<uint32_t[]> fBand;
	uint32_t fBandTop = 0, fBandCount = 0;
	uint32_t fNextRow = 0;
	bool fOpaque = false;
	bool fFailed = false;
	bool fWholeOnly = false;
};

// A file that can only be read in order (a pipe) is decoded whole: a TIFF's directory may come
// after its pixels, and its strips in any order.
std::unique_ptr<RowDecoder> OpenRows(
	ByteStream& bytes, ImageSize size, const ImageLimits& limits, Verdict& verdict)
{
	if (!bytes.Seekable()) {
		verdict = bytes.Rewind() ? Verdict{} : Corrupt("cannot read the file again");
		return nullptr;
	}
	auto rows = std::make_unique<TiffRows>(bytes);
	verdict = rows->Start(size, limits);
	if (!verdict.Ok())
		return nullptr;
	if (rows->WholeOnly()) {
		verdict = bytes.Rewind() ? Verdict{} : Corrupt("cannot read the file again");
		return nullptr;
	}
	return rows;
}

// The size and orientation of a file whose first directory lies past the bytes read for its
// header: libtiff reads the directory where it is.
Verdict ReadSizeAt(const ByteStream& file, ImageSize& size, uint8_t& orientation)
{
	Source source(file);
	return ReadFirstDirectory(source, size, &orientation);
}

// The first directory's own orientation tag.
uint8_t ReadOrientation(Span bytes)
{
	Source source(bytes);
	ImageSize size;
	uint8_t orientation = 1;
	return ReadFirstDirectory(source, size, &orientation).Ok() ? orientation : 1;
}

}  // namespace

// libtiff holds one strip or tile at a time: at most the whole image in 16-bit RGBA samples.
const Translator kTiffTranslator = {
	"TIFF", Matches, ReadSize, Decode, 8, OpenRows, ReadOrientation, ReadSizeAt};

}  // namespace translation
