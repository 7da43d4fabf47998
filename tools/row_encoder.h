// Encoders that take an image's rows in order and pass the encoded bytes on as they are made,
// so that neither the image nor its encoding has to be in memory whole.
#ifndef TOLVEX_ROW_ENCODER_H
#define TOLVEX_ROW_ENCODER_H

#include "image_encoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// Where the encoded bytes go, in order; false (with a reason in `error`) ends the encoding.
using ByteSink = std::function<bool(std::span<const unsigned char> bytes, std::string& error)>;

// Writes bytes again over some that the sink has already taken, `offset` bytes from the start
// of the output: possible in a file, not in a pipe. A TIFF, whose file ends by going back to
// its header, is streamed only into an output that has one; without, it is made in memory.
using ByteRewriter =
	std::function<bool(uint64_t offset, std::span<const unsigned char> bytes, std::string& error)>;

class RowEncoder {
  public:
	// An encoder of a width x height image in `format` (alpha kept when `alpha` and the format
	// has it, KeepsAlpha), or null with the reason. The sink is called from WriteRows and Finish.
	// With metadata.grey the rows' blue byte is written as one grey sample (PNG grey, or grey and
	// alpha; a one-component JPEG); the metadata's profile, EXIF and XMP go in before the
	// pixels (PNG iCCP, eXIf and iTXt; JPEG APP2, as many as the profile needs, and APP1).
	static std::unique_ptr<RowEncoder> Start(ImageFormat format, uint32_t width, uint32_t height,
		bool alpha, const EncodeOptions& options, ByteSink sink, std::string& error,
		const ImageMetadata& metadata = ImageMetadata{}, ByteRewriter rewrite = {});
	virtual ~RowEncoder() = default;

	// The next `count` rows of blue, green, red, alpha pixels, `stride` bytes apart. False with
	// the reason once the encoder or the sink fails; nothing more is written then.
	virtual bool WriteRows(
		const unsigned char* first, size_t stride, uint32_t count, std::string& error) = 0;

	// Metadata found only once every row had been read (a PNG's EXIF or XMP after its pixels),
	// written after the pixels where the format allows it: PNG eXIf and iTXt chunks before
	// IEND. Call once, before Finish; false (nothing taken) for a format whose metadata has
	// to come first (JPEG's markers).
	virtual bool AddTrailingMetadata(const ImageMetadata&) { return false; }

	// Ends the file once every row is written, and hands the last bytes to the sink.
	virtual bool Finish(std::string& error) = 0;
};

#endif
