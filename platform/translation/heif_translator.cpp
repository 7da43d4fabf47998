// HEIF and HEIC on libheif: the primary image, its tiles put together and its rotation, mirror
// and crop applied by libheif, converted to 8-bit RGBA and then to blue-green-red-alpha; an alpha
// item that libheif would leave unturned or uncropped is transformed here. Deeper samples keep
// their high bits. A file that holds only a sequence (no still image) is refused.
#include "translator.h"

#include <ExifOrientation.h>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace translation {
namespace {

struct ContextDeleter {
	void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
	void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
	void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
	void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// The brands of still images coded with HEVC (and of the general image brand, which AVIF files
// carry too: the AVIF reader is asked first).
constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "mif1", "msf1", "hevc", "hevx"};

bool Matches(Span bytes)
{
	return std::any_of(std::begin(kBrands), std::end(kBrands),
		[&](const char* brand) { return HasFileTypeBrand(bytes, brand); });
}

Verdict FromError(const heif_error& error, Span bytes)
{
	if (error.code == heif_error_Ok)
		return {};
	if (error.subcode == heif_suberror_End_of_data || BoxRunsPastTheEnd(bytes))
		return Truncated();
	if (error.code == heif_error_Unsupported_feature
		|| error.code == heif_error_Unsupported_filetype)
		return Unsupported(std::string("HEIF: ") + error.message);
	if (error.subcode == heif_suberror_Security_limit_exceeded)
		return Corrupt("an image inside is larger than the picture");
	if (error.code == heif_error_Memory_allocation_error)
		return Corrupt("out of memory");
	return Corrupt(error.message != nullptr ? error.message : "undecodable data");
}

struct Primary {
	std::unique_ptr<heif_context, ContextDeleter> context;
	std::unique_ptr<heif_image_handle, HandleDeleter> handle;
};

constexpr uint32_t kLargestHeifSide = 32768;

// Reads the boxes and finds the primary image: its size, no pixels yet. No image that libheif
// makes on the way (a tile, a grid's canvas, a decoded picture) may have a side over `largestSide`.
Verdict Open(Span bytes, int largestSide, Primary& primary)
{
	primary.context.reset(heif_context_alloc());
	if (!primary.context)
		return Corrupt("out of memory");
	// The layer decodes several files at once: tiles are decoded on the calling thread.
	heif_context_set_max_decoding_threads(primary.context.get(), 0);
	heif_context_set_maximum_image_size_limit(primary.context.get(), largestSide);
	if (Verdict verdict = FromError(heif_context_read_from_memory_without_copy(
										primary.context.get(), bytes.data, bytes.size, nullptr),
			bytes);
		!verdict.Ok())
		return verdict;
	heif_image_handle* handle = nullptr;
	if (Verdict verdict =
			FromError(heif_context_get_primary_image_handle(primary.context.get(), &handle), bytes);
		!verdict.Ok())
		return verdict;
	primary.handle.reset(handle);
	return {};
}

Verdict ReadSize(Span bytes, ImageSize& size)
{
	// Any size is read, for the layer to refuse one over its limits as too large.
	Primary primary;
	if (Verdict verdict = Open(bytes, 1 << 24, primary); !verdict.Ok())
		return verdict;
	const int width = heif_image_handle_get_width(primary.handle.get());
	const int height = heif_image_handle_get_height(primary.handle.get());
	if (width <= 0 || height <= 0)
		return Corrupt("no pixels");
	size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
	return {};
}

// The colour profile as stored, and the first EXIF and XMP blocks of the primary image. Its
// pixels come upright from libheif, so the EXIF orientation is set to say so. (libheif does not
// say whether the samples are grey without decoding them: they are taken for colour.)
void ReadMetadata(const heif_image_handle* handle, ImageMetadata& metadata)
{
	if (const size_t length = heif_image_handle_get_raw_color_profile_size(handle); length > 0) {
		metadata.iccProfile.resize(length);
		if (heif_image_handle_get_raw_color_profile(handle, metadata.iccProfile.data()).code
			!= heif_error_Ok)
			metadata.iccProfile.clear();
	}
	const auto first = [&](const char* type, const char* contentType,
						   std::vector<unsigned char>& into) {
		heif_item_id id = 0;
		if (heif_image_handle_get_list_of_metadata_block_IDs(handle, type, &id, 1) != 1)
			return;
		if (contentType != nullptr) {
			const char* got = heif_image_handle_get_metadata_content_type(handle, id);
			if (got == nullptr || std::strcmp(got, contentType) != 0)
				return;
		}
		into.resize(heif_image_handle_get_metadata_size(handle, id));
		if (heif_image_handle_get_metadata(handle, id, into.data()).code != heif_error_Ok)
			into.clear();
	};
	first("Exif", nullptr, metadata.exif);
	KeepExifFromItsTiffHeader(metadata.exif);
	WriteExifOrientation(metadata.exif, 1);
	first("mime", "application/rdf+xml", metadata.xmp);
}

// The primary image's alpha item, or null: libheif lists it among the auxiliary images even
// where it has left it out of the decoded picture (an alpha item whose size is not the turned
// colour's).
std::unique_ptr<heif_image_handle, HandleDeleter> AlphaItem(
	const heif_image_handle* primary, heif_item_id& id)
{
	std::vector<heif_item_id> ids(static_cast<size_t>(
		std::max(0, heif_image_handle_get_number_of_auxiliary_images(primary, 0))));
	ids.resize(
		static_cast<size_t>(std::max(0, heif_image_handle_get_list_of_auxiliary_image_IDs(primary,
											0, ids.data(), static_cast<int>(ids.size())))));
	for (const heif_item_id candidate : ids) {
		heif_image_handle* handle = nullptr;
		if (heif_image_handle_get_auxiliary_image_handle(primary, candidate, &handle).code
			!= heif_error_Ok)
			continue;
		std::unique_ptr<heif_image_handle, HandleDeleter> aux(handle);
		const char* type = nullptr;
		if (heif_image_handle_get_auxiliary_type(aux.get(), &type).code != heif_error_Ok)
			continue;
		const bool alpha = type != nullptr
						   && (std::strcmp(type, "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") == 0
							   || std::strcmp(type, "urn:mpeg:hevc:2015:auxid:1") == 0);
		heif_image_handle_free_auxiliary_types(aux.get(), &type);
		if (alpha) {
			id = candidate;
			return aux;
		}
	}
	return nullptr;
}

// One sample a pixel, rows packed.
struct Plane {
	uint32_t width = 0, height = 0;
	std::unique_ptr<unsigned char[]> samples;
};

bool Allocate(Plane& plane, uint32_t width, uint32_t height)
{
	plane.width = width;
	plane.height = height;
	plane.samples.reset(new (std::nothrow) unsigned char[size_t{width} * height]);
	return plane.samples != nullptr;
}

// The plane rotated by quarter turns counter-clockwise, mirrored or cropped. False when it cannot
// be: out of memory, or a crop that does not fit it.
bool Apply(const ItemTransform& transform, Plane& plane)
{
	if (transform.kind == ItemTransform::kCrop) {
		CropRect rect;
		if (!CleanApertureRect(transform.aperture, plane.width, plane.height, rect))
			return false;
		Plane cropped;
		if (!Allocate(cropped, rect.width, rect.height))
			return false;
		for (uint32_t y = 0; y < rect.height; y++)
			std::memcpy(&cropped.samples[size_t{y} * rect.width],
				&plane.samples[(size_t{rect.top} + y) * plane.width + rect.left], rect.width);
		plane = std::move(cropped);
		return true;
	}
	const unsigned quarters = transform.kind == ItemTransform::kRotation ? transform.value : 0;
	for (unsigned quarter = 0; quarter < quarters; quarter++) {
		Plane turned;
		if (!Allocate(turned, plane.height, plane.width))
			return false;
		// The pixel at (x, y) goes to (y, width - 1 - x).
		for (uint32_t y = 0; y < turned.height; y++)
			for (uint32_t x = 0; x < turned.width; x++)
				turned.samples[size_t{y} * turned.width + x] =
					plane.samples[size_t{x} * plane.width + (plane.width - 1 - y)];
		plane = std::move(turned);
	}
	if (transform.kind != ItemTransform::kMirror)
		return true;
	const uint32_t w = plane.width, h = plane.height;
	const bool leftRight = transform.value == 1;
	for (uint32_t y = 0; y < (leftRight ? h : h / 2); y++)
		for (uint32_t x = 0; x < (leftRight ? w / 2 : w); x++)
			std::swap(plane.samples[size_t{y} * w + x],
				plane.samples[leftRight ? size_t{y} * w + (w - 1 - x) : size_t{h - 1 - y} * w + x]);
	return true;
}

// libheif turns and crops the alpha item by that item's own transforms, and leaves it out when
// it then no longer fits the colour; writers give the rotation, mirror and crop to the colour
// item alone, as the file format asks. Where the two items' transforms differ, the alpha item is
// decoded as stored and transformed by the colour item's, into the decoded pixels' alpha bytes.
// A crop whose numbers libheif rounds inexactly (terms past 16 bits) keeps libheif's alpha: the
// colour's pixels are then not known exactly.
Verdict TurnAlphaWithTheColour(
	Span bytes, const Primary& primary, ImageSize size, unsigned char* pixels)
{
	heif_item_id colourId = 0, alphaId = 0;
	if (heif_context_get_primary_image_ID(primary.context.get(), &colourId).code != heif_error_Ok)
		return {};
	const std::unique_ptr<heif_image_handle, HandleDeleter> alpha =
		AlphaItem(primary.handle.get(), alphaId);
	std::vector<ItemTransform> colourTurns, alphaTurns;
	if (!alpha || !ReadItemTransforms(bytes, colourId, colourTurns)
		|| !ReadItemTransforms(bytes, alphaId, alphaTurns) || colourTurns == alphaTurns)
		return {};
	// The colour's picture as stored, and whether each of its crops is known exactly.
	const int storedWidth = heif_image_handle_get_ispe_width(primary.handle.get());
	const int storedHeight = heif_image_handle_get_ispe_height(primary.handle.get());
	if (storedWidth <= 0 || storedHeight <= 0)
		return {};
	uint32_t w = static_cast<uint32_t>(storedWidth), h = static_cast<uint32_t>(storedHeight);
	for (const ItemTransform& transform : colourTurns) {
		if (transform.kind == ItemTransform::kRotation && transform.value % 2 == 1)
			std::swap(w, h);
		if (transform.kind == ItemTransform::kCrop) {
			CropRect rect;
			bool likeLibheif = false;
			if (!CleanApertureRect(transform.aperture, w, h, rect, &likeLibheif) || !likeLibheif)
				return {};
			w = rect.width;
			h = rect.height;
		}
	}
	const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
		heif_decoding_options_alloc());
	if (!options)
		return Corrupt("out of memory");
	options->ignore_transformations = 1;
	heif_image* decoded = nullptr;
	if (Verdict verdict =
			FromError(heif_decode_image(alpha.get(), &decoded, heif_colorspace_undefined,
						  heif_chroma_undefined, options.get()),
				bytes);
		!verdict.Ok())
		return verdict;
	const std::unique_ptr<heif_image, ImageDeleter> image(decoded);
	const int width = heif_image_get_width(image.get(), heif_channel_Y);
	const int height = heif_image_get_height(image.get(), heif_channel_Y);
	const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Y);
	int stride = 0;
	const uint8_t* rows = heif_image_get_plane_readonly(image.get(), heif_channel_Y, &stride);
	if (rows == nullptr || width != storedWidth || height != storedHeight || bits < 1 || bits > 16)
		return Corrupt("the alpha image differs from the colour image");
	const unsigned sampleBytes = bits > 8 ? 2 : 1;
	if (stride < width * static_cast<int>(sampleBytes))
		return Corrupt("no alpha decoded");
	Plane plane;
	if (!Allocate(plane, static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
		return Corrupt("out of memory");
	// Deeper samples keep their high bits, as the colour's do.
	for (uint32_t y = 0; y < plane.height; y++) {
		const uint8_t* from = rows + size_t{y} * static_cast<size_t>(stride);
		for (uint32_t x = 0; x < plane.width; x++) {
			const unsigned sample =
				sampleBytes == 1 ? from[x] : unsigned{from[2 * x]} | unsigned{from[2 * x + 1]} << 8;
			plane.samples[size_t{y} * plane.width + x] =
				static_cast<unsigned char>(bits > 8 ? sample >> (bits - 8) : sample);
		}
	}
	for (const ItemTransform& transform : colourTurns)
		if (!Apply(transform, plane))
			return Corrupt("out of memory");  // the crops fit, as found above
	if (plane.width != size.width || plane.height != size.height)
		return Corrupt("the alpha image differs from the colour image");
	for (size_t at = 0; at < size_t{size.width} * size.height; at++)
		pixels[at * 4 + 3] = plane.samples[at];
	return {};
}

Verdict Decode(Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits& limits,
	ImageMetadata& metadata)
{
	// A grid's canvas and its tiles come from boxes of their own, whose sizes libheif allocates
	// as they say: none may be larger than the picture's longer side, rounded up to whole tiles
	// of 512, the size cameras use.
	// Past libheif's own default limit of 32768 a side, its planes' byte counts overflow.
	const uint32_t longer = std::max(size.width, size.height);
	if (longer > kLargestHeifSide)
		return Unsupported("HEIF of more than 32768 pixels a side");
	const int largestSide =
		static_cast<int>(std::min<uint32_t>((longer + 511) / 512 * 512, kLargestHeifSide));
	Primary primary;
	if (Verdict verdict = Open(bytes, largestSide, primary); !verdict.Ok())
		return verdict;
	const uint64_t width = static_cast<uint64_t>(heif_image_handle_get_width(primary.handle.get()));
	const uint64_t height =
		static_cast<uint64_t>(heif_image_handle_get_height(primary.handle.get()));
	if (width != size.width || height != size.height)
		return Corrupt("the header changed");
	if (width * height > limits.maxPixels)
		return Corrupt("larger than the limits");
	const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
		heif_decoding_options_alloc());
	if (!options)
		return Corrupt("out of memory");
	options->convert_hdr_to_8bit = 1;
	heif_image* decoded = nullptr;
	if (Verdict verdict =
			FromError(heif_decode_image(primary.handle.get(), &decoded, heif_colorspace_RGB,
						  heif_chroma_interleaved_RGBA, options.get()),
				bytes);
		!verdict.Ok())
		return verdict;
	std::unique_ptr<heif_image, ImageDeleter> image(decoded);
	if (static_cast<uint64_t>(heif_image_get_width(image.get(), heif_channel_interleaved)) != width
		|| static_cast<uint64_t>(heif_image_get_height(image.get(), heif_channel_interleaved))
			   != height)
		return Corrupt("the decoded image differs from its header");
	int stride = 0;
	const uint8_t* rows =
		heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
	if (rows == nullptr || stride < static_cast<int>(width * 4))
		return Corrupt("no pixels decoded");
	for (size_t y = 0; y < height; y++) {
		const uint8_t* from = rows + y * static_cast<size_t>(stride);
		unsigned char* to = pixels + y * width * 4;
		for (size_t x = 0; x < width; x++, from += 4, to += 4) {
			to[0] = from[2];
			to[1] = from[1];
			to[2] = from[0];
			to[3] = from[3];  // 255 where the image has none
		}
	}
	image.reset();
	if (Verdict verdict = TurnAlphaWithTheColour(bytes, primary, size, pixels); !verdict.Ok())
		return verdict;
	// Alpha divided out where it was multiplied in.
	if (heif_image_handle_is_premultiplied_alpha(primary.handle.get()) != 0)
		for (size_t at = 0; at < width * height * 4; at += 4) {
			const unsigned alpha = pixels[at + 3];
			if (alpha == 0 || alpha == 255)
				continue;
			for (size_t c = 0; c < 3; c++)
				pixels[at + c] = static_cast<unsigned char>(
					std::min(255u, (pixels[at + c] * 255u + alpha / 2) / alpha));
		}
	ReadMetadata(primary.handle.get(), metadata);
	return {};
}

}  // namespace

// The HEVC decoder's planes (up to 16-bit), libheif's RGBA copy of them and, for a tiled image,
// the tiles it puts together.
const Translator kHeifTranslator = {"HEIF", Matches, ReadSize, Decode, 16};

}  // namespace translation
