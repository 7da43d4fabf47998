// Hands a bitmap's pixels to SDL2_image's PNG and JPEG savers through a stream into memory.
#include "image_encoder.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// An SDL stream that appends to a growing buffer, with the seeks that encoders may make.
struct MemorySink {
	std::vector<unsigned char>* bytes;
	size_t position = 0;
	bool failed = false;
};

MemorySink& SinkOf(SDL_RWops* stream)
{
	return *static_cast<MemorySink*>(stream->hidden.unknown.data1);
}

Sint64 SinkSize(SDL_RWops* stream)
{
	return static_cast<Sint64>(SinkOf(stream).bytes->size());
}

Sint64 SinkSeek(SDL_RWops* stream, Sint64 offset, int whence)
{
	MemorySink& sink = SinkOf(stream);
	Sint64 base = 0;
	if (whence == RW_SEEK_CUR)
		base = static_cast<Sint64>(sink.position);
	else if (whence == RW_SEEK_END)
		base = static_cast<Sint64>(sink.bytes->size());
	const Sint64 target = base + offset;
	if (target < 0)
		return SDL_SetError("seek before the start of the stream");
	sink.position = static_cast<size_t>(target);
	return target;
}

size_t SinkRead(SDL_RWops*, void*, size_t, size_t)
{
	SDL_SetError("the stream is write-only");
	return 0;
}

size_t SinkWrite(SDL_RWops* stream, const void* data, size_t size, size_t count)
{
	MemorySink& sink = SinkOf(stream);
	if (size == 0 || count == 0)
		return 0;
	if (count > std::numeric_limits<size_t>::max() / size) {
		sink.failed = true;
		return 0;
	}
	const size_t length = size * count;
	try {
		if (sink.position + length > sink.bytes->size())
			sink.bytes->resize(sink.position + length);
	} catch (const std::bad_alloc&) {
		sink.failed = true;
		SDL_OutOfMemory();
		return 0;
	}
	std::memcpy(sink.bytes->data() + sink.position, data, length);
	sink.position += length;
	return count;
}

int SinkClose(SDL_RWops* stream)
{
	SDL_FreeRW(stream);
	return 0;
}

struct SurfaceDeleter {
	void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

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

bool EncodeBitmap(const BBitmap& bitmap, ImageFormat format, int quality,
	std::vector<unsigned char>& encoded, std::string& error)
{
	const color_space space = bitmap.ColorSpace();
	if (bitmap.Bits() == nullptr || (space != B_RGB32 && space != B_RGBA32)) {
		error = "no 32-bit pixels to write";
		return false;
	}
	const BRect bounds = bitmap.Bounds();
	const int width = bitmap.BytesPerRow() / 4;
	const int height = bitmap.BitsLength() / bitmap.BytesPerRow();
	if (width <= 0 || height <= 0 || !bounds.IsValid()) {
		error = "no pixels to write";
		return false;
	}
	// The surface borrows the bitmap's block; SDL's byte order name for blue, green, red,
	// alpha in memory is BGRA32. Savers convert it to their own order without blending.
	std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(SDL_CreateRGBSurfaceWithFormatFrom(
		bitmap.Bits(), width, height, 32, bitmap.BytesPerRow(), SDL_PIXELFORMAT_BGRA32));
	if (!surface) {
		error = SDL_GetError();
		return false;
	}

	SDL_RWops* stream = SDL_AllocRW();
	if (stream == nullptr) {
		error = "out of memory";
		return false;
	}
	encoded.clear();
	MemorySink sink{&encoded};
	stream->size = SinkSize;
	stream->seek = SinkSeek;
	stream->read = SinkRead;
	stream->write = SinkWrite;
	stream->close = SinkClose;
	stream->type = SDL_RWOPS_UNKNOWN;
	stream->hidden.unknown.data1 = &sink;

	const int status = format == ImageFormat::Png
						   ? IMG_SavePNG_RW(surface.get(), stream, 1)
						   : IMG_SaveJPG_RW(surface.get(), stream, 1, quality);
	if (status != 0 || sink.failed) {
		error = status != 0 ? SDL_GetError() : "out of memory";
		encoded.clear();
		return false;
	}
	return true;
}
