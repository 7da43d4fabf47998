// AVIF on libavif: the primary image, or the first frame of an image sequence, converted to 8-bit
// blue-green-red-alpha with straight alpha and cut to its clean aperture. The rotation and
// mirroring that the file asks for are given as an orientation, for the layer to apply like an
// EXIF one.
#include "translator.h"

#include <ExifOrientation.h>
#include <avif/avif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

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
	// libavif refuses a crop that is not a whole number of pixels; it is rounded here instead,
	// as libheif rounds it, and refused only when it falls outside the picture.
	decoder->strictFlags &= ~static_cast<avifStrictFlags>(AVIF_STRICT_CLAP_VALID);
	if (const avifResult result = avifDecoderSetIOMemory(decoder.get(), bytes.data, bytes.size))
		return FromResult(result, bytes);
	return FromResult(avifDecoderParse(decoder.get()), bytes);
}

// The crop, rotation and mirror that libavif found, in the order the format asks for.
std::vector<ItemTransform> ReportedTransforms(const avifImage& image)
{
	std::vector<ItemTransform> transforms;
	if ((image.transformFlags & AVIF_TRANSFORM_CLAP) != 0) {
		const avifCleanApertureBox& c = image.clap;
		transforms.push_back({ItemTransform::kCrop, 0,
			{c.widthN, c.widthD, c.heightN, c.heightD, c.horizOffN, c.horizOffD, c.vertOffN,
				c.vertOffD}});
	}
	if ((image.transformFlags & AVIF_TRANSFORM_IROT) != 0)
		transforms.push_back(
			{ItemTransform::kRotation, static_cast<uint8_t>(image.irot.angle & 3u)});
	if ((image.transformFlags & AVIF_TRANSFORM_IMIR) != 0)
		transforms.push_back({ItemTransform::kMirror, static_cast<uint8_t>(image.imir.mode & 1u)});
	return transforms;
}

// The transforms in the order the primary item lists them, as libheif applies them, when they
// are the ones that libavif found (it keeps the first of each kind); libavif's own otherwise
// (an image sequence's).
std::vector<ItemTransform> TransformsOf(Span bytes, const avifImage& image)
{
	std::vector<ItemTransform> reported = ReportedTransforms(image), listed;
	uint32_t primary = 0;
	if (!ReadPrimaryItem(bytes, primary) || !ReadItemTransforms(bytes, primary, listed))
		return reported;
	for (const auto kind :
		{ItemTransform::kCrop, ItemTransform::kRotation, ItemTransform::kMirror}) {
		const auto ofKind = [&](const ItemTransform& t) { return t.kind == kind; };
		const auto found = std::find_if(reported.begin(), reported.end(), ofKind);
		const auto first = std::find_if(listed.begin(), listed.end(), ofKind);
		if ((found == reported.end()) != (first == listed.end())
			|| (found != reported.end() && !(*found == *first)))
			return reported;
	}
	return listed;
}

// The picture that the transforms make of the stored one: the stored pixels it shows, and the
// orientation that turns them into it.
struct Placement {
	CropRect stored;
	uint8_t orientation = 1;
};

// A step of the transforms, with the size of the picture it is applied to: a quarter turn
// counter-clockwise, a mirror or a crop.
struct Step {
	ItemTransform transform;
	int64_t width, height;
	CropRect crop;
};

struct Point {
	int64_t x, y;
};

// Where a pixel of the picture after the step was before it.
Point Before(const Step& step, Point p)
{
	switch (step.transform.kind) {
		case ItemTransform::kRotation:
			return {step.width - 1 - p.y, p.x};
		case ItemTransform::kMirror:
			return step.transform.value == 1 ? Point{step.width - 1 - p.x, p.y}
											 : Point{p.x, step.height - 1 - p.y};
		case ItemTransform::kCrop:
			break;
	}
	return {p.x + step.crop.left, p.y + step.crop.top};
}

// False when a crop does not fit the picture it is applied to.
bool Place(const std::vector<ItemTransform>& transforms, uint32_t width, uint32_t height,
	Placement& placement)
{
	if (width == 0 || height == 0) {
		placement = {{0, 0, width, height}, 1};  // no pixels, which the layer refuses
		return true;
	}
	std::vector<Step> steps;
	uint32_t w = width, h = height;
	for (const ItemTransform& transform : transforms) {
		if (transform.kind == ItemTransform::kCrop) {
			CropRect crop;
			if (!CleanApertureRect(transform.aperture, w, h, crop))
				return false;
			steps.push_back({transform, w, h, crop});
			w = crop.width;
			h = crop.height;
			continue;
		}
		const unsigned count = transform.kind == ItemTransform::kRotation ? transform.value : 1;
		for (unsigned n = 0; n < count; n++) {
			steps.push_back({transform, w, h, {}});
			if (transform.kind == ItemTransform::kRotation)
				std::swap(w, h);
		}
	}
	const auto stored = [&](Point p) {
		for (auto step = steps.rbegin(); step != steps.rend(); ++step)
			p = Before(*step, p);
		return p;
	};
	// The picture's first and last pixels are opposite corners of the stored pixels it shows;
	// the stored directions of its rows and columns give the orientation.
	const Point first = stored({0, 0}), last = stored({int64_t{w} - 1, int64_t{h} - 1});
	const Point right = stored({1, 0}), below = stored({0, 1});
	placement.stored = {static_cast<uint32_t>(std::min(first.x, last.x)),
		static_cast<uint32_t>(std::min(first.y, last.y)),
		static_cast<uint32_t>(std::max(first.x, last.x) - std::min(first.x, last.x) + 1),
		static_cast<uint32_t>(std::max(first.y, last.y) - std::min(first.y, last.y) + 1)};
	static constexpr struct {
		int64_t rowX, rowY, columnX, columnY;
	} kDirections[8] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1}, {0, 1, 1, 0},
		{0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0}};
	for (uint8_t n = 0; n < 8; n++) {
		const auto& d = kDirections[n];
		if (right.x - first.x == d.rowX && right.y - first.y == d.rowY
			&& below.x - first.x == d.columnX && below.y - first.y == d.columnY)
			placement.orientation = static_cast<uint8_t>(n + 1);
	}
	return true;
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	// libavif's own limit is its largest: a size over the layer's limits is refused by the layer
	// as too large, not by libavif as unparsable.
	Decoder decoder;
	Verdict verdict = Open(bytes, AVIF_DEFAULT_IMAGE_SIZE_LIMIT, decoder);
	if (verdict.Ok()) {
		Placement placement;
		if (!Place(TransformsOf(bytes, *decoder->image), decoder->image->width,
				decoder->image->height, placement))
			return Corrupt("the clean aperture lies outside the picture");
		size = {placement.stored.width, placement.stored.height};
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

void ReadMetadata(const avifImage& image, uint8_t orientation, ImageMetadata& metadata)
{
	metadata.grey = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
	metadata.iccProfile.assign(image.icc.data, image.icc.data + image.icc.size);
	metadata.exif.assign(image.exif.data, image.exif.data + image.exif.size);
	KeepExifFromItsTiffHeader(metadata.exif);
	metadata.xmp.assign(image.xmp.data, image.xmp.data + image.xmp.size);
	// The container's transforms say how the pixels are turned, whatever the EXIF block says:
	// its tag is made to agree, so that the layer reads the same from it.
	metadata.orientation = orientation;
	WriteExifOrientation(metadata.exif, metadata.orientation);
}

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
	ImageMetadata& metadata)
{
	Decoder decoder;
	if (Verdict verdict = Open(bytes, limits.maxPixels, decoder); !verdict.Ok())
		return verdict;
	const uint32_t width = decoder->image->width, height = decoder->image->height;
	Placement placement;
	if (!Place(TransformsOf(bytes, *decoder->image), width, height, placement)
		|| placement.stored.width != size.width || placement.stored.height != size.height)
		return Corrupt("the header changed");
	// The stored picture is decoded whole before it is cut: within the limits, as the picture
	// it is cut to is.
	const uint64_t storedPixels = uint64_t{width} * height;
	if (storedPixels > limits.maxPixels)
		return {ImageStatus::kTooLarge,
			std::to_string(width) + " x " + std::to_string(height) + " stored, before its crop"};
	// The AV1 decoder sizes its frames by the bitstream's own header: no larger than the
	// container's size, or a few bytes could make it decode a frame of the whole budget.
	decoder->imageSizeLimit =
		static_cast<uint32_t>(std::min<uint64_t>(storedPixels, decoder->imageSizeLimit));
	if (Verdict verdict = FromResult(avifDecoderNextImage(decoder.get()), bytes); !verdict.Ok())
		return verdict;
	const avifImage& image = *decoder->image;
	if (image.width != width || image.height != height)
		return Corrupt("the header changed");
	const bool cut = size.width != width || size.height != height;
	std::unique_ptr<unsigned char[]> whole;
	if (cut) {
		whole.reset(new (std::nothrow) unsigned char[storedPixels * 4]);
		if (!whole)
			return {ImageStatus::kNoMemory, "the picture before its crop"};
	}
	avifRGBImage rgb;
	avifRGBImageSetDefaults(&rgb, &image);
	rgb.format = AVIF_RGB_FORMAT_BGRA;
	rgb.depth = 8;
	rgb.alphaPremultiplied = AVIF_FALSE;  // straight, whatever the file stores
	rgb.pixels = cut ? whole.get() : pixels;
	rgb.rowBytes = width * 4;
	if (Verdict verdict = FromResult(avifImageYUVToRGB(&image, &rgb), bytes); !verdict.Ok())
		return verdict;
	// Converted whole and then cut, so the kept pixels' colours are the ones the whole picture
	// has (chroma shared with a cut-off neighbour included).
	if (cut)
		for (uint32_t y = 0; y < size.height; y++)
			std::memcpy(pixels + size_t{y} * size.width * 4,
				whole.get() + (size_t{placement.stored.top} + y) * rgb.rowBytes
					+ size_t{placement.stored.left} * 4,
				size_t{size.width} * 4);
	ReadMetadata(image, placement.orientation, metadata);
	return {};
}

}  // namespace

// The AV1 decoder's frame (up to three 16-bit planes and alpha) and libavif's copy of it; a
// cropped picture's stored pixels besides, held to the pixel limit on their own.
const Translator kAvifTranslator = {"AVIF", Matches, ReadSize, Decode, 16};

}  // namespace translation
