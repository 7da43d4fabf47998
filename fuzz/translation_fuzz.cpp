// Feeds arbitrary file bytes to the translation layer, as an untrusted file would come: under the
// sanitizers no input may read or write outside a buffer, and every answer is either a whole
// bitmap of the declared size or a refusal with a reason. The same bytes are read as rows from
// a file too, in bands of a few rows: what they give when both succeed is the whole decode's.
#include <ImageFile.h>
#include <ImageRows.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The bytes as a file in memory, read as rows in bands of five; compared with `whole`'s pixels
// when it has any.
void ReadAsRows(const uint8_t* data, size_t size, uint64_t maxPixels, const BBitmap* whole)
{
	const int descriptor = memfd_create("fuzz", MFD_CLOEXEC);
	if (descriptor < 0)
		return;
	size_t written = 0;
	while (written < size) {
		const ssize_t got = write(descriptor, data + written, size - written);
		if (got <= 0)
			break;
		written += static_cast<size_t>(got);
	}
	if (written == size && lseek(descriptor, 0, SEEK_SET) == 0) {
		ImageHeader header;
		const auto rows =
			ImageRows::OpenHeader(descriptor, {maxPixels, uint64_t{64} << 20}, header);
		if (!rows && (header.status == ImageStatus::kOk || header.reason.empty()))
			std::abort();
		if (rows) {
			const size_t rowBytes = size_t{rows->Width()} * 4;
			std::vector<unsigned char> pixels(rowBytes * rows->Height());
			bool read = true;
			for (uint32_t y = 0; read && y < rows->Height(); y += 5)
				read = rows->Read(pixels.data() + y * rowBytes, rowBytes,
					std::min<uint32_t>(5, rows->Height() - y));
			read = read && rows->Finish();
			if (!read
				&& (rows->Header().status == ImageStatus::kOk || rows->Header().reason.empty()))
				std::abort();
			if (read && whole != nullptr
				&& (static_cast<size_t>(whole->BitsLength()) != pixels.size()
					|| std::memcmp(whole->Bits(), pixels.data(), pixels.size()) != 0))
				std::abort();
		}
	}
	close(descriptor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// 4 megapixels at most: a 16 MiB bitmap, so that the memory limit catches only leaks and
	// runaway allocations, never an image the budget let through.
	const ImageLimits limits{uint64_t{1} << 22};
	DecodedImage image = DecodeImageBytes(data, size, limits);
	ReadAsRows(data, size, limits.maxPixels, image.bitmap.get());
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
