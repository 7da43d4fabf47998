// Decodes each file named on the command line through the translation layer and prints one line
// for it: the status, format, size and reason, and a checksum of the pixels when it decoded.
// With --estimate, the header's estimate of the decode's memory first, on a line of its own.
// With --rows N, each file is read as rows, N at a time, instead of decoded whole (and the
// line says "streamed" or "whole" after the size).
//   usage: decode_report [--pixel X,Y] [--estimate] [--rows N] FILE...
#include <ImageFile.h>
#include <ImageRows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The file read through ImageRows in bands of `band` rows, as a decode whose bitmap holds the
// rows; `streamed` says whether they were decoded as they were read.
DecodedImage ReadAsRows(const char* path, uint32_t band, bool& streamed)
{
	DecodedImage image;
	const auto rows = ImageRows::Open(path, {}, image.header);
	if (!rows)
		return image;
	streamed = rows->Streamed();
	const BRect bounds(0.0f, 0.0f, static_cast<float>(rows->Width()) - 1.0f,
		static_cast<float>(rows->Height()) - 1.0f);
	auto bitmap = std::make_unique<BBitmap>(bounds, B_RGBA32);
	auto* bits = static_cast<unsigned char*>(bitmap->Bits());
	const size_t rowBytes = size_t{rows->Width()} * 4;
	bool read = true;
	for (uint32_t y = 0; read && y < rows->Height(); y += band)
		read = rows->Read(bits + y * rowBytes, rowBytes, std::min(band, rows->Height() - y));
	read = read && rows->Finish();
	image.header = rows->Header();
	if (read)
		image.bitmap = std::move(bitmap);
	return image;
}

}  // namespace

int main(int argc, char** argv)
{
	int pixelX = -1, pixelY = -1;
	int first = 1;
	if (argc > 2 && std::strcmp(argv[1], "--pixel") == 0) {
		if (std::sscanf(argv[2], "%d,%d", &pixelX, &pixelY) != 2)
			return 2;
		first = 3;
	}
	const bool estimate = first < argc && std::strcmp(argv[first], "--estimate") == 0;
	first += estimate ? 1 : 0;
	uint32_t band = 0;
	if (first + 1 < argc && std::strcmp(argv[first], "--rows") == 0) {
		band = static_cast<uint32_t>(std::strtoul(argv[first + 1], nullptr, 10));
		if (band == 0)
			return 2;
		first += 2;
	}
	for (int i = first; i < argc; i++) {
		if (estimate)
			std::printf("estimate\t%s\t%llu bytes\n", argv[i],
				static_cast<unsigned long long>(ReadImageHeader(argv[i]).DecodeBytes()));
		bool streamed = false;
		const DecodedImage image =
			band > 0 ? ReadAsRows(argv[i], band, streamed) : DecodeImageFile(argv[i]);
		const ImageHeader& header = image.header;
		const char* how = band == 0 ? "" : streamed ? "\tstreamed" : "\twhole";
		if (!image.bitmap) {
			std::printf("refused\t%s\t%s\t%u x %u\t%s%s\n", argv[i],
				header.format != nullptr ? header.format : "-", header.width, header.height,
				header.reason.c_str(), how);
			continue;
		}
		// FNV-1a over the blue-green-red-alpha bytes.
		const auto* bytes = static_cast<const unsigned char*>(image.bitmap->Bits());
		uint64_t hash = 14695981039346656037ull;
		for (int32 at = 0; at < image.bitmap->BitsLength(); at++)
			hash = (hash ^ bytes[at]) * 1099511628211ull;
		std::printf("decoded\t%s\t%s\t%u x %u\t%016llx", argv[i], header.format, header.width,
			header.height, static_cast<unsigned long long>(hash));
		if (pixelX >= 0 && static_cast<uint32_t>(pixelX) < header.width
			&& static_cast<uint32_t>(pixelY) < header.height) {
			const unsigned char* p = bytes + (size_t(pixelY) * header.width + size_t(pixelX)) * 4;
			std::printf("\tbgra %u %u %u %u", p[0], p[1], p[2], p[3]);
		}
		std::printf("%s\n", how);
	}
	return 0;
}
