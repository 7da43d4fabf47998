// Writes the viewer's sample image (the test pattern, 640 x 480 unless a size is given) to the
// path it is given.
#include "sample_pattern.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
	if (argc != 2 && argc != 4) {
		std::fprintf(stderr, "usage: %s OUTPUT.ppm [WIDTH HEIGHT]\n", argv[0]);
		return 2;
	}
	const int32 width = argc == 4 ? std::atoi(argv[2]) : 640;
	const int32 height = argc == 4 ? std::atoi(argv[3]) : 480;
	if (width < 1 || height < 1 || width > 65535 || height > 65535) {
		std::fprintf(stderr, "%s: the size must be 1 to 65535 pixels each way\n", argv[0]);
		return 2;
	}
	if (!WritePpm(MakeTestPattern(width, height), argv[1])) {
		std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
		return 1;
	}
	return 0;
}
