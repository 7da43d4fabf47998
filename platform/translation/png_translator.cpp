// PNG on libspng: every colour type and bit depth, tRNS and interlacing, decoded to 8-bit RGBA.
// 16-bit samples keep their high byte, as libspng's 8-bit output gives them.
#include "translator.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace translation {
namespace {

struct ContextDeleter {
	void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Text and other ancillary chunks are held in memory until the end: 16 MiB of them at most.
// A single chunk may be as large as the format allows (some writers put all pixels in one), but
// never larger than the file: libspng allocates a chunk's declared length before it reads it.
constexpr size_t kChunkCache = 16u << 20;
constexpr size_t kLargestChunk = 0x7FFFFFFF;

uint32_t Big32(const unsigned char* at)
{
	return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Whether a chunk before the end chunk declares more bytes than the file has left: libspng then
// stops at its chunk limit, and the file is short rather than damaged.
bool ChunkRunsPastTheEnd(Span bytes)
{
	size_t at = 8;
	while (bytes.size - at >= 8) {
		const uint64_t length = Big32(bytes.data + at);
		if (length + 12 > bytes.size - at)
			return true;
		if (std::memcmp(bytes.data + at + 4, "IEND", 4) == 0)
			return false;
		at += static_cast<size_t>(length) + 12;
	}
	return false;
}

Verdict FromError(int error, Span bytes)
{
	if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_EIDAT_TOO_SHORT)
		return Truncated();
	if (error == SPNG_ECHUNK_LIMITS && ChunkRunsPastTheEnd(bytes))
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
	spng_set_chunk_limits(context.get(),
		static_cast<size_t>(std::min<uint64_t>(LargestBlock(bytes.size), kLargestChunk)),
		kChunkCache);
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
		return FromError(error, bytes);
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

// The profile, EXIF and XMP that libspng found before and after the pixels; a chunk it could
// not read (damaged, over its limits) is left out.
void ReadMetadata(spng_ctx* context, const spng_ihdr& header, ImageMetadata& metadata)
{
	metadata.grey = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE
					|| header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
	spng_iccp profile{};
	if (spng_get_iccp(context, &profile) == 0 && profile.profile != nullptr)
		metadata.iccProfile.assign(profile.profile, profile.profile + profile.profile_len);
	spng_exif exif{};
	if (spng_get_exif(context, &exif) == 0 && exif.data != nullptr)
		metadata.exif.assign(exif.data, exif.data + exif.length);
	uint32_t count = 0;
	if (spng_get_text(context, nullptr, &count) != 0 || count == 0)
		return;
	std::vector<spng_text> texts(count);
	if (spng_get_text(context, texts.data(), &count) != 0)
		return;
	for (const spng_text& text : texts)
		if (text.type == SPNG_ITXT && std::strcmp(text.keyword, "XML:com.adobe.xmp") == 0
			&& text.text != nullptr) {
			metadata.xmp.assign(text.text, text.text + text.length);
			break;
		}
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata& metadata)
{
	Context context;
	spng_ihdr header;
	if (Verdict verdict = ReadHeader(bytes, context, header); !verdict.Ok())
		return verdict;
	if (header.width != size.width || header.height != size.height)
		return Corrupt("the header changed");
	size_t length = 0;
	if (const int error = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &length))
		return FromError(error, bytes);
	if (length != size_t{size.width} * size.height * 4)
		return Corrupt("unexpected decoded size");
	if (const int error =
			spng_decode_image(context.get(), pixels, length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
		return FromError(error, bytes);
	for (size_t at = 0; at < length; at += 4)
		std::swap(pixels[at], pixels[at + 2]);
	ReadMetadata(context.get(), header, metadata);
	return {};
}

}  // namespace

const Translator kPngTranslator = {"PNG", Matches, ReadSize, Decode, 0};

}  // namespace translation
