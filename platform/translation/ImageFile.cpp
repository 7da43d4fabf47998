// The translation layer's front: reads a file, picks its translator by signature, checks the
// declared size against the limits and only then allocates the bitmap and decodes.
#include <ImageFile.h>

#include "image_front.h"
#include "translator.h"

#include <ExifOrientation.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

using translation::AcceptDeclaredSize;
using translation::ByteStream;
using translation::File;
using translation::FindTranslator;
using translation::ImageSize;
using translation::ReadDeclaredSize;
using translation::ReadHeaderFromFile;
using translation::Refuse;
using translation::SizeText;
using translation::Span;
using translation::Translator;
using translation::Verdict;

namespace {

// Atomic because any thread may set it while others build default limits. An ImageLimits copies
// the value when it is constructed, so a later change does not affect limits already made.
std::atomic<uint64_t> gPixelBudget{kDefaultPixelBudget};

// A bitmap's block has a 32-bit length.
constexpr uint64_t kLargestBlock = std::numeric_limits<int32>::max();

}  // namespace

namespace translation {

std::string SizeText(ImageSize size)
{
	return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Sets status and reason together, which keeps the reason empty exactly when the status is kOk. It
// therefore also serves to record success, wiping whatever an earlier attempt left behind.
void Refuse(ImageHeader& header, ImageStatus status, const std::string& detail)
{
	header.status = status;
	switch (status) {
		case ImageStatus::kOk:
			header.reason.clear();
			break;
		case ImageStatus::kUnreadable:
			header.reason = "cannot read: " + detail;
			break;
		case ImageStatus::kUnsupported:
			header.reason = "not a supported format (" + detail + ")";
			break;
		case ImageStatus::kTooLarge:
			header.reason = "too large (" + detail + ")";
			break;
		case ImageStatus::kTruncated:
			header.reason = "truncated";
			break;
		case ImageStatus::kCorrupt:
			header.reason =
				"corrupt: " + (detail.empty() ? std::string("undecodable data") : detail);
			break;
		case ImageStatus::kNoMemory:
			header.reason = "out of memory (" + detail + ")";
			break;
	}
}

bool WithinLimits(ImageSize size, const ImageLimits& limits, bool whole)
{
	// Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and pass. With `whole`
	// set, the pixels must also fit one 4-byte-per-pixel block, at most 536,870,911 of them, so
	// 32768 x 16384 is refused for being one pixel over, whatever the budget.
	const uint64_t pixels = uint64_t{size.width} * size.height;
	return size.width <= kLargestSide && size.height <= kLargestSide && pixels <= limits.maxPixels
		   && (!whole || pixels <= kLargestBlock / 4);
}

bool ReadDeclaredSize(Span bytes, const ImageLimits& limits, ImageHeader& header,
	const Translator*& translator, bool whole)
{
	// Also an output: ReadHeaderFromFile takes a null translator to mean that reading further is
	// pointless.
	translator = FindTranslator(bytes);
	if (translator == nullptr) {
		Refuse(header, ImageStatus::kUnsupported, translation::DescribeContent(bytes));
		return false;
	}
	header.format = translator->format;
	ImageSize size;
	const Verdict verdict = translator->readSize(bytes, size);
	// Orientation is asked for only once the size has been read and if the format offers it;
	// otherwise the pixels count as upright, 1.
	const uint8_t orientation =
		verdict.Ok() && translator->readOrientation ? translator->readOrientation(bytes) : 1;
	return AcceptDeclaredSize(verdict, size, orientation, limits, header, whole);
}

bool AcceptDeclaredSize(const Verdict& verdict, ImageSize size, uint8_t orientation,
	const ImageLimits& limits, ImageHeader& header, bool whole)
{
	// Zero sides are refused here, so later code can compute width - 1 without wrapping around.
	if (verdict.Ok() && (size.width == 0 || size.height == 0)) {
		Refuse(header, ImageStatus::kCorrupt, "no pixels (" + SizeText(size) + ")");
		return false;
	}
	if (!verdict.Ok()) {
		Refuse(header, verdict.status, verdict.detail);
		return false;
	}
	// Stored before the limits are checked, so that a kTooLarge refusal still carries the declared
	// size.
	header.width = size.width;
	header.height = size.height;
	if (!WithinLimits(size, limits, whole)) {
		Refuse(header, ImageStatus::kTooLarge, SizeText(size));
		return false;
	}
	header.orientation = orientation;
	Refuse(header, ImageStatus::kOk, {});
	return true;
}

// Tries the first kHeaderBytes, and if the header is not complete there, takes one of three
// routes: reading the size at its place in a seekable file, letting the translator read on through
// the header part, or reading the input up to mostBytes. On success `bytes` holds what was
// gathered, and DecodeImageFile goes on reading from there.
bool ReadHeaderFromFile(File& file, const ImageLimits& limits, ImageHeader& header,
	const Translator*& translator, std::vector<unsigned char>& bytes, bool whole,
	uint64_t mostBytes)
{
	std::string error;
	bytes.clear();
	if (!file.Check(header.fileBytes, error)
		|| !file.ReadUpTo(bytes, kHeaderBytes, header.fileBytes, error)) {
		Refuse(header, ImageStatus::kUnreadable, error);
		return false;
	}
	// A short first read is taken to be the entire input, so a failure to parse it is final. An
	// input of exactly kHeaderBytes does not count as short and goes on to the routes below.
	const bool all = bytes.size() < kHeaderBytes;
	if (ReadDeclaredSize({bytes.data(), bytes.size()}, limits, header, translator, whole) || all
		|| header.status == ImageStatus::kTooLarge || translator == nullptr)
		return header.status == ImageStatus::kOk;
	// A regular file is read where its header lies, if its format can; its first bytes stay
	// the only ones read, and the file is still positioned right after them.
	if (translator->readSizeAt != nullptr) {
		const ByteStream stream(file.Descriptor(), bytes, header.fileBytes);
		if (stream.Seekable()) {
			ImageSize size;
			uint8_t orientation = 1;
			const Verdict verdict = translator->readSizeAt(stream, size, orientation);
			return AcceptDeclaredSize(verdict, size, orientation, limits, header, whole);
		}
	}
	if (translator->readHeaderPart != nullptr) {
		// Read on only as far as the header, holding what the decoder needs of what comes
		// before it: the file is positioned where the part read ends.
		ByteStream stream(file.Descriptor(), std::move(bytes), header.fileBytes);
		// The stream has taken over the bytes read so far, so `bytes` has to be filled again by
		// this call before the final parse uses it.
		const Verdict verdict = translator->readHeaderPart(stream, bytes);
		if (!verdict.Ok()) {
			Refuse(header, verdict.status, verdict.detail);
			return false;
		}
	} else {
		// One byte more than allowed is requested, so that an input going past the limit can be
		// told from one that ends exactly on it. kWholeFile is passed on without the + 1.
		const uint64_t most = mostBytes == kWholeFile ? kWholeFile : mostBytes + 1;
		if (!file.ReadUpTo(bytes, most, header.fileBytes, error)) {
			Refuse(header, ImageStatus::kUnreadable, error);
			return false;
		}
		if (bytes.size() > mostBytes) {
			// The shift turns bytes into MiB: a mostBytes of 67,108,864 is reported as 64.
			Refuse(header, ImageStatus::kTooLarge,
				std::string("the ") + translator->format + " header lies past the first "
					+ std::to_string(mostBytes >> 20) + " MiB of the input, over the memory limit");
			return false;
		}
	}
	// Parses again from the start with the longer data, replacing the status and reason that the
	// first, incomplete attempt left in the header.
	return ReadDeclaredSize({bytes.data(), bytes.size()}, limits, header, translator, whole);
}

}  // namespace translation

void SetPixelBudget(uint64_t pixels)
{
	gPixelBudget = pixels == 0 ? kDefaultPixelBudget : pixels;
}

uint64_t PixelBudget()
{
	return gPixelBudget;
}

uint64_t ImageHeader::DecodeBytes() const
{
	const Translator* translator =
		format == nullptr ? nullptr : translation::TranslatorNamed(format);
	if (translator == nullptr || width == 0 || height == 0)
		return 0;
	// Besides what grows with the image, each decoder keeps a few rows, tables and a zlib window.
	constexpr uint64_t kFixedScratch = 4u << 20;
	// For example, a 500,000-byte file of 1000 x 1000 pixels whose translator needs 4 scratch
	// bytes a pixel gives 500,000 + 8,000,000 + 4,194,304 = 12,694,304.
	return fileBytes + uint64_t{width} * height * (4 + translator->scratchBytesPerPixel)
		   + kFixedScratch;
}

ImageHeader ReadImageHeader(const char* path, const ImageLimits& limits)
{
	ImageHeader header;
	if (path == nullptr) {
		Refuse(header, ImageStatus::kUnreadable, "no file named");
		return header;
	}
	File file(path);
	const Translator* translator = nullptr;
	std::vector<unsigned char> bytes;
	ReadHeaderFromFile(file, limits, header, translator, bytes, true);
	return header;
}

DecodedImage DecodeImageBytes(const unsigned char* bytes, size_t size, const ImageLimits& limits)
{
	DecodedImage result;
	result.header.fileBytes = size;
	// A null pointer becomes an empty span whatever `size` says, so nothing is read through it.
	const Span span{bytes, bytes == nullptr ? 0 : size};
	const Translator* translator = nullptr;
	if (!ReadDeclaredSize(span, limits, result.header, translator, true))
		return result;

	const ImageSize imageSize{result.header.width, result.header.height};
	// BRect edges are inclusive, hence the - 1: a width of 640 gives a right edge of 639, which
	// BBitmap counts as 639 - 0 + 1 = 640 columns.
	const BRect bounds(0.0f, 0.0f, static_cast<float>(imageSize.width - 1),
		static_cast<float>(imageSize.height - 1));
	std::unique_ptr<BBitmap> bitmap(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	// The decoder gets a bare pointer and the image size, not the block's length, so the block
	// must match width x height x 4 exactly before decoding starts.
	if (!bitmap || !bitmap->IsValid()
		|| static_cast<uint64_t>(bitmap->BitsLength())
			   != uint64_t{imageSize.width} * imageSize.height * 4) {
		Refuse(result.header, ImageStatus::kNoMemory, SizeText(imageSize));
		return result;
	}
	const Verdict verdict = translator->decode(
		span, imageSize, static_cast<unsigned char*>(bitmap->Bits()), limits, result.metadata);
	if (!verdict.Ok()) {
		Refuse(result.header, verdict.status, verdict.detail);
		// The decoder may have filled in some metadata before it failed; a refused image carries
		// none.
		result.metadata = {};
		return result;
	}
	// A format with its own orientation (AVIF's rotation, JPEG XL's header) has set it already.
	if (!result.metadata.exif.empty() && result.metadata.orientation == 1)
		result.metadata.orientation =
			ReadExifOrientation(result.metadata.exif.data(), result.metadata.exif.size());
	// Handed over only after the decode succeeded, so every earlier return leaves the bitmap null,
	// and its destructor frees the block.
	result.bitmap = std::move(bitmap);
	return result;
}

DecodedImage DecodeImageFile(const char* path, const ImageLimits& limits)
{
	DecodedImage result;
	if (path == nullptr) {
		Refuse(result.header, ImageStatus::kUnreadable, "no file named");
		return result;
	}
	// The declared size first: a file too large is refused without reading the rest of it.
	File file(path);
	const Translator* translator = nullptr;
	std::vector<unsigned char> bytes;
	if (!ReadHeaderFromFile(file, limits, result.header, translator, bytes, true))
		return result;
	// Kept aside because the assignment of `result` below replaces the whole header, including
	// this length.
	const uint64_t fileBytes = result.header.fileBytes;
	std::string error;
	// Continues from where the header step left the file, adding to the bytes it gathered, so the
	// start is not read twice.
	if (!file.ReadUpTo(bytes, translation::kWholeFile, fileBytes, error)) {
		Refuse(result.header, ImageStatus::kUnreadable, error);
		return result;
	}
	result = DecodeImageBytes(bytes.data(), bytes.size(), limits);
	// DecodeImageBytes reported only the length of the buffer it was given, which may differ from
	// the length found when the file was checked; the larger of the two is kept.
	result.header.fileBytes = std::max<uint64_t>(fileBytes, bytes.size());
	return result;
}
