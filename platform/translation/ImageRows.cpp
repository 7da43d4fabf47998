// The reader of rows: a row decoder on the file's stream where the format has one and the file
// allows it, else the whole-image decode into a bitmap whose rows are then copied out.
#include <ImageRows.h>

#include "image_front.h"
#include "translator.h"

#include <ExifOrientation.h>

#include <cstring>

using translation::ByteStream;
using translation::File;
using translation::ImageSize;
using translation::Refuse;
using translation::RowDecoder;
using translation::SizeText;
using translation::Translator;
using translation::Verdict;

// Holds what the reader owns from opening to the last row. Members are destroyed in reverse order,
// so the decoder goes before the stream it was opened on, and the stream before the file whose
// descriptor it was given.
struct ImageRows::Parts {
	explicit Parts(const char* path) : file(path) {}
	explicit Parts(int descriptor) : file(descriptor) {}

	File file;
	std::unique_ptr<ByteStream> stream;
	std::unique_ptr<RowDecoder> decoder;  // set when rows are decoded as they are read
	DecodedImage whole;                   // otherwise, once the first rows are read
	std::vector<unsigned char> start;     // what was read of the file for its header
	const Translator* translator = nullptr;
	RowLimits limits;
	bool started = false;
	// Copied from the decoder in Start, or found by AllOpaque after a whole decode in Read; false
	// until then.
	bool opaque = false;
};

namespace {

// Rounds up, so that a need just over a limit does not print as equal to it: 2^30 bytes give 1024,
// 2^30 + 1 give 1025.
uint64_t Mebibytes(uint64_t bytes)
{
	return (bytes + (uint64_t{1} << 20) - 1) >> 20;
}

std::string OverMemory(ImageSize size, uint64_t needed, uint64_t limit, const char* what)
{
	return SizeText(size) + ": " + what + " needs " + std::to_string(Mebibytes(needed))
		   + " MiB held at once, over the memory limit of " + std::to_string(Mebibytes(limit))
		   + " MiB";
}

// ANDs the alpha bytes, the fourth of each pixel, into one: a bit cleared by one pixel stays
// cleared, so 255 comes out only when no pixel has less.
bool AllOpaque(const BBitmap& bitmap)
{
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	const auto length = static_cast<size_t>(bitmap.BitsLength());
	unsigned char all = 255;
	for (size_t at = 3; at < length; at += 4)
		all &= bits[at];
	return all == 255;
}

// The rest of the file into `bytes` and the whole decode, within the limits.
bool DecodeWhole(File& file, std::vector<unsigned char>& bytes, const RowLimits& limits,
	ImageHeader& header, DecodedImage& whole)
{
	const ImageSize size{header.width, header.height};
	// The file's length is part of this sum, so taking it off leaves what the pixels need. Start
	// has already held the sum to the limit, which keeps the subtractions from the limit below
	// from wrapping.
	const uint64_t needed = header.DecodeBytes();
	// A pipe's length is not known before it ends: it is read no further than the limit allows.
	const uint64_t pixelBytes = needed - header.fileBytes;
	std::string error;
	// Asks for one byte more than may be held, so that a file too long shows itself: with a limit
	// of 1000 and 600 for the pixels, 400 bytes pass and a 401st is refused.
	if (!file.ReadUpTo(bytes, limits.maxHeldBytes - pixelBytes + 1, header.fileBytes, error)) {
		Refuse(header, ImageStatus::kUnreadable, error);
		return false;
	}
	if (bytes.size() > limits.maxHeldBytes - pixelBytes) {
		// The true length is still unknown here, so the message names the least that is too much,
		// one byte over the limit.
		Refuse(header, ImageStatus::kTooLarge,
			OverMemory(
				size, limits.maxHeldBytes + 1, limits.maxHeldBytes, "decoding this file whole"));
		return false;
	}
	// Taken before the bytes are freed, because the decode's header replaces the caller's below
	// and HeldBytes is worked out from it.
	const uint64_t fileBytes = std::max<uint64_t>(header.fileBytes, bytes.size());
	whole = DecodeImageBytes(bytes.data(), bytes.size(), ImageLimits{limits.maxPixels});
	// Swapping with an empty vector gives the memory back at once; clear() would keep the
	// capacity.
	std::vector<unsigned char>().swap(bytes);
	whole.header.fileBytes = fileBytes;
	// Copied on failure too, since it then carries the decoder's reason.
	header = whole.header;
	return whole.bitmap != nullptr;
}

}  // namespace

ImageRows::ImageRows(std::unique_ptr<Parts> parts) : fParts(std::move(parts)) {}

// Defined here, where Parts is complete, as the unique_ptr to it requires.
ImageRows::~ImageRows() = default;

std::unique_ptr<ImageRows> ImageRows::Open(
	const char* path, const RowLimits& limits, ImageHeader& header)
{
	std::unique_ptr<ImageRows> rows = OpenHeader(path, limits, header);
	if (rows && !rows->Start()) {
		// The caller's header still holds what OpenHeader found; the reason Start failed is only
		// in the reader's own copy, which goes with the reader.
		header = rows->Header();
		return nullptr;
	}
	return rows;
}

std::unique_ptr<ImageRows> ImageRows::OpenHeader(
	const char* path, const RowLimits& limits, ImageHeader& header)
{
	header = ImageHeader();
	if (path == nullptr) {
		Refuse(header, ImageStatus::kUnreadable, "no file named");
		return nullptr;
	}
	return ReadHeader(std::make_unique<Parts>(path), limits, header);
}

std::unique_ptr<ImageRows> ImageRows::OpenHeader(
	int descriptor, const RowLimits& limits, ImageHeader& header)
{
	header = ImageHeader();
	return ReadHeader(std::make_unique<Parts>(descriptor), limits, header);
}

std::unique_ptr<ImageRows> ImageRows::ReadHeader(
	std::unique_ptr<Parts> parts, const RowLimits& limits, ImageHeader& header)
{
	// What is read for the header is held like the bytes of a file decoded whole.
	if (!translation::ReadHeaderFromFile(parts->file, ImageLimits{limits.maxPixels}, header,
			parts->translator, parts->start, false, limits.maxHeldBytes))
		return nullptr;
	parts->limits = limits;
	// The constructor is private, out of make_unique's reach.
	auto rows = std::unique_ptr<ImageRows>(new ImageRows(std::move(parts)));
	rows->fHeader = header;
	return rows;
}

bool ImageRows::Start()
{
	Parts& parts = *fParts;
	// A second call does no work and answers by the status, so Read and TakeWhole can call this
	// freely and an earlier failure keeps stopping them.
	if (fHeader.status != ImageStatus::kOk || parts.started)
		return fHeader.status == ImageStatus::kOk;
	parts.started = true;
	const ImageSize size{fHeader.width, fHeader.height};
	const ImageLimits sizeLimits{parts.limits.maxPixels};
	const uint64_t maxHeld = parts.limits.maxHeldBytes;
	if (parts.translator->openRows != nullptr) {
		// The stream is given the bytes already read for the header, because a pipe cannot be read
		// again from its beginning.
		parts.stream =
			std::make_unique<ByteStream>(parts.file.Descriptor(), parts.start, fHeader.fileBytes);
		Verdict verdict;
		parts.decoder = parts.translator->openRows(*parts.stream, size, sizeLimits, verdict);
		if (!verdict.Ok()) {
			Refuse(fHeader, verdict.status, verdict.detail);
			return false;
		}
		if (parts.decoder && parts.decoder->HeldBytes() > maxHeld) {
			Refuse(fHeader, ImageStatus::kTooLarge,
				OverMemory(size, parts.decoder->HeldBytes(), maxHeld, parts.decoder->HeldWhat()));
			return false;
		}
		// No decoder with a good verdict means this file has to be decoded whole. The bytes in
		// `start` stay, as DecodeWhole reads the rest of the file in after them.
		if (!parts.decoder)
			parts.stream.reset();
	}
	if (parts.decoder) {
		std::vector<unsigned char>().swap(parts.start);
		parts.opaque = parts.decoder->Opaque();
		ImageMetadata& metadata = parts.decoder->metadata;
		if (!metadata.exif.empty())
			metadata.orientation = ReadExifOrientation(metadata.exif.data(), metadata.exif.size());
		return true;
	}
	// Only the start of the file has been read, whatever the decoder looked at; the rest is
	// read and decoded with the first rows.
	if (!translation::WithinLimits(size, sizeLimits, true)) {
		Refuse(fHeader, ImageStatus::kTooLarge, SizeText(size));
		return false;
	}
	// Refuses early, before the rest is read; DecodeWhole checks again against the length actually
	// read.
	const uint64_t needed = fHeader.DecodeBytes();
	if (needed > maxHeld) {
		Refuse(fHeader, ImageStatus::kTooLarge,
			OverMemory(size, needed, maxHeld, "decoding this file whole"));
		return false;
	}
	return true;
}

// Also false before Start has run, when the choice is not yet made.
bool ImageRows::Streamed() const
{
	return fParts->decoder != nullptr;
}

uint64_t ImageRows::HeldBytes() const
{
	return fParts->decoder ? fParts->decoder->HeldBytes() : fHeader.DecodeBytes();
}

bool ImageRows::Opaque() const
{
	return fParts->opaque;
}

const ImageMetadata& ImageRows::Metadata() const
{
	return fParts->decoder ? fParts->decoder->metadata : fParts->whole.metadata;
}

bool ImageRows::Read(unsigned char* first, size_t stride, uint32_t count)
{
	if (!Start())
		return false;
	// fNextRow does not pass the height, so the subtraction cannot wrap, while adding `count` to
	// it could. With 100 rows and 90 read, 10 pass and 11 are refused.
	if (count > fHeader.height - fNextRow) {
		Refuse(fHeader, ImageStatus::kCorrupt, "rows asked for past the image's last");
		return false;
	}
	if (!fParts->decoder && !fParts->whole.bitmap) {
		if (!DecodeWhole(fParts->file, fParts->start, fParts->limits, fHeader, fParts->whole))
			return false;
		fParts->opaque = AllOpaque(*fParts->whole.bitmap);
	}
	if (fParts->decoder) {
		const Verdict verdict = fParts->decoder->ReadRows(first, stride, count);
		if (!verdict.Ok()) {
			Refuse(fHeader, verdict.status, verdict.detail);
			return false;
		}
	} else {
		// The bitmap's rows are packed, the caller's may be wider: for 3 pixels and a stride of
		// 16, 12 bytes are written and the last 4 left alone.
		const size_t rowBytes = size_t{fHeader.width} * 4;
		const auto* bits = static_cast<const unsigned char*>(fParts->whole.bitmap->Bits());
		for (uint32_t y = 0; y < count; y++)
			std::memcpy(first + y * stride, bits + (size_t{fNextRow} + y) * rowBytes, rowBytes);
	}
	fNextRow += count;
	return true;
}

bool ImageRows::Finish()
{
	if (fHeader.status != ImageStatus::kOk)
		return false;
	if (fNextRow != fHeader.height) {
		Refuse(fHeader, ImageStatus::kCorrupt, "finished before the last row");
		return false;
	}
	if (fParts->decoder) {
		const Verdict verdict = fParts->decoder->Finish();
		if (!verdict.Ok()) {
			Refuse(fHeader, verdict.status, verdict.detail);
			return false;
		}
		// An EXIF block may come after the pixels (a PNG's eXIf).
		ImageMetadata& metadata = fParts->decoder->metadata;
		if (!metadata.exif.empty())
			metadata.orientation = ReadExifOrientation(metadata.exif.data(), metadata.exif.size());
	}
	// Only the pixels are freed; the metadata beside them can still be asked for.
	fParts->whole.bitmap.reset();
	return true;
}

DecodedImage ImageRows::TakeWhole()
{
	DecodedImage result;
	// The result of a failure has no bitmap, only the header with the reason.
	const auto failed = [&] {
		result.header = fHeader;
		return std::move(result);
	};
	if (!Start())
		return failed();
	if (fNextRow != 0) {
		Refuse(fHeader, ImageStatus::kCorrupt, "rows were read before the whole image");
		return failed();
	}
	const ImageSize size{fHeader.width, fHeader.height};
	if (!fParts->decoder) {
		if (!DecodeWhole(fParts->file, fParts->start, fParts->limits, fHeader, fParts->whole))
			return failed();
		result = std::move(fParts->whole);
		fParts->whole = DecodedImage();
		// Counts the rows as given, so that a later Read asking for rows is refused.
		fNextRow = fHeader.height;
		return result;
	}
	// Start checks this only for files without a row decoder; a streamed file may be far larger
	// than one bitmap can be.
	if (!translation::WithinLimits(size, ImageLimits{fParts->limits.maxPixels}, true)) {
		Refuse(fHeader, ImageStatus::kTooLarge, SizeText(size));
		return failed();
	}
	// Bounds include their last pixel: 640 pixels across run from 0 to 639.
	const BRect bounds(
		0.0f, 0.0f, static_cast<float>(size.width - 1), static_cast<float>(size.height - 1));
	std::unique_ptr<BBitmap> bitmap(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	const size_t rowBytes = size_t{size.width} * 4;
	// Read below writes packed rows over the whole block, so its length must be exactly that.
	if (!bitmap || !bitmap->IsValid()
		|| static_cast<uint64_t>(bitmap->BitsLength()) != uint64_t{rowBytes} * size.height) {
		Refuse(fHeader, ImageStatus::kNoMemory, SizeText(size));
		return failed();
	}
	if (!Read(static_cast<unsigned char*>(bitmap->Bits()), rowBytes, size.height) || !Finish())
		return failed();
	result.header = fHeader;
	result.bitmap = std::move(bitmap);
	// Taken only after Finish, which may still have added an EXIF block and its orientation.
	result.metadata = std::move(fParts->decoder->metadata);
	return result;
}
