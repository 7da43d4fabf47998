// Decodes each file named on the command line through the translation layer and prints one line
// for it: the status, format, size and reason, and a checksum of the pixels when it decoded.
// With --estimate, the header's estimate of the decode's memory first, on a line of its own.
//   usage: decode_report [--pixel X,Y] [--estimate] FILE...
#include <ImageFile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
	for (int i = first; i < argc; i++) {
		if (estimate)
			std::printf("estimate\t%s\t%llu bytes\n", argv[i],
				static_cast<unsigned long long>(ReadImageHeader(argv[i]).DecodeBytes()));
		const DecodedImage image = DecodeImageFile(argv[i]);
		const ImageHeader& header = image.header;
		if (!image.bitmap) {
			std::printf("refused\t%s\t%s\t%u x %u\t%s\n", argv[i],
				header.format != nullptr ? header.format : "-", header.width, header.height,
				header.reason.c_str());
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
		std::printf("\n");
	}
	return 0;
}
