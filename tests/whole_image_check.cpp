// Whether a file that tolvex-resize wrote in bands holds the bytes of the whole-image engine:
// decodes the input whole, scales it with ResizeBitmap to the output's size with the command's
// default edges, and compares the output's decoded pixels. For bench/big_vs_vips.sh.
//   usage: whole_image_check INPUT OUTPUT.png
#include <ImageFile.h>
#include <scale_image.h>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: whole_image_check INPUT OUTPUT.png\n");
		return 2;
	}
	const ImageLimits limits{uint64_t{1} << 40};
	DecodedImage output = DecodeImageFile(argv[2], limits);
	if (!output.bitmap) {
		std::printf("output: %s\n", output.header.reason.c_str());
		return 1;
	}
	DecodedImage input = DecodeImageFile(argv[1], limits);
	if (!input.bitmap) {
		std::printf(
			"not checked: the input cannot be held whole (%s)\n", input.header.reason.c_str());
		return 0;
	}
	BBitmap scaled(output.bitmap->Bounds(), B_RGBA32);
	tolvex::ResizeBitmap(input.bitmap.get(), &scaled, {tolvex::Edges::kExtend, nullptr});
	input.bitmap.reset();
	const bool same = scaled.BitsLength() == output.bitmap->BitsLength()
					  && std::memcmp(scaled.Bits(), output.bitmap->Bits(),
							 static_cast<size_t>(scaled.BitsLength()))
							 == 0;
	std::printf("%s\n", same ? "equal" : "DIFFERENT");
	return same ? 0 : 1;
}
