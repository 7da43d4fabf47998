// Photos as cameras and editors write them: small pictures stored turned, with EXIF blocks,
// colour profiles and XMP packets, each file written by its format's own library.
#ifndef TOLVEX_TEST_PHOTO_FIXTURES_H
#define TOLVEX_TEST_PHOTO_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace photo_fixtures {

using Bytes = std::vector<unsigned char>;

// Pixels as red, green, blue, alpha bytes, row by row.
struct Picture {
	int width = 0, height = 0;
	Bytes rgba;

	size_t Offset(int x, int y) const
	{
		return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
	}
	const unsigned char* At(int x, int y) const { return rgba.data() + Offset(x, y); }
	unsigned char* At(int x, int y) { return rgba.data() + Offset(x, y); }
};

// A picture of `columns` x `rows` flat blocks of `block` x `block` pixels, each block its own
// opaque colour (grey ones when `grey`). Flat blocks of eight survive JPEG's transform unchanged
// in every arrangement, so a JPEG of the blocks in any order decodes to the same colours.
Picture Blocks(int columns, int rows, int block, bool grey = false);

// The picture as a camera stores it for each EXIF orientation: turned or mirrored so that
// turning it as the orientation says gives the picture back (6: stored a quarter turn
// counter-clockwise, to be turned clockwise).
Picture StoredFor(const Picture& upright, int orientation);

// What a file carries besides its pixels.
struct Metadata {
	Bytes iccProfile, exif, xmp;
};

// An EXIF block as cameras write one: a TIFF header in the given byte order, a first directory
// with Make "TolvexCam", Orientation and a pointer to an EXIF directory with a DateTimeOriginal.
Bytes MakeExif(int orientation, bool bigEndian = false);

// An XMP packet that names the orientation too, as tiff:Orientation="N".
Bytes MakeXmp(int orientation);

// ICC profiles written by Little CMS: RGB on wide-gamut primaries (those of Adobe RGB (1998)),
// with a private tag of `padding` bytes when that is not 0; grey; and a CMYK one.
Bytes MakeWideRgbProfile(size_t padding = 0);
Bytes MakeGreyProfile();
Bytes MakeCmykProfile();

// The picture written with its metadata: a PNG through libpng (grey or grey and alpha when
// `grey`, RGBA when any alpha is not 255, else RGB; iCCP, eXIf, iTXt for XMP); a JPEG through
// libjpeg, quality 100, no subsampling, 1 (grey), 3 or 4 components (inverted CMYK as Adobe
// writes it, from the colour's complements), with APP1 and APP2 markers; a lossless WebP
// through libwebp with ICCP, EXIF and XMP chunks added by libwebpmux.
Bytes PngWith(const Picture& picture, const Metadata& metadata, bool grey = false);
Bytes JpegWith(const Picture& picture, const Metadata& metadata, int components = 3);
Bytes WebpWith(const Picture& picture, const Metadata& metadata);
// An RGB TIFF through libtiff with its own Orientation tag, ICC profile tag and XMP tag (its
// metadata's EXIF is not written).
Bytes TiffWith(const Picture& picture, int orientation, const Metadata& metadata);

// A lossless JPEG XL through libjxl, in the container: the codestream's orientation, the
// profile as its colour encoding, and the EXIF block (behind its four-byte offset) and XMP packet
// in "Exif" and "xml " boxes, Brotli-compressed ("brob") when `compressed`, and before the
// codestream unless `afterCodestream` (as tools that add metadata to a file write them).
struct JxlBoxes {
	bool compressed = false;
	bool afterCodestream = false;
};
Bytes JxlWith(
	const Picture& picture, int orientation, const Metadata& metadata, JxlBoxes boxes = {});

// Small photos for the translation fuzz target's first inputs, named by what they hold: sound
// metadata in each format, and EXIF blocks and profiles damaged in the ways readers trip on.
std::vector<std::pair<std::string, Bytes>> MetadataSeeds();

}  // namespace photo_fixtures

#endif
