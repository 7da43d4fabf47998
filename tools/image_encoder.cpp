// PNG through libspng, a row at a time from blue-green-red-alpha into the file's byte order;
// JPEG through TurboJPEG, which reads the bitmap's layout as it is.
#include "image_encoder.h"

#include "output_limits.h"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct Layout {
	const unsigned char* bits;
	size_t width, height, rowBytes;
};

bool LayoutOf(const BBitmap& bitmap, ImageFormat format, Layout& layout, std::string& error)
{
	const color_space space = bitmap.ColorSpace();
	if (bitmap.Bits() == nullptr || bitmap.BytesPerRow() <= 0
		|| (space != B_RGB32 && space != B_RGBA32)) {
		error = "no 32-bit pixels to write";
		return false;
	}
	// The block, not the bounds, says how much there is to read.
	const PixelSize size{bitmap.BytesPerRow() / 4, bitmap.BitsLength() / bitmap.BytesPerRow()};
	error = WhyNotWritable(size, format);
	if (!error.empty())
		return false;
	layout = {static_cast<const unsigned char*>(bitmap.Bits()), static_cast<size_t>(size.width),
		static_cast<size_t>(size.height), static_cast<size_t>(bitmap.BytesPerRow())};
	return true;
}

struct SpngDeleter {
	void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// libspng's output, appended to the caller's buffer; a failed allocation ends the encoding.
int AppendToBuffer(spng_ctx*, void* user, void* data, size_t length)
{
	auto& bytes = *static_cast<std::vector<unsigned char>*>(user);
	try {
		const auto* from = static_cast<const unsigned char*>(data);
		bytes.insert(bytes.end(), from, from + length);
	} catch (const std::bad_alloc&) {
		return SPNG_IO_ERROR;
	}
	return 0;
}

// Blue, green, red, alpha into red, green, blue and, when kept, alpha.
void ToPngOrder(const unsigned char* from, unsigned char* to, size_t width, bool alpha)
{
	if (alpha) {
		for (size_t x = 0; x < width; x++, from += 4, to += 4) {
			to[0] = from[2];
			to[1] = from[1];
			to[2] = from[0];
			to[3] = from[3];
		}
	} else {
		for (size_t x = 0; x < width; x++, from += 4, to += 3) {
			to[0] = from[2];
			to[1] = from[1];
			to[2] = from[0];
		}
	}
}

bool EncodePng(const Layout& image, bool alpha, int level, std::vector<unsigned char>& encoded,
	std::string& error)
{
	const std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
	if (!context) {
		error = "out of memory";
		return false;
	}
	spng_ihdr header{};
	header.width = static_cast<uint32_t>(image.width);
	header.height = static_cast<uint32_t>(image.height);
	header.bit_depth = 8;
	header.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
	const size_t rowLength = image.width * (alpha ? 4 : 3);
	std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowLength]);
	if (!row) {
		error = "out of memory";
		return false;
	}
	// One filter for every row: choosing per row tries all five and costs more time than it
	// saves bytes at the fast zlib levels (measured, bench/RESULTS.md).
	int status = spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
	if (status == 0)
		status = spng_set_option(context.get(), SPNG_FILTER_CHOICE,
			level == 0 ? SPNG_DISABLE_FILTERING : SPNG_FILTER_CHOICE_UP);
	if (status == 0)
		status = spng_set_png_stream(context.get(), AppendToBuffer, &encoded);
	if (status == 0)
		status = spng_set_ihdr(context.get(), &header);
	if (status == 0)
		status = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
			SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
	for (size_t y = 0; status == 0 && y < image.height; y++) {
		ToPngOrder(image.bits + y * image.rowBytes, row.get(), image.width, alpha);
		status = spng_encode_row(context.get(), row.get(), rowLength);
	}
	if (status != 0 && status != SPNG_EOI) {
		error = spng_strerror(status);
		return false;
	}
	return true;
}

struct TurboJpegDeleter {
	void operator()(void* handle) const { tjDestroy(handle); }
};

struct TurboJpegBuffer {
	void operator()(unsigned char* bytes) const { tjFree(bytes); }
};

bool EncodeJpeg(
	const Layout& image, int quality, std::vector<unsigned char>& encoded, std::string& error)
{
	const std::unique_ptr<void, TurboJpegDeleter> handle(tjInitCompress());
	if (!handle) {
		error = tjGetErrorStr2(nullptr);
		return false;
	}
	unsigned char* bytes = nullptr;
	unsigned long length = 0;
	// Its error manager keeps libjpeg's messages for tjGetErrorStr2: nothing reaches stderr.
	const int status = tjCompress2(handle.get(), image.bits, static_cast<int>(image.width),
		static_cast<int>(image.rowBytes), static_cast<int>(image.height), TJPF_BGRX, &bytes,
		&length, TJSAMP_420, quality, 0);
	const std::unique_ptr<unsigned char, TurboJpegBuffer> owned(bytes);
	if (status != 0) {
		error = tjGetErrorStr2(handle.get());
		return false;
	}
	try {
		encoded.assign(bytes, bytes + length);
	} catch (const std::bad_alloc&) {
		error = "out of memory";
		return false;
	}
	return true;
}

}  // namespace

std::optional<ImageFormat> FormatForExtension(std::string_view extension)
{
	std::string lower(extension);
	std::transform(lower.begin(), lower.end(), lower.begin(),
		[](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	if (lower == ".png")
		return ImageFormat::Png;
	if (lower == ".jpg" || lower == ".jpeg")
		return ImageFormat::Jpeg;
	return std::nullopt;
}

const char* FormatName(ImageFormat format)
{
	return format == ImageFormat::Png ? "PNG" : "JPEG";
}

bool IsOpaque(const BBitmap& bitmap)
{
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	if (bits == nullptr)
		return false;
	const size_t length = static_cast<size_t>(bitmap.BitsLength());
	unsigned char all = 255;
	for (size_t i = 3; i < length; i += 4)
		all &= bits[i];
	return all == 255;
}

bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, const EncodeOptions& options,
	std::vector<unsigned char>& encoded, std::string& error)
{
	encoded.clear();
	Layout image{};
	if (!LayoutOf(bitmap, format, image, error))
		return false;
	const bool written = format == ImageFormat::Png
							 ? EncodePng(image, !IsOpaque(bitmap), options.pngLevel, encoded, error)
							 : EncodeJpeg(image, options.jpegQuality, encoded, error);
	if (!written)
		encoded.clear();
	return written;
}
