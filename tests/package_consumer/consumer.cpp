// Scales a tiny bitmap with the installed engine and checks a few bytes of the result.
#include <tolvex/Bitmap.h>
#include <tolvex/tolvex_resizer.h>

#include <cstdio>
#include <cstring>

int main()
{
	// A 2 x 1 source, opaque red then opaque blue (bytes blue, green, red, alpha).
	BBitmap source(BRect(0, 0, 1, 0), B_RGBA32);
	const unsigned char pixels[8] = {0, 0, 255, 255, 255, 0, 0, 255};
	if (source.Bits() == nullptr)
		return 1;
	std::memcpy(source.Bits(), pixels, sizeof pixels);

	// Enlarged to 4 x 1: corner-aligned, so the first pixel is the source's first; reduced to
	// 1 x 1: the mean of both.
	BBitmap wide(BRect(0, 0, 3, 0), B_RGBA32);
	BBitmap narrow(BRect(0, 0, 0, 0), B_RGBA32);
	ResizeBitmap(&source, &wide);
	ResizeBitmap(&source, &narrow);
	const auto* w = static_cast<const unsigned char*>(wide.Bits());
	const auto* n = static_cast<const unsigned char*>(narrow.Bits());
	const bool right = std::memcmp(w, pixels, 4) == 0 && n[0] == 128 && n[2] == 128 && n[3] == 255;
	std::printf("first enlarged pixel %d %d %d %d, reduced pixel %d %d %d %d: %s\n", w[0], w[1],
		w[2], w[3], n[0], n[1], n[2], n[3], right ? "as expected" : "WRONG");
	return right ? 0 : 1;
}
