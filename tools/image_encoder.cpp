// A bitmap's rows through the row encoders, into a block of bytes.
#include "image_encoder.h"

#include "output_limits.h"
#include "row_encoder.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace {

struct Layout {
	const unsigned char* bits;
	size_t width, height, rowBytes;
};

bool LayoutOf(const BBitmap& bitmap, ImageFormat format, Layout& layout, std::string& error)
{
	const color_space space = bitmap.ColorSpace();
	// A positive row length is required before it divides the block's length below.
	if (bitmap.Bits() == nullptr || bitmap.BytesPerRow() <= 0
		|| (space != B_RGB32 && space != B_RGBA32)) {
		error = "no 32-bit pixels to write";
		return false;
	}
	// The block, not the bounds, says how much there is to read.
	const PixelSize size{bitmap.BytesPerRow() / 4, bitmap.BitsLength() / bitmap.BytesPerRow()};
	// An empty reason means the size fits the format, so success also leaves error empty.
	error = WhyNotWritable(size, format);
	if (!error.empty())
		return false;
	layout = {static_cast<const unsigned char*>(bitmap.Bits()), static_cast<size_t>(size.width),
		static_cast<size_t>(size.height), static_cast<size_t>(bitmap.BytesPerRow())};
	return true;
}

}  // namespace

std::optional<ImageFormat> FormatForExtension(std::string_view extension)
{
	// The dot is part of the comparison: "PNG" alone matches nothing, so callers holding a bare
	// name put a dot before it.
	std::string lower(extension);
	std::transform(lower.begin(), lower.end(), lower.begin(),
		[](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	if (lower == ".png")
		return ImageFormat::Png;
	if (lower == ".jpg" || lower == ".jpeg")
		return ImageFormat::Jpeg;
	if (lower == ".webp")
		return ImageFormat::Webp;
	if (lower == ".tif" || lower == ".tiff")
		return ImageFormat::Tiff;
	if (lower == ".avif")
		return ImageFormat::Avif;
	return std::nullopt;
}

const char* FormatName(ImageFormat format)
{
	switch (format) {
		case ImageFormat::Png:
			return "PNG";
		case ImageFormat::Jpeg:
			return "JPEG";
		case ImageFormat::Webp:
			return "WebP";
		case ImageFormat::Tiff:
			return "TIFF";
		case ImageFormat::Avif:
			return "AVIF";
	}
	return "?";
}

bool KeepsAlpha(ImageFormat format)
{
	return format != ImageFormat::Jpeg;
}

bool WritesGrey(ImageFormat format)
{
	return format == ImageFormat::Png || format == ImageFormat::Jpeg;
}

bool IsOpaque(const BBitmap& bitmap)
{
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	if (bits == nullptr)
		return false;
	const size_t length = static_cast<size_t>(bitmap.BitsLength());
	// A bit cleared by one alpha byte stays cleared: a single 254 leaves the result at 254 or
	// less, whatever follows.
	unsigned char all = 255;
	for (size_t i = 3; i < length; i += 4)
		all &= bits[i];
	return all == 255;
}

bool IsGrey(const BBitmap& bitmap)
{
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	if (bits == nullptr)
		return false;
	// Rounded down to whole pixels, so that i + 2 stays inside the block.
	const size_t length = static_cast<size_t>(bitmap.BitsLength()) / 4 * 4;
	unsigned differ = 0;
	for (size_t i = 0; i < length; i += 4)
		differ |= unsigned(bits[i] ^ bits[i + 1]) | unsigned(bits[i] ^ bits[i + 2]);
	return differ == 0;
}

bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, const EncodeOptions& options,
	const ImageMetadata& metadata, std::vector<unsigned char>& encoded, std::string& error)
{
	// Cleared before the first check, so every failure leaves the caller an empty vector.
	encoded.clear();
	Layout image{};
	if (!LayoutOf(bitmap, format, image, error))
		return false;
	// The encoder's output arrives here in pieces. Running out of memory becomes a false return
	// with a reason instead of an exception passing through the encoder.
	const ByteSink append = [&encoded](std::span<const unsigned char> bytes, std::string& why) {
		try {
			encoded.insert(encoded.end(), bytes.begin(), bytes.end());
		} catch (const std::bad_alloc&) {
			why = "out of memory";
			return false;
		}
		return true;
	};
	// For JPEG the first test already settles it and the scan of the alpha bytes is skipped.
	const bool alpha = KeepsAlpha(format) && !IsOpaque(bitmap);
	const std::unique_ptr<RowEncoder> encoder =
		RowEncoder::Start(format, static_cast<uint32_t>(image.width),
			static_cast<uint32_t>(image.height), alpha, options, append, error, metadata);
	// Each step runs only if the one before it succeeded: a null encoder writes no rows, and
	// Finish is not called after failed rows. All of them report through the same error.
	const bool written = encoder
						 && encoder->WriteRows(
							 image.bits, image.rowBytes, static_cast<uint32_t>(image.height), error)
						 && encoder->Finish(error);
	// Bytes appended before a failure are an incomplete image, so they are dropped.
	if (!written)
		encoded.clear();
	return written;
}
