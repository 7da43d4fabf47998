// Image files in the stored layouts that decide how a decoder can give rows: TIFF strips of any
// height and tiles with edge tiles, GIF frames plain or interlaced, binary and text PNM, TGA in
// either row order, raw or run-length coded. The samples are noise from a seed, so that a row
// given twice, out of order or from the wrong band shows.
#ifndef TOLVEX_TEST_LAYOUT_FIXTURES_H
#define TOLVEX_TEST_LAYOUT_FIXTURES_H

#include <cstdint>
#include <filesystem>
#include <vector>

namespace layout_fixtures {

using Bytes = std::vector<unsigned char>;

// A TIFF through libtiff. Grey, RGB or palette (`photometric` as libtiff names it), with
// `samples` samples a pixel of which the last is an extra sample of kind `extraSample` when that
// is not -1; in strips of `rowsPerStrip` rows, or in tiles when tileWidth is not 0.
struct TiffLayout {
	int width = 37, height = 23;
	int photometric = 2;  // PHOTOMETRIC_RGB
	int samples = 3;
	int bits = 8;
	int extraSample = -1;
	int rowsPerStrip = 0;  // 0: one strip
	int tileWidth = 0, tileHeight = 0;
	int compression = 1;  // COMPRESSION_NONE
	int orientation = 1;
	bool separatePlanes = false;
};
void WriteTiff(const std::filesystem::path& path, const TiffLayout& layout);
Bytes TiffOf(const TiffLayout& layout);

// A GIF of eight colours whose one frame covers (left, top, frameWidth, frameHeight) of the
// canvas; `transparent` is the transparent index, -1 for none.
struct GifLayout {
	int width = 37, height = 23;
	int left = 0, top = 0, frameWidth = 37, frameHeight = 23;
	bool interlaced = false;
	int transparent = -1;
};
Bytes GifOf(const GifLayout& layout);

// A PNM of kind '1' to '6' and the given largest sample value (unused for bitmaps).
Bytes PnmOf(char kind, int width, int height, unsigned largest);

// A TGA of image type 1, 2, 3 (raw) or 9, 10, 11 (run-length coded; runs cross rows), with the
// given pixel depth, row order and alpha bits; colour-mapped ones have a 24-bit map of 200
// entries from index 3 on, and some indices outside it.
struct TgaLayout {
	int width = 37, height = 23;
	int imageType = 2;
	int depth = 24;
	bool topDown = true;
	bool rightToLeft = false;
	int alphaBits = 0;
};
Bytes TgaOf(const TgaLayout& layout);

}  // namespace layout_fixtures

#endif
