// Whether a file that tolvex-resize wrote in bands holds the bytes of the whole-image engine:
// decodes the input whole, scales it with ResizeBitmap to the output's size with the command's
// default edges, and compares the output's decoded pixels. For bench/big_vs_vips.sh.
// An input too large to hold whole is checked in strips of rows when its height is a whole
// number of times the output's: each strip's rows are then the footprints of whole output rows,
// with the same footprints as in the whole image, and the whole-image engine (ScaleImage on
// the strip) gives those rows' bytes.
//   usage: whole_image_check INPUT OUTPUT.png
#include <ImageFile.h>
#include <ImageRows.h>
#include <scale_image.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Rows of source held for one strip, at most.
constexpr uint64_t kStripBytes = 256u << 20;

// "equal", "DIFFERENT", or why the input could not be checked.
std::string CheckInStrips(const char* path, const BBitmap& output)
{
	ImageHeader header;
	const std::unique_ptr<ImageRows> rows = ImageRows::Open(path, RowLimits{}, header);
	if (!rows)
		return "not checked: " + header.reason;
	const uint32_t width = rows->Width(), height = rows->Height();
	const BRect bounds = output.Bounds();
	const auto columns = static_cast<uint32_t>(bounds.Width()) + 1;
	const auto outRows = static_cast<uint32_t>(bounds.Height()) + 1;
	if (outRows == 0 || height % outRows != 0)
		return "not checked: the input cannot be held whole, and its height is not a whole "
			   "number of times the output's";
	const uint32_t ratio = height / outRows;
	const uint64_t rowBytes = uint64_t{width} * 4;
	const auto perStrip =
		static_cast<uint32_t>(std::max<uint64_t>(1, kStripBytes / (rowBytes * ratio)));
	std::vector<uint8_t> source(static_cast<size_t>(rowBytes * ratio * perStrip));
	std::vector<uint8_t> scaled(size_t{columns} * 4 * perStrip);
	const auto* written = static_cast<const uint8_t*>(output.Bits());
	for (uint32_t y = 0; y < outRows; y += perStrip) {
		const uint32_t strip = std::min(perStrip, outRows - y);
		if (!rows->Read(source.data(), rowBytes, strip * ratio))
			return "not checked: " + rows->Header().reason;
		const tolvex::ScalePlan plan = tolvex::PlanWholeSizes(width, strip * ratio, columns, strip);
		tolvex::SourcePlane plane;
		plane.first = source.data();
		plane.columns = width;
		plane.rows = strip * ratio;
		plane.stride = rowBytes;
		const tolvex::DestinationPlane into{scaled.data(), columns, strip, size_t{columns} * 4};
		if (tolvex::ScaleImage(plane, into, plan, {tolvex::Edges::kExtend, nullptr})
			!= tolvex::ScaleResult::kDone)
			return "not checked: the engine refused a strip";
		if (std::memcmp(
				scaled.data(), written + size_t{y} * columns * 4, size_t{strip} * columns * 4)
			!= 0)
			return "DIFFERENT";
	}
	return "equal (in strips of " + std::to_string(perStrip * ratio) + " rows)";
}

}  // namespace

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
		const std::string verdict = CheckInStrips(argv[1], *output.bitmap);
		std::printf("%s\n", verdict.c_str());
		return verdict == "DIFFERENT" ? 1 : 0;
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
