// Writes the viewer's sample image (the test pattern, 640 x 480) to the path it is given.
#include "sample_pattern.h"

#include <cstdio>

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s OUTPUT.ppm\n", argv[0]);
		return 2;
	}
	if (!WritePpm(MakeTestPattern(640, 480), argv[1])) {
		std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
		return 1;
	}
	return 0;
}
