// Writes the fuzz run's first inputs: a small valid file of every format read, a few of the
// variants that take other paths through the decoders (tRNS, 16 bits, CMYK, tiles, alpha,
// sequences, rotations), and photos with metadata, sound and damaged (EXIF cut short, looping
// or pointing past its end, a profile claiming more than it holds).
//   usage: write_seeds FOLDER
#include "image_fixtures.h"
#include "layout_fixtures.h"
#include "photo_fixtures.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <utility>

using namespace image_fixtures;

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
		return 2;
	}
	const std::filesystem::path folder = argv[1];
	std::filesystem::create_directories(folder);
	const PngImage greyTrns{4, 2, PNG_COLOR_TYPE_GRAY, 16, true,
		{0, 9000, 18000, 27000, 36000, 45000, 54000, 63000}, {9000}};
	const TiffImage tiledAlpha{5, 3, 4, 8, EXTRASAMPLE_UNASSALPHA, true, COMPRESSION_LZW,
		std::vector<unsigned>(5 * 3 * 4, 77)};
	const std::pair<const char*, Bytes> seeds[] = {
		{"pattern.png", MakePng()},
		{"palette.png", MakePalettePng()},
		{"grey-trns-16-interlaced.png", EncodePng(greyTrns)},
		{"pattern.jpg", MakeJpeg()},
		{"cmyk.jpg", EncodeCmykJpeg(8, 8, std::vector<unsigned char>(8 * 8 * 4, 200))},
		{"pattern.gif", MakeGif()},
		{"pattern.webp", MakeWebp()},
		{"pattern.tif", MakeTiff()},
		{"tiled-alpha.tif", EncodeTiff(tiledAlpha)},
		{"pattern.bmp", MakeBmp()},
		{"pattern.tga", MakeTga()},
		{"pattern.ppm", MakePnm()},
		{"pattern.avif", MakeAvif()},
		{"sequence-rotated.avif", EncodeAvif({kWidth, kHeight, PatternAt, 6, 2, false})},
		{"picture.heic", MakeHeif()},
		{"alpha-rotated-av1.heif", AvifAsPlainHeif(EncodeAvif({kWidth, kHeight, PatternAt, 6}))},
		{"pattern.jxl", MakeJxl()},
		{"animation-lossy.jxl", EncodeJxl({kWidth, kHeight, PatternAt, 5, 2, false})},
		// The stored layouts that the decoders of rows follow.
		{"strips-deflate.tif", layout_fixtures::TiffOf(
								   {.width = 9, .height = 7, .rowsPerStrip = 2, .compression = 8})},
		{"tiles-planes.tif", layout_fixtures::TiffOf({.width = 9,
								 .height = 7,
								 .samples = 4,
								 .extraSample = 2,
								 .tileWidth = 16,
								 .tileHeight = 16,
								 .compression = 8,
								 .separatePlanes = true})},
		{"palette-strips.tif",
			layout_fixtures::TiffOf(
				{.width = 9, .height = 7, .photometric = 3, .samples = 1, .rowsPerStrip = 3})},
		{"frame-inside.gif", layout_fixtures::GifOf({9, 7, 2, 1, 5, 4, false, 3})},
		{"interlaced.gif", layout_fixtures::GifOf({9, 7, 0, 0, 9, 7, true, -1})},
		{"grey-16.pgm", layout_fixtures::PnmOf('5', 9, 7, 65535)},
		{"bitmap.pbm", layout_fixtures::PnmOf('4', 9, 7, 1)},
		{"runs-top-down.tga", layout_fixtures::TgaOf({.width = 9, .height = 7, .imageType = 10})},
		{"runs-mapped.tga",
			layout_fixtures::TgaOf({.width = 9, .height = 7, .imageType = 9, .depth = 8})},
	};
	for (const auto& [name, bytes] : seeds)
		WriteFile(folder / name, bytes);
	for (const auto& [name, bytes] : photo_fixtures::MetadataSeeds())
		WriteFile(folder / name, bytes);
	return 0;
}
