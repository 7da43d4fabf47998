// AVIF, HEIF and JPEG XL fixtures through libavif, libheif (x265) and libjxl, each at its
// fastest setting: a few pixels take milliseconds.
#include "image_fixtures.h"

#include <avif/avif.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace image_fixtures {

namespace {

// The frame's pixels, red, green, blue, alpha; later frames have every colour inverted.
Bytes FramePixels(const CodedImage& image, int frame)
{
	// Rows run from the top with no padding, four bytes a pixel, so pixel (x, y) starts at byte (y
	// * width + x) * 4. The encoders below set their strides and offsets by this layout.
	Bytes rgba;
	for (int y = 0; y < image.height; y++)
		for (int x = 0; x < image.width; x++) {
			const Pixel p = image.at(x, y);
			for (int value : {p.red, p.green, p.blue})
				rgba.push_back(static_cast<unsigned char>(frame == 0 ? value : 255 - value));
			// Alpha is the same in every frame, so HasAlpha can answer for a whole animation
			// without a frame number.
			rgba.push_back(static_cast<unsigned char>(p.alpha));
		}
	return rgba;
}

// One pixel that is not fully opaque is enough. EncodeAvif and EncodeHeif ask this to decide
// whether the file gets alpha at all; EncodeJxl writes alpha either way.
bool HasAlpha(const CodedImage& image)
{
	for (int y = 0; y < image.height; y++)
		for (int x = 0; x < image.width; x++)
			if (image.at(x, y).alpha != 255)
				return true;
	return false;
}

// Held through unique_ptr, the libavif objects are released also when an encoder step throws.
struct AvifImageDeleter {
	void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct AvifEncoderDeleter {
	void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};

// The rotation (quarter turns counter-clockwise) and mirror (0 top-bottom, 1 left-right) that
// show the stored pixels as an EXIF orientation does.
void SetAvifOrientation(avifImage& image, int orientation)
{
	struct Transform {
		int turns, mirror;  // mirror -1 for none
	};
	// Indexed by the EXIF orientation, which must lie in 0 to 8; 0 is treated like 1, upright. The
	// turn comes before the mirror: orientation 6 is {3, -1}, three turns counter-clockwise or one
	// clockwise, and orientation 5 is {1, 0}, one turn and then a top-bottom flip, which swaps x
	// and y.
	static constexpr Transform kTransforms[9] = {
		{0, -1}, {0, -1}, {0, 1}, {2, -1}, {0, 0}, {1, 0}, {3, -1}, {1, 1}, {1, -1}};
	const Transform transform = kTransforms[orientation];
	if (transform.turns != 0) {
		image.transformFlags |= AVIF_TRANSFORM_IROT;
		image.irot.angle = static_cast<uint8_t>(transform.turns);
	}
	// Mode 0 is a real mirror, top-bottom, so the test is against -1 and not against zero.
	if (transform.mirror >= 0) {
		image.transformFlags |= AVIF_TRANSFORM_IMIR;
		image.imir.mode = static_cast<uint8_t>(transform.mirror);
	}
}

}  // namespace

Bytes EncodeAvif(const CodedImage& coded)
{
	const auto width = static_cast<uint32_t>(coded.width);
	const auto height = static_cast<uint32_t>(coded.height);
	std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder(avifEncoderCreate());
	encoder->speed = AVIF_SPEED_FASTEST;
	encoder->maxThreads = 1;
	const int quantizer = coded.lossless ? AVIF_QUANTIZER_LOSSLESS : 10;
	// Equal minimum and maximum pin the quantizer, so the encoder cannot pick a coarser one for
	// some part of the picture.
	encoder->minQuantizer = encoder->maxQuantizer = quantizer;
	encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quantizer;
	const bool alpha = HasAlpha(coded);
	for (int frame = 0; frame < coded.frames; frame++) {
		std::unique_ptr<avifImage, AvifImageDeleter> image(
			avifImageCreate(width, height, 8, AVIF_PIXEL_FORMAT_YUV444));
		// Lossless needs the colour samples kept as they are, not turned into luma and chroma.
		if (coded.lossless)
			image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
		// The range and the matrix above steer avifImageRGBToYUV, so both must be set before the
		// conversion.
		image->yuvRange = AVIF_RANGE_FULL;
		SetAvifOrientation(*image, coded.orientation);
		// Eight terms, a numerator and a denominator each for width, height, horizontal offset and
		// vertical offset; null leaves the image without a crop.
		if (const uint32_t* terms = coded.cleanAperture) {
			image->transformFlags |= AVIF_TRANSFORM_CLAP;
			image->clap = {
				terms[0], terms[1], terms[2], terms[3], terms[4], terms[5], terms[6], terms[7]};
		}
		// The avifRGBImage only points at these bytes, so they must live until the conversion is
		// done.
		Bytes pixels = FramePixels(coded, frame);
		avifRGBImage rgb;
		avifRGBImageSetDefaults(&rgb, image.get());
		rgb.format = AVIF_RGB_FORMAT_RGBA;
		rgb.depth = 8;
		// For an opaque picture the alpha bytes stay in the rows, and count in rowBytes, but are
		// not converted.
		rgb.ignoreAlpha = alpha ? AVIF_FALSE : AVIF_TRUE;
		rgb.pixels = pixels.data();
		rgb.rowBytes = width * 4;
		if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK)
			throw std::runtime_error("libavif cannot convert the pixels");
		const avifAddImageFlags flags =
			coded.frames == 1 ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE;
		if (avifEncoderAddImage(encoder.get(), image.get(), 1, flags) != AVIF_RESULT_OK)
			throw std::runtime_error("libavif cannot encode the image");
	}
	avifRWData out = AVIF_DATA_EMPTY;
	if (avifEncoderFinish(encoder.get(), &out) != AVIF_RESULT_OK)
		throw std::runtime_error("libavif cannot finish the file");
	// The buffer belongs to libavif's allocator, so the bytes are copied out and the original goes
	// back through avifRWDataFree.
	Bytes bytes(out.data, out.data + out.size);
	avifRWDataFree(&out);
	return bytes;
}

namespace {

struct HeifContextDeleter {
	void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifEncoderDeleter {
	void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct HeifImageDeleter {
	void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifOptionsDeleter {
	void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

// libheif hands the finished file to this callback; `user` is the Bytes that EncodeHeif passed to
// heif_context_write. The message is a literal, so it outlives the returned struct.
heif_error AppendHeif(heif_context*, const void* data, size_t size, void* user)
{
	auto* out = static_cast<Bytes*>(user);
	const auto* from = static_cast<const unsigned char*>(data);
	out->insert(out->end(), from, from + size);
	return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Turns libheif's returned error structs into exceptions, so each line after a Check can rely on
// the call before it.
void Check(const heif_error& error)
{
	if (error.code != heif_error_Ok)
		throw std::runtime_error(std::string("libheif: ") + error.message);
}

}  // namespace

Bytes EncodeHeif(const CodedImage& coded)
{
	if (coded.frames != 1)
		throw std::runtime_error("libheif writes still images only");
	const std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
	// libheif returns the encoder through a raw pointer, which goes to its owner as soon as the
	// call is known to have succeeded.
	heif_encoder* rawEncoder = nullptr;
	Check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder));
	const std::unique_ptr<heif_encoder, HeifEncoderDeleter> encoder(rawEncoder);
	Check(heif_encoder_set_lossy_quality(encoder.get(), 95));
	Check(heif_encoder_set_logging_level(encoder.get(), 0));
	// x265's fastest preset, so that the fixture takes milliseconds.
	Check(heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast"));
	const bool alpha = HasAlpha(coded);
	heif_image* rawImage = nullptr;
	Check(heif_image_create(coded.width, coded.height, heif_colorspace_RGB,
		alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage));
	const std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
	Check(
		heif_image_add_plane(image.get(), heif_channel_interleaved, coded.width, coded.height, 8));
	// libheif may pad its rows, so writes step by `stride` while reads step by the packed width.
	// In a 64-pixel-wide opaque picture, pixel (2, 1) is read from byte (64 + 2) * 4 = 264 and
	// written to byte stride + 6.
	int stride = 0;
	uint8_t* rows = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
	const Bytes pixels = FramePixels(coded, 0);
	const int channels = alpha ? 4 : 3;
	for (int y = 0; y < coded.height; y++)
		for (int x = 0; x < coded.width; x++)
			for (int c = 0; c < channels; c++)
				rows[y * stride + x * channels + c] =
					pixels[static_cast<size_t>((y * coded.width + x) * 4 + c)];
	const std::unique_ptr<heif_encoding_options, HeifOptionsDeleter> options(
		heif_encoding_options_alloc());
	// heif_orientation uses the EXIF numbers 1 to 8, so a cast is enough and no table is needed as
	// for AVIF.
	options->image_orientation = static_cast<heif_orientation>(coded.orientation);
	Check(heif_context_encode_image(
		context.get(), image.get(), encoder.get(), options.get(), nullptr));
	Bytes out;
	heif_writer writer{1, AppendHeif};
	Check(heif_context_write(context.get(), &writer, &out));
	return out;
}

// The input must already be closed, as EncodeJxl does, so that success means the whole file is
// out.
Bytes JxlEncoderOutput(JxlEncoderStruct* encoder)
{
	Bytes out(4096);
	size_t used = 0;
	for (;;) {
		// Resizing may move the buffer, so the write position is rebuilt from `used` each round.
		// The buffer doubles from 4096 to 8192 and so on, and is cut to the bytes written at the
		// end.
		uint8_t* next = out.data() + used;
		size_t room = out.size() - used;
		const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
		used = static_cast<size_t>(next - out.data());
		if (status == JXL_ENC_SUCCESS)
			break;
		if (status != JXL_ENC_NEED_MORE_OUTPUT)
			throw std::runtime_error("libjxl cannot encode the image");
		out.resize(out.size() * 2);
	}
	out.resize(used);
	return out;
}

Bytes EncodeJxl(const CodedImage& coded)
{
	const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
	JxlBasicInfo info;
	JxlEncoderInitBasicInfo(&info);
	info.xsize = static_cast<uint32_t>(coded.width);
	info.ysize = static_cast<uint32_t>(coded.height);
	info.bits_per_sample = 8;
	info.num_color_channels = 3;
	// Alpha is declared even for an opaque picture, to match the four channels that FramePixels
	// delivers.
	info.num_extra_channels = 1;
	info.alpha_bits = 8;
	// Without the original profile libjxl converts to its own XYB colours, which would rule out
	// exact pixels.
	info.uses_original_profile = coded.lossless ? JXL_TRUE : JXL_FALSE;
	info.orientation = static_cast<JxlOrientation>(coded.orientation);
	if (coded.frames > 1) {
		info.have_animation = JXL_TRUE;
		// Ten ticks a second; with the duration of 1 set below, each frame lasts a tenth of a
		// second.
		info.animation.tps_numerator = 10;
		info.animation.tps_denominator = 1;
	}
	JxlColorEncoding colour;
	JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
	if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS
		|| JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS)
		throw std::runtime_error("libjxl refuses the header");
	// The settings belong to the encoder and are freed with it.
	JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
	JxlEncoderSetFrameLossless(settings, coded.lossless ? JXL_TRUE : JXL_FALSE);
	JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1);
	const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
	for (int frame = 0; frame < coded.frames; frame++) {
		if (coded.frames > 1) {
			JxlFrameHeader header;
			JxlEncoderInitFrameHeader(&header);
			header.duration = 1;
			JxlEncoderSetFrameHeader(settings, &header);
		}
		const Bytes pixels = FramePixels(coded, frame);
		if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size())
			!= JXL_ENC_SUCCESS)
			throw std::runtime_error("libjxl refuses the frame");
	}
	JxlEncoderCloseInput(encoder.get());
	return JxlEncoderOutput(encoder.get());
}

// Renames the brands in the leading ftyp box and nothing else. Both names have four letters, so
// the file's size and inner offsets stay valid.
Bytes AvifAsPlainHeif(Bytes avif)
{
	// Byte 3 is the low byte of the box's big-endian size, which is the whole size for a box under
	// 256 bytes. The brands start at 8, after size and type: a 32-byte box is searched at 8, 12
	// and on to 28.
	const size_t end = std::min<size_t>(avif.size(), avif[3]);
	for (size_t at = 8; at + 4 <= end; at += 4)
		if (std::memcmp(avif.data() + at, "avif", 4) == 0)
			std::memcpy(avif.data() + at, "mif1", 4);
	return avif;
}

Bytes MakeAvif()
{
	return EncodeAvif({kWidth, kHeight, PatternAt});
}

Bytes MakeHeif()
{
	return EncodeHeif({64, 16, JpegPictureAt, 1, 1, false});
}

Bytes MakeJxl()
{
	return EncodeJxl({kWidth, kHeight, PatternAt});
}

}  // namespace image_fixtures
