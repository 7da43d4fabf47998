// WebP on libwebp: lossy and lossless still images, and the first frame of an animation on its
// canvas (transparent black around the frame).
#include "translator.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace translation {
namespace {

Verdict FromStatus(VP8StatusCode status)
{
	// With no default label, a status not named here also reaches the last return and counts as
	// undecodable data.
	switch (status) {
		case VP8_STATUS_OK:
			return {};
		case VP8_STATUS_NOT_ENOUGH_DATA:
			return Truncated();
		case VP8_STATUS_UNSUPPORTED_FEATURE:
			return Unsupported("a WebP feature this decoder lacks");
		case VP8_STATUS_OUT_OF_MEMORY:
			return Corrupt("out of memory");
		case VP8_STATUS_INVALID_PARAM:
			return Corrupt("invalid parameter");
		case VP8_STATUS_BITSTREAM_ERROR:
			return Corrupt("bitstream error");
		case VP8_STATUS_SUSPENDED:
		case VP8_STATUS_USER_ABORT:
			break;
	}
	return Corrupt("undecodable data");
}

// Bytes 4 to 7 hold the RIFF size and are not compared. The length test comes first so that
// neither memcmp reads past a shorter file.
bool Matches(Span bytes)
{
	return bytes.size >= 12 && std::memcmp(bytes.data, "RIFF", 4) == 0
		   && std::memcmp(bytes.data + 8, "WEBP", 4) == 0;
}

// For an animation libwebp reports the canvas here, not the first frame, and DecodeFirstFrame
// relies on that when it places the frame.
Verdict ReadSize(Span bytes, ImageSize& size)
{
	WebPBitstreamFeatures features;
	if (Verdict verdict = FromStatus(WebPGetFeatures(bytes.data, bytes.size, &features));
		!verdict.Ok())
		return verdict;
	// Tested while still signed: a negative side would turn into a huge one in the casts below.
	if (features.width <= 0 || features.height <= 0)
		return Corrupt("no pixels");
	size = {static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)};
	return {};
}

// Decodes a still image (or one frame's bitstream) into a packed blue-green-red-alpha block.
Verdict DecodeStill(const uint8_t* data, size_t size, int width, int height, unsigned char* out)
{
	WebPDecoderConfig config;
	if (!WebPInitDecoderConfig(&config))
		return Corrupt("libwebp version mismatch");
	if (Verdict verdict = FromStatus(WebPGetFeatures(data, size, &config.input)); !verdict.Ok())
		return verdict;
	// The caller laid out the block from width and height, so a bitstream of any other size must
	// stop before it is written there.
	if (config.input.width != width || config.input.height != height)
		return Corrupt("the frame's size differs from its header");
	config.output.colorspace = MODE_BGRA;
	// libwebp writes straight into the caller's block, and WebPFreeDecBuffer below leaves that
	// block alone. For 100 x 50 pixels the stride is 400 bytes and the size 20000.
	config.output.is_external_memory = 1;
	config.output.u.RGBA.rgba = out;
	config.output.u.RGBA.stride = width * 4;
	config.output.u.RGBA.size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
	const VP8StatusCode status = WebPDecode(data, size, &config);
	WebPFreeDecBuffer(&config.output);
	return FromStatus(status);
}

struct DemuxDeleter {
	void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// Writes only the frame's own rectangle, so the transparent black around it must already be in
// pixels.
Verdict DecodeFirstFrame(Span bytes, ImageSize size, unsigned char* pixels)
{
	const WebPData data{bytes.data, bytes.size};
	WebPDemuxState state;
	// The internal call is used because it reports the state while still refusing a partial file.
	// The demuxer keeps pointing into bytes rather than copying them.
	std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(
		WebPDemuxInternal(&data, 0, &state, WEBP_DEMUX_ABI_VERSION));
	if (!demux)
		return state == WEBP_DEMUX_PARSING_HEADER ? Truncated() : Corrupt("unreadable container");
	WebPIterator frame;
	// Frames count from 1; 0 would ask for the last one.
	if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
		return Corrupt("no frame");
	// Added in 64 bits so that the sums cannot overflow an int. At offset 100 a frame 300 wide
	// ends at 400, which fits a canvas of 400 but not one of 399.
	const uint64_t frameRight = uint64_t(frame.x_offset) + uint64_t(frame.width);
	const uint64_t frameBottom = uint64_t(frame.y_offset) + uint64_t(frame.height);
	// From here failures are kept in verdict instead of returned, so that the iterator is still
	// released at the end.
	Verdict verdict;
	if (frame.width <= 0 || frame.height <= 0 || frameRight > size.width
		|| frameBottom > size.height)
		verdict = Corrupt("frame outside the canvas");
	// DecodeStill packs rows at the frame's width, while canvas rows are size.width apart, hence a
	// block of its own.
	std::vector<unsigned char> decoded;
	if (verdict.Ok()) {
		decoded.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4);
		verdict = DecodeStill(
			frame.fragment.bytes, frame.fragment.size, frame.width, frame.height, decoded.data());
	}
	if (verdict.Ok()) {
		const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
		// On a canvas 10 wide, a frame at (2, 3) starts at byte (10 * 3 + 2) * 4 = 128 and its
		// next row at 168.
		for (int y = 0; y < frame.height; y++)
			std::memcpy(pixels
							+ (size_t{size.width} * static_cast<size_t>(frame.y_offset + y)
								  + static_cast<size_t>(frame.x_offset))
								  * 4,
				decoded.data() + rowBytes * static_cast<size_t>(y), rowBytes);
	}
	WebPDemuxReleaseIterator(&frame);
	return verdict;
}

// The container's ICCP, EXIF and XMP chunks, as the demuxer finds them; a simple file (one
// bitstream, no extended header) has none. Some writers put JPEG's "Exif\0\0" before the EXIF
// block: it is left out.
void ReadMetadata(Span bytes, ImageMetadata& metadata)
{
	const WebPData data{bytes.data, bytes.size};
	std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
	// Not an error: the pixels are already decoded, and the picture just goes without metadata.
	if (!demux)
		return;
	// Copies the first chunk of that name, since the iterator only points into the file's bytes;
	// without one, the vector stays as it was.
	const auto take = [&](const char* fourcc, std::vector<unsigned char>& into) {
		WebPChunkIterator chunk;
		if (WebPDemuxGetChunk(demux.get(), fourcc, 1, &chunk)) {
			into.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
			WebPDemuxReleaseChunkIterator(&chunk);
		}
	};
	take("ICCP", metadata.iccProfile);
	take("EXIF", metadata.exif);
	take("XMP ", metadata.xmp);
	// Spelled out by character so that sizeof is 6; a string literal would add its own terminating
	// zero.
	constexpr unsigned char kExifName[] = {'E', 'x', 'i', 'f', 0, 0};
	if (metadata.exif.size() >= sizeof kExifName
		&& std::equal(kExifName, kExifName + sizeof kExifName, metadata.exif.begin()))
		metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + sizeof kExifName);
}

Verdict Decode(
	Span bytes, ImageSize size, unsigned char* pixels, const ImageLimits&, ImageMetadata& metadata)
{
	WebPBitstreamFeatures features;
	if (Verdict verdict = FromStatus(WebPGetFeatures(bytes.data, bytes.size, &features));
		!verdict.Ok())
		return verdict;
	// WebPDecode refuses animated files, so these go through the demuxer, which hands over one
	// frame's bitstream.
	const Verdict verdict = features.has_animation
								? DecodeFirstFrame(bytes, size, pixels)
								: DecodeStill(bytes.data, bytes.size, static_cast<int>(size.width),
									static_cast<int>(size.height), pixels);
	if (verdict.Ok())
		ReadMetadata(bytes, metadata);
	return verdict;
}

}  // namespace

// An animation's first frame is decoded apart, then copied onto the canvas.
const Translator kWebpTranslator = {"WebP", Matches, ReadSize, Decode, 4};

}  // namespace translation
