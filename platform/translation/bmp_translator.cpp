// BMP on SDL2_image's BMP decoder. The declared size is read here first; the decoder is then
// called by name, so SDL2_image never guesses the format itself.
#include "translator.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace translation {
namespace {

// --- BMP: "BM", then a file header of 14 bytes and an info header that starts with its size.

bool BmpMatches(Span bytes)
{
	if (!StartsWith(bytes, "BM", 2) || bytes.size < 18)
		return false;
	switch (Little32(bytes.data + 14)) {
		case 12:
		case 16:
		case 40:
		case 52:
		case 56:
		case 64:
		case 108:
		case 124:
			return true;
		default:
			return false;
	}
}

Verdict BmpSize(Span bytes, ImageSize& size)
{
	if (Little32(bytes.data + 14) == 12) {
		if (bytes.size < 26)  // the file header and the whole core header
			return Truncated();
		size = {Little16(bytes.data + 18), Little16(bytes.data + 20)};
		return {};
	}
	if (bytes.size < 26)
		return Truncated();
	const auto width = static_cast<int32_t>(Little32(bytes.data + 18));
	const auto height = static_cast<int32_t>(Little32(bytes.data + 22));
	// A negative height stores the rows top-down.
	if (width <= 0 || height == 0 || height == INT32_MIN)
		return Corrupt("bad width or height");
	size = {static_cast<uint32_t>(width), static_cast<uint32_t>(std::abs(height))};
	return {};
}

// Whether an uncompressed BMP's rows reach past the end of the file.
bool BmpRowsPastTheEnd(Span bytes, ImageSize size)
{
	const uint32_t infoSize = Little32(bytes.data + 14);
	const bool core = infoSize == 12;
	if (!core && bytes.size < 34)
		return false;  // the decoder finds it short
	const unsigned bits = Little16(bytes.data + (core ? 24 : 28));
	const uint32_t compression = core ? 0 : Little32(bytes.data + 30);
	if (compression != 0 && compression != 3)  // run-length coded: known only by decoding
		return false;
	const uint64_t rowBytes = (uint64_t{size.width} * bits + 31) / 32 * 4;
	return Little32(bytes.data + 10) + rowBytes * size.height > bytes.size;
}

// --- Decoding, through SDL2_image on a thread of its own.

struct SurfaceDeleter {
	void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

Verdict DecodeOnThisThread(
	SDL_Surface* (*load)(SDL_RWops*), Span bytes, ImageSize size, unsigned char* pixels)
{
	if (bytes.size > static_cast<size_t>(INT32_MAX))
		return Corrupt("file too long");
	SDL_RWops* stream = SDL_RWFromConstMem(bytes.data, static_cast<int>(bytes.size));
	if (stream == nullptr)
		return Corrupt(SDL_GetError());
	Surface decoded(load(stream));
	SDL_RWclose(stream);
	if (!decoded)
		return Corrupt(SDL_GetError());
	if (decoded->w <= 0 || decoded->h <= 0 || static_cast<uint32_t>(decoded->w) != size.width
		|| static_cast<uint32_t>(decoded->h) != size.height)
		return Corrupt("the decoded size differs from the header's");
	// A plain copy straight into the bitmap's block as blue, green, red, alpha: alpha is carried
	// over (opaque where the file has none), never blended.
	Surface target(SDL_CreateRGBSurfaceWithFormatFrom(
		pixels, decoded->w, decoded->h, 32, decoded->w * 4, SDL_PIXELFORMAT_BGRA32));
	if (!target || SDL_SetSurfaceBlendMode(decoded.get(), SDL_BLENDMODE_NONE) != 0
		|| SDL_BlitSurface(decoded.get(), nullptr, target.get(), nullptr) != 0)
		return Corrupt(SDL_GetError());
	return {};
}

struct Job {
	SDL_Surface* (*load)(SDL_RWops*);
	Span bytes;
	ImageSize size;
	unsigned char* pixels;
	Verdict verdict;
};

int RunJob(void* data)
{
	auto* job = static_cast<Job*>(data);
	job->verdict = DecodeOnThisThread(job->load, job->bytes, job->size, job->pixels);
	return 0;
}

// SDL keeps an error text for each thread that it frees only when one of its own threads ends:
// the decode runs on a thread of SDL's, so that a program decoding on threads of its own leaks
// nothing.
Verdict DecodeWith(
	SDL_Surface* (*load)(SDL_RWops*), Span bytes, ImageSize size, unsigned char* pixels)
{
	Job job{load, bytes, size, pixels, Corrupt("no decoding thread")};
	SDL_Thread* thread = SDL_CreateThread(RunJob, "tolvex-decode", &job);
	if (thread == nullptr)
		return job.verdict;
	SDL_WaitThread(thread, nullptr);
	return job.verdict;
}

Verdict BmpDecode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata&)
{
	if (BmpRowsPastTheEnd(bytes, size))
		return Truncated();
	return DecodeWith(IMG_LoadBMP_RW, bytes, size, pixels);
}

}  // namespace

// SDL2_image's surface, up to 4 bytes a pixel, is held besides the bitmap.
const Translator kBmpTranslator = {"BMP", BmpMatches, BmpSize, BmpDecode, 4};

}  // namespace translation
