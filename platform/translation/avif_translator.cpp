// AVIF on libavif: the primary image, or the first frame of an image sequence, converted to 8-bit
// blue-green-red-alpha with straight alpha. The rotation and mirroring that the file asks for
// are given as an orientation, for the layer to apply like an EXIF one.
#include "translator.h"

#include <ExifOrientation.h>
#include <avif/avif.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace translation {
namespace {

struct DecoderDeleter {
	void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

Verdict FromResult(avifResult result, Span bytes)
{
	switch (result) {
		case AVIF_RESULT_OK:
			return {};
		case AVIF_RESULT_TRUNCATED_DATA:
			return Truncated();
		case AVIF_RESULT_BMFF_PARSE_FAILED:
		case AVIF_RESULT_DECODE_COLOR_FAILED:
		case AVIF_RESULT_DECODE_ALPHA_FAILED:
			// libavif reads what a box holds within the file, and then finds it incomplete.
			if (BoxRunsPastTheEnd(bytes))
				return Truncated();
			return Corrupt(avifResultToString(result));
		case AVIF_RESULT_NO_CODEC_AVAILABLE:
			return Unsupported("AVIF without an AV1 decoder");
		default:
			return Corrupt(avifResultToString(result));
	}
}

bool Matches(Span bytes)
{
	return HasFileTypeBrand(bytes, "avif") || HasFileTypeBrand(bytes, "avis");
}

// A decoder over the bytes, its container parsed: sizes, items and tracks, no pixels yet.
// `maxPixels` reaches the AV1 decoder, whose frame header may declare more than the container.
Verdict Open(Span bytes, uint64_t maxPixels, Decoder& decoder)
{
	decoder.reset(avifDecoderCreate());
	if (!decoder)
		return Corrupt("out of memory");
	decoder->maxThreads = 1;  // the layer decodes several files at once; each call takes one core
	decoder->imageSizeLimit =
		static_cast<uint32_t>(std::min<uint64_t>(maxPixels, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
	decoder->imageDimensionLimit = 0;  // the layer checks the sides
	if (const avifResult result = avifDecoderSetIOMemory(decoder.get(), bytes.data, bytes.size))
		return FromResult(result, bytes);
	return FromResult(avifDecoderParse(decoder.get()), bytes);
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	// libavif's own limit is its largest: a size over the layer's limits is refused by the layer
	// as too large, not by libavif as unparsable.
	Decoder decoder;
	Verdict verdict = Open(bytes, AVIF_DEFAULT_IMAGE_SIZE_LIMIT, decoder);
	if (verdict.Ok()) {
		size = {decoder->image->width, decoder->image->height};
		return {};
	}
	// Past its limit libavif refuses the box it finds the size in.
	uint32_t width = 0, height = 0;
	if (LargestSpatialExtents(bytes, width, height)
		&& uint64_t{width} * height > AVIF_DEFAULT_IMAGE_SIZE_LIMIT) {
		size = {width, height};
		return {};
	}
	return verdict;
}

// The EXIF orientation that the container's rotation (quarter turns counter-clockwise) and then
// mirroring (0 top and bottom exchanged, 1 left and right) come to.
uint8_t OrientationOf(const avifImage& image)
{
	const unsigned turns =
		(image.transformFlags & AVIF_TRANSFORM_IROT) != 0 ? image.irot.angle & 3u : 0;
	const unsigned mirror =
		(image.transformFlags & AVIF_TRANSFORM_IMIR) != 0 ? 1u + (image.imir.mode & 1u) : 0;
	static constexpr uint8_t kOrientation[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
	return kOrientation[turns][mirror];
}

void ReadMetadata(const avifImage& image, ImageMetadata& metadata)
{
	metadata.grey = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
	metadata.iccProfile.assign(image.icc.data, image.icc.data + image.icc.size);
	metadata.exif.assign(image.exif.data, image.exif.data + image.exif.size);
	KeepExifFromItsTiffHeader(metadata.exif);
	metadata.xmp.assign(image.xmp.data, image.xmp.data + image.xmp.size);
	// The container's transforms say how the pixels are turned, whatever the EXIF block says:
	// its tag is made to agree, so that the layer reads the same from it.
	metadata.orientation = OrientationOf(image);
	WriteExifOrientation(metadata.exif, metadata.orientation);
}

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
	ImageMetadata& metadata)
{
	Decoder decoder;
	if (Verdict verdict = Open(bytes, limits.maxPixels, decoder); !verdict.Ok())
		return verdict;
	// The AV1 decoder sizes its frames by the bitstream's own header: no larger than the
	// container's size, which the layer has checked, or a few bytes could make it decode a frame
	// of the whole budget.
	decoder->imageSizeLimit = static_cast<uint32_t>(
		std::min<uint64_t>(uint64_t{size.width} * size.height, decoder->imageSizeLimit));
	if (Verdict verdict = FromResult(avifDecoderNextImage(decoder.get()), bytes); !verdict.Ok())
		return verdict;
	const avifImage& image = *decoder->image;
	if (image.width != size.width || image.height != size.height)
		return Corrupt("the header changed");
	avifRGBImage rgb;
	avifRGBImageSetDefaults(&rgb, &image);
	rgb.format = AVIF_RGB_FORMAT_BGRA;
	rgb.depth = 8;
	rgb.alphaPremultiplied = AVIF_FALSE;  // straight, whatever the file stores
	rgb.pixels = pixels;
	rgb.rowBytes = size.width * 4;
	if (Verdict verdict = FromResult(avifImageYUVToRGB(&image, &rgb), bytes); !verdict.Ok())
		return verdict;
	ReadMetadata(image, metadata);
	return {};
}

}  // namespace

// The AV1 decoder's frame (up to three 16-bit planes and alpha) and libavif's copy of it.
const Translator kAvifTranslator = {"AVIF", Matches, ReadSize, Decode, 16};

}  // namespace translation
