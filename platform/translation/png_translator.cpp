// PNG on libspng: every colour type and bit depth, tRNS and interlacing, decoded to 8-bit RGBA.
// 16-bit samples keep their high byte, as libspng's 8-bit output gives them.
#include "translator.h"

#include <spng.h>

#include <memory>

namespace translation {
namespace {

struct ContextDeleter {
	void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Text and other ancillary chunks are held in memory until the end: 16 MiB of them at most.
// A single chunk may be as large as the format allows (some writers put all pixels in one).
constexpr size_t kChunkCache = 16u << 20;
constexpr size_t kLargestChunk = 0x7FFFFFFF;

Verdict FromError(int error)
{
	if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_EIDAT_TOO_SHORT)
		return Truncated();
	return Corrupt(spng_strerror(error));
}

bool Matches(Span bytes)
{
	return StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8);
}

Context Open(Span bytes)
{
	Context context(spng_ctx_new(0));
	if (!context)
		return context;
	// The layer checks the size against its own limits; these are the bitmap layer's sides.
	spng_set_image_limits(context.get(), 1u << 24, 1u << 24);
	spng_set_chunk_limits(context.get(), kLargestChunk, kChunkCache);
	// A damaged ancillary chunk is skipped; a damaged critical chunk is an error.
	spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
	spng_set_png_buffer(context.get(), bytes.data, bytes.size);
	return context;
}

Verdict ReadHeader(Span bytes, Context& context, spng_ihdr& header)
{
	context = Open(bytes);
	if (!context)
		return Corrupt("out of memory");
	if (const int error = spng_get_ihdr(context.get(), &header))
		return FromError(error);
	return {};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	Context context;
	spng_ihdr header;
	Verdict verdict = ReadHeader(bytes, context, header);
	if (verdict.Ok())
		size = {header.width, header.height};
	return verdict;
}

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&)
{
	Context context;
	spng_ihdr header;
	if (Verdict verdict = ReadHeader(bytes, context, header); !verdict.Ok())
		return verdict;
	if (header.width != size.width || header.height != size.height)
		return Corrupt("the header changed");
	size_t length = 0;
	if (const int error = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &length))
		return FromError(error);
	if (length != size_t{size.width} * size.height * 4)
		return Corrupt("unexpected decoded size");
	if (const int error =
			spng_decode_image(context.get(), pixels, length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
		return FromError(error);
	for (size_t at = 0; at < length; at += 4)
		std::swap(pixels[at], pixels[at + 2]);
	return {};
}

}  // namespace

const Translator kPngTranslator = {"PNG", Matches, ReadSize, Decode, 0};

}  // namespace translation
