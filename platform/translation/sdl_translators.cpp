// BMP and PNM on SDL2_image's decoders for each. The declared size is read here first;
// the decoder is then called by name, so SDL2_image never guesses the format itself.
#include "translator.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cctype>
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

// --- PNM: "P1" to "P6", then width, height and (but for bitmaps) the largest sample value, as
// decimal numbers between white space and comments.

bool PnmMatches(Span bytes)
{
	return bytes.size >= 3 && bytes.data[0] == 'P' && bytes.data[1] >= '1' && bytes.data[1] <= '6'
		   && std::isspace(bytes.data[2]);
}

// The next number of the header from `at` on; false when the header ends or is malformed.
Verdict NextNumber(Span bytes, size_t& at, uint32_t& number)
{
	for (;;) {
		if (at >= bytes.size)
			return Truncated();
		if (bytes.data[at] == '#')
			while (at < bytes.size && bytes.data[at] != '\n' && bytes.data[at] != '\r')
				at++;
		else if (std::isspace(bytes.data[at]))
			at++;
		else
			break;
	}
	if (!std::isdigit(bytes.data[at]))
		return Corrupt("bad header");
	uint64_t value = 0;
	for (; at < bytes.size && std::isdigit(bytes.data[at]); at++) {
		value = value * 10 + static_cast<unsigned>(bytes.data[at] - '0');
		if (value > UINT32_MAX)
			return Corrupt("number too large in the header");
	}
	if (at >= bytes.size)
		return Truncated();
	number = static_cast<uint32_t>(value);
	return {};
}

// Reads the header; `at` ends on the first byte of the pixels.
Verdict PnmHeader(Span bytes, ImageSize& size, size_t& at)
{
	at = 2;
	uint32_t width = 0, height = 0, largest = 1;
	Verdict verdict = NextNumber(bytes, at, width);
	if (verdict.Ok())
		verdict = NextNumber(bytes, at, height);
	const bool bitmap = bytes.data[1] == '1' || bytes.data[1] == '4';
	if (verdict.Ok() && !bitmap)
		verdict = NextNumber(bytes, at, largest);
	if (!verdict.Ok())
		return verdict;
	if (largest == 0)
		return Corrupt("largest sample value 0");
	if (largest > 255)
		return Unsupported("PNM with more than 8 bits a sample");
	size = {width, height};
	at++;  // the one white space character after the header
	return {};
}

Verdict PnmSize(Span bytes, ImageSize& size)
{
	size_t at;
	return PnmHeader(bytes, size, at);
}

// Whether a binary PNM's pixels reach past the end of the file.
bool PnmPixelsPastTheEnd(Span bytes)
{
	ImageSize size;
	size_t at;
	if (!PnmHeader(bytes, size, at).Ok() || bytes.data[1] < '4')
		return false;  // plain text numbers: known only by decoding
	const uint64_t rowBytes = bytes.data[1] == '4'   ? (uint64_t{size.width} + 7) / 8
							  : bytes.data[1] == '5' ? uint64_t{size.width}
													 : uint64_t{size.width} * 3;
	return at + rowBytes * size.height > bytes.size;
}

// --- Decoding, the same for the three.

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

Verdict BmpDecode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&)
{
	if (BmpRowsPastTheEnd(bytes, size))
		return Truncated();
	return DecodeWith(IMG_LoadBMP_RW, bytes, size, pixels);
}

Verdict PnmDecode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&)
{
	if (PnmPixelsPastTheEnd(bytes))
		return Truncated();
	return DecodeWith(IMG_LoadPNM_RW, bytes, size, pixels);
}

}  // namespace

// SDL2_image's surface, up to 4 bytes a pixel, is held besides the bitmap.
const Translator kBmpTranslator = {"BMP", BmpMatches, BmpSize, BmpDecode, 4};
const Translator kPnmTranslator = {"PNM", PnmMatches, PnmSize, PnmDecode, 4};

}  // namespace translation
