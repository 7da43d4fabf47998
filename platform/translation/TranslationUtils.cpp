// Decodes image files with SDL2_image and copies the pixels into a new 32-bit bitmap.
#include <TranslationUtils.h>

#include <ImageFile.h>

#include "stream_ends.h"

#include <SDL.h>
#include <SDL_image.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct SurfaceDeleter {
	void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePointer = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The whole file, or false when it cannot be opened or read to its end (a directory, say).
bool ReadWholeFile(const char* name, std::vector<unsigned char>& bytes)
{
	std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name, "rb"), std::fclose);
	if (!file)
		return false;
	unsigned char chunk[65536];
	size_t got;
	try {
		while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
			bytes.insert(bytes.end(), chunk, chunk + got);
	} catch (const std::bad_alloc&) {
		return false;
	}
	return std::ferror(file.get()) == 0;
}

// The file name's extension, which names the formats that carry no signature (TGA).
const char* TypeHint(const char* name)
{
	const char* dot = std::strrchr(name, '.');
	const char* slash = std::strrchr(name, '/');
	return dot != nullptr && (slash == nullptr || dot > slash) ? dot + 1 : nullptr;
}

SurfacePointer Decode(const std::vector<unsigned char>& bytes, const char* typeHint)
{
	// The decoders set up their libraries on first use through shared counters; doing it once
	// here, under the guard of a static's initialisation, lets threads decode side by side.
	static const int initialised =
		IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP);
	static_cast<void>(initialised);
	if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
		return nullptr;
	SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
	if (stream == nullptr)
		return nullptr;
	SurfacePointer decoded(IMG_LoadTyped_RW(stream, 1, typeHint));
	if (!decoded)
		return nullptr;
	// A plain copy into blue, green, red, alpha byte order: the conversion carries alpha and
	// turns a colour key (a palette's transparent entry) into alpha 0, without blending.
	return SurfacePointer(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_BGRA32, 0));
}

BBitmap* LegacyDecode(const char* name)
{
	if (name == nullptr)
		return nullptr;
	std::vector<unsigned char> bytes;
	// Some decoders finish a file that was cut short in grey and call it a success.
	const char* typeHint = TypeHint(name);
	const bool namedTga = typeHint != nullptr && SDL_strcasecmp(typeHint, "tga") == 0;
	if (!ReadWholeFile(name, bytes) || !StreamReachesItsEnd(bytes.data(), bytes.size(), namedTga))
		return nullptr;
	SurfacePointer surface = Decode(bytes, typeHint);
	bytes = {};
	if (!surface || surface->w <= 0 || surface->h <= 0)
		return nullptr;

	const BRect bounds(
		0.0f, 0.0f, static_cast<float>(surface->w - 1), static_cast<float>(surface->h - 1));
	std::unique_ptr<BBitmap> bitmap(new (std::nothrow) BBitmap(bounds, B_RGBA32));
	if (!bitmap || !bitmap->IsValid())
		return nullptr;
	// A side above 2^24 pixels is not exact as a float and gives the bitmap another size: such
	// an image is refused here. The surface's rows may be padded, the bitmap's never are.
	const size_t rowBytes = static_cast<size_t>(surface->w) * 4;
	if (static_cast<size_t>(bitmap->BytesPerRow()) != rowBytes
		|| static_cast<size_t>(bitmap->BitsLength()) != rowBytes * static_cast<size_t>(surface->h))
		return nullptr;

	if (SDL_LockSurface(surface.get()) != 0)
		return nullptr;
	const auto* from = static_cast<const unsigned char*>(surface->pixels);
	auto* to = static_cast<unsigned char*>(bitmap->Bits());
	for (int row = 0; row < surface->h; row++)
		std::memcpy(to + rowBytes * static_cast<size_t>(row),
			from + static_cast<size_t>(surface->pitch) * static_cast<size_t>(row), rowBytes);
	SDL_UnlockSurface(surface.get());
	return bitmap.release();
}

}  // namespace

// A first stand-in: the old decoder behind the new calls, with the size checked afterwards.
namespace {
std::atomic<uint64_t> gPixelBudget{kDefaultPixelBudget};
}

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
	return fileBytes + uint64_t{width} * height * 4;
}

DecodedImage DecodeImageFile(const char* path, const ImageLimits& limits)
{
	DecodedImage result;
	result.bitmap.reset(LegacyDecode(path));
	if (!result.bitmap) {
		result.header.status = ImageStatus::kCorrupt;
		result.header.reason = "corrupt: cannot decode";
		return result;
	}
	result.header.width = static_cast<uint32_t>(result.bitmap->Bounds().right + 1);
	result.header.height = static_cast<uint32_t>(result.bitmap->Bounds().bottom + 1);
	if (uint64_t{result.header.width} * result.header.height > limits.maxPixels) {
		result.bitmap.reset();
		result.header.status = ImageStatus::kTooLarge;
		result.header.reason = "too large (" + std::to_string(result.header.width) + " x "
							   + std::to_string(result.header.height) + ")";
		return result;
	}
	result.header.status = ImageStatus::kOk;
	return result;
}

ImageHeader ReadImageHeader(const char* path, const ImageLimits& limits)
{
	return DecodeImageFile(path, limits).header;
}

DecodedImage DecodeImageBytes(const unsigned char*, size_t, const ImageLimits&)
{
	DecodedImage result;
	result.header.status = ImageStatus::kUnsupported;
	result.header.reason = "not a supported format (not yet)";
	return result;
}

BBitmap* BTranslationUtils::GetBitmapFile(const char* name, BTranslatorRoster*)
{
	return DecodeImageFile(name).bitmap.release();
}
