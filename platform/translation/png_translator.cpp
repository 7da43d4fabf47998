// PNG on libspng: every colour type and bit depth, tRNS and interlacing, decoded to 8-bit RGBA.
// 16-bit samples keep their high byte, as libspng's 8-bit output gives them. Files that are not
// interlaced are also decoded a row at a time, as the stream brings them.
#include "translator.h"

#include <ExifOrientation.h>

#include <spng.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace translation {
namespace {

struct ContextDeleter {
	void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Text and other ancillary chunks are held in memory until the end: 16 MiB of them at most, or
// as much as a larger file holds up to the cap for any input (kLargestBlockOfUnknownInput). No
// such chunk may be larger than the file: libspng allocates a chunk's declared length before it
// reads it. The pixel data's chunks (some writers put all pixels in one) are read in pieces.
constexpr size_t kChunkCache = 16u << 20;

uint32_t Big32(const unsigned char* at)
{
	return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Whether a chunk before the end chunk declares more bytes than the file of `size` bytes has
// left: libspng then stops at its chunk limit, and the file is short rather than damaged (the
// same limit stops a chunk that inflates past the cache: that file is whole). `readHeader(at,
// into)` reads the 8 bytes of a chunk's length and type at `at`, false when it cannot.
template <typename ReadHeader>
bool ChunkRunsPastTheEnd(uint64_t size, const ReadHeader& readHeader)
{
	uint64_t at = 8;
	unsigned char header[8];
	while (size - at >= 8) {
		if (!readHeader(at, header))
			return true;
		const uint64_t length = Big32(header);
		if (length + 12 > size - at)
			return true;
		if (std::memcmp(header + 4, "IEND", 4) == 0)
			return false;
		at += length + 12;
	}
	return false;
}

bool ChunkRunsPastTheEnd(Span bytes)
{
	return ChunkRunsPastTheEnd(bytes.size, [&bytes](uint64_t at, unsigned char* into) {
		std::memcpy(into, bytes.data + at, 8);
		return true;
	});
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

// `largestChunk`: no chunk may declare more bytes than the file can still hold.
Context NewContext(uint64_t largestChunk)
{
	// zlib's Adler-32 of the inflated pixel data is not computed: on a large image it costs a
	// third of the time inflate takes, and it guards nothing that the chunk CRCs do not. Every
	// IDAT's CRC, over its compressed bytes, is still checked and a mismatch is an error (the
	// crc action below), so a damaged file is still refused; a corrupt stream inside a chunk
	// of correct CRC was written so by its encoder, and inflate still fails on a malformed one.
	Context context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
	if (!context)
		return context;
	// Any side the format allows (2^31 - 1) is read, so that the layer's own limits refuse a
	// large one as "too large (W x H)"; libspng's would refuse it with a message of its own.
	spng_set_image_limits(context.get(), 0x7FFFFFFFu, 0x7FFFFFFFu);
	// The same limit bounds what a compressed chunk inflates to (a colour profile, a text),
	// which may well be longer than a small file: up to the cache's size is let through
	// whatever the file's length, and no more than an input of unknown length may hold
	// whatever its length, so that no more than that is ever asked for at once. libspng takes
	// no chunk limit above its cache's (it would keep its own, of 2 GiB), so the cache is as
	// large; the pixel data is not held to either.
	const uint64_t limit = std::max<uint64_t>(
		std::min<uint64_t>(largestChunk, kLargestBlockOfUnknownInput), kChunkCache);
	spng_set_chunk_limits(context.get(), static_cast<size_t>(limit), static_cast<size_t>(limit));
	// A damaged ancillary chunk is skipped; a damaged critical chunk is an error.
	spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
	return context;
}

Context Open(Span bytes)
{
	Context context = NewContext(LargestBlock(bytes.size));
	if (context)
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

// The same for a stream, whose chunks may declare no more than the file has left when its
// length is known.
Verdict FromStreamError(int error, const ByteStream& bytes)
{
	if (!bytes.Error().empty())
		return {ImageStatus::kUnreadable, bytes.Error()};
	if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_EIDAT_TOO_SHORT)
		return Truncated();
	// Where the chunks can be read where they lie, the chunk at fault tells a cut file from one
	// whose chunk inflates past the cache; elsewhere the limit was the bytes left.
	if (error == SPNG_ECHUNK_LIMITS && bytes.LengthKnown()
		&& (!bytes.Seekable()
			|| ChunkRunsPastTheEnd(bytes.Length(), [&bytes](uint64_t at, unsigned char* into) {
				   return bytes.ReadAt(at, into, 8) == 8;
			   })))
		return Truncated();
	return Corrupt(spng_strerror(error));
}

// libspng reads exactly what it asks for from the stream, or learns that the file ended.
int ReadStream(spng_ctx*, void* user, void* into, size_t length)
{
	auto& bytes = *static_cast<ByteStream*>(user);
	if (bytes.ReadExactly(static_cast<unsigned char*>(into), length))
		return 0;
	return bytes.Error().empty() ? SPNG_IO_EOF : SPNG_IO_ERROR;
}

// How a row that libspng gives becomes blue, green, red, alpha. 8-bit grey and RGB files
// without tRNS come as the file holds them, a third or a quarter of the bytes of RGBA, and are
// widened here; every other kind as libspng's RGBA.
enum class RowKind { kRgba, kGrey, kGreyAlpha, kRgb };

// Blue, green, red and alpha in one four-byte store, which the compiler turns into vector code.
inline void PutPixel(unsigned char* to, uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha)
{
	const uint32_t word = std::endian::native == std::endian::little
							  ? blue | green << 8 | red << 16 | alpha << 24
							  : blue << 24 | green << 16 | red << 8 | alpha;
	std::memcpy(to, &word, 4);
}

void ToBgra(RowKind kind, const unsigned char* from, unsigned char* to, size_t width)
{
	switch (kind) {
		case RowKind::kRgba:
			for (size_t x = 0; x < width; x++, to += 4)
				std::swap(to[0], to[2]);
			break;
		case RowKind::kGrey:
			for (size_t x = 0; x < width; x++)
				PutPixel(to + 4 * x, from[x], from[x], from[x], 255);
			break;
		case RowKind::kGreyAlpha:
			for (size_t x = 0; x < width; x++)
				PutPixel(to + 4 * x, from[2 * x], from[2 * x], from[2 * x], from[2 * x + 1]);
			break;
		case RowKind::kRgb:
			for (size_t x = 0; x < width; x++)
				PutPixel(to + 4 * x, from[3 * x + 2], from[3 * x + 1], from[3 * x], 255);
			break;
	}
}

class PngRows final : public RowDecoder {
  public:
	PngRows(Context context, ByteStream& bytes, const spng_ihdr& header, RowKind kind, bool opaque)
		: fContext(std::move(context)), fBytes(bytes), fHeader(header), fWidth(header.width),
		  fKind(kind), fOpaque(opaque)
	{
	}

	// Allocates the row buffer and starts the decoder.
	Verdict Start()
	{
		const size_t channels = fKind == RowKind::kGrey        ? 1
								: fKind == RowKind::kGreyAlpha ? 2
								: fKind == RowKind::kRgb       ? 3
															   : 4;
		fRowLength = fWidth * channels;
		if (fKind != RowKind::kRgba) {
			fRow.reset(new (std::nothrow) unsigned char[fRowLength]);
			if (!fRow)
				return Corrupt("out of memory");
		}
		const int format = fKind == RowKind::kRgba ? SPNG_FMT_RGBA8 : SPNG_FMT_PNG;
		const int flags =
			SPNG_DECODE_PROGRESSIVE | (fKind == RowKind::kRgba ? SPNG_DECODE_TRNS : 0);
		return Check(spng_decode_image(fContext.get(), nullptr, 0, format, flags));
	}

	Verdict ReadRows(unsigned char* first, size_t stride, uint32_t count) override
	{
		for (uint32_t y = 0; y < count; y++) {
			unsigned char* row = first + y * stride;
			unsigned char* into = fKind == RowKind::kRgba ? row : fRow.get();
			const int status = spng_decode_row(fContext.get(), into, fRowLength);
			if (status != 0 && status != SPNG_EOI)
				return Check(status);
			ToBgra(fKind, into, row, fWidth);
		}
		return {};
	}

	// The EXIF and XMP that may follow the pixels, read by the same calls as after a whole
	// decode: libspng reads on through the chunks after the pixels, and a file cut or damaged
	// there keeps its pixels and what metadata could be read, as it does whole.
	Verdict Finish() override
	{
		ReadMetadata(fContext.get(), fHeader, metadata);
		return {};
	}

	bool Opaque() const override { return fOpaque; }

	// The chunks before the pixels are read once decoding has started.
	void ReadMetadataSoFar() { ReadMetadata(fContext.get(), fHeader, metadata); }

  private:
	Verdict Check(int status)
	{
		if (status == 0)
			return {};
		return FromStreamError(status, fBytes);
	}

	Context fContext;
	ByteStream& fBytes;
	spng_ihdr fHeader;
	size_t fWidth;
	RowKind fKind;
	bool fOpaque;
	size_t fRowLength = 0;
	std::unique_ptr<unsigned char[]> fRow;
};

std::unique_ptr<RowDecoder> OpenRows(
	ByteStream& bytes, ImageSize size, const ImageLimits&, Verdict& verdict)
{
	Context context = NewContext(LargestBlock(bytes.BytesLeft(), bytes.LengthKnown()));
	if (!context) {
		verdict = Corrupt("out of memory");
		return nullptr;
	}
	spng_set_png_stream(context.get(), ReadStream, &bytes);
	spng_ihdr header;
	if (const int error = spng_get_ihdr(context.get(), &header)) {
		verdict = FromStreamError(error, bytes);
		return nullptr;
	}
	if (header.width != size.width || header.height != size.height) {
		verdict = Corrupt("the header changed");
		return nullptr;
	}
	// Interlaced rows come pass by pass: such a file is decoded whole.
	if (header.interlace_method != SPNG_INTERLACE_NONE) {
		verdict = bytes.Rewind() ? Verdict{} : Corrupt("cannot read the file again");
		return nullptr;
	}
	spng_trns transparency;
	const int trns = spng_get_trns(context.get(), &transparency);
	if (trns != 0 && trns != SPNG_ECHUNKAVAIL) {
		verdict = FromStreamError(trns, bytes);
		return nullptr;
	}
	const bool keyed = trns == 0;
	RowKind kind = RowKind::kRgba;
	if (header.bit_depth == 8 && !keyed) {
		if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE)
			kind = RowKind::kGrey;
		else if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
			kind = RowKind::kGreyAlpha;
		else if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR)
			kind = RowKind::kRgb;
	}
	const bool opaque = !keyed
						&& (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE
							|| header.color_type == SPNG_COLOR_TYPE_TRUECOLOR
							|| header.color_type == SPNG_COLOR_TYPE_INDEXED);
	auto rows = std::make_unique<PngRows>(std::move(context), bytes, header, kind, opaque);
	verdict = rows->Start();
	if (!verdict.Ok())
		return nullptr;
	rows->ReadMetadataSoFar();
	return rows;
}

// An eXIf chunk before the pixels, as libspng finds it in the bytes there are.
uint8_t ReadOrientation(Span bytes)
{
	Context context = Open(bytes);
	spng_exif exif{};
	if (!context || spng_get_exif(context.get(), &exif) != 0 || exif.data == nullptr)
		return 1;
	return ReadExifOrientation(reinterpret_cast<const unsigned char*>(exif.data), exif.length);
}

}  // namespace

const Translator kPngTranslator = {"PNG", Matches, ReadSize, Decode, 0, OpenRows, ReadOrientation};

}  // namespace translation
