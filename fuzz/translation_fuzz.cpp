// Feeds arbitrary file bytes to the translation layer, as an untrusted file would come: under the
// sanitizers no input may read or write outside a buffer, and every answer is either a whole
// bitmap of the declared size or a refusal with a reason.
#include <ImageFile.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// 4 megapixels at most: a 16 MiB bitmap, so that the memory limit catches only leaks and
	// runaway allocations, never an image the budget let through.
	const ImageLimits limits{uint64_t{1} << 22};
	DecodedImage image = DecodeImageBytes(data, size, limits);
	const ImageHeader& header = image.header;
	if (image.bitmap) {
		const uint64_t length = uint64_t{header.width} * header.height * 4;
		if (header.status != ImageStatus::kOk || !header.reason.empty()
			|| static_cast<uint64_t>(image.bitmap->BitsLength()) != length
			|| image.bitmap->ColorSpace() != B_RGBA32)
			std::abort();
		// Every byte is read once, so that memory the decoder left undefined shows under MSan
		// and a short block under ASan.
		const auto* bytes = static_cast<const unsigned char*>(image.bitmap->Bits());
		unsigned sum = 0;
		for (uint64_t at = 0; at < length; at++)
			sum += bytes[at];
		static_cast<void>(*static_cast<volatile unsigned*>(&sum));
		// Turned upright by whatever orientation the metadata gave: the same pixels, moved.
		DecodedImage turned = std::move(image);
		const uint8_t orientation = turned.metadata.orientation;
		if (orientation < 1 || orientation > 8)
			std::abort();
		if (TurnUpright(turned)
			&& (!turned.bitmap || turned.metadata.orientation != 1
				|| static_cast<uint64_t>(turned.bitmap->BitsLength()) != length))
			std::abort();
	} else if (header.status == ImageStatus::kOk || header.reason.empty()) {
		std::abort();
	}
	return 0;
}
