// Small image files of every format read, made with the formats' own libraries (or by hand where
// a format is plain bytes), and the pixels they hold; for the decoding tests and the fuzz seeds.
#ifndef TOLVEX_TEST_IMAGE_FIXTURES_H
#define TOLVEX_TEST_IMAGE_FIXTURES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct JxlEncoderStruct;  // libjxl's encoder

namespace image_fixtures {

using Bytes = std::vector<unsigned char>;

// 5 x 3: an odd width, so formats that pad their rows do.
inline constexpr int kWidth = 5;
inline constexpr int kHeight = 3;

struct Pixel {
	int red, green, blue, alpha;
};

// Distinct values in every channel of every pixel. Alpha falls along the row and one pixel is
// transparent with a colour, so a decoder that premultiplies or clears it shows.
inline Pixel PatternAt(int x, int y)
{
	const int alpha = (x == 1 && y == 1) ? 0 : 255 - 45 * x - 7 * y;
	return {40 * x + 10, 60 * y + 20, 17 * x * y + 5, alpha};
}

inline Pixel OpaquePatternAt(int x, int y)
{
	Pixel p = PatternAt(x, y);
	p.alpha = 255;
	return p;
}

// The GIF's eight palette colours; entry 0 is the transparent one.
inline constexpr Pixel kGifPalette[8] = {{200, 10, 20, 0}, {0, 0, 0, 255}, {255, 255, 255, 255},
	{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {12, 34, 56, 255}, {250, 128, 3, 255}};

inline int GifIndexAt(int x, int y)
{
	return (x + 3 * y) % 8;
}

inline Pixel GifPatternAt(int x, int y)
{
	return kGifPalette[GifIndexAt(x, y)];
}

// Two flat colours side by side survive JPEG almost unchanged, except next to the edge between
// them, where the decoder smooths colour that it stores at half resolution; those pixels are not
// compared.
inline Pixel JpegPictureAt(int x, int)
{
	return x < 32 ? Pixel{200, 40, 90, 255} : Pixel{30, 160, 220, 255};
}

inline constexpr int kAnyValue = -1;
inline Pixel JpegExpectedAt(int x, int y)
{
	if (x >= 28 && x < 36)
		return {kAnyValue, kAnyValue, kAnyValue, kAnyValue};
	return JpegPictureAt(x, y);
}

// The GIF's palette again, with an alpha for every entry (a tRNS chunk).
inline constexpr int kPaletteAlpha[8] = {0, 40, 128, 255, 255, 200, 7, 255};

inline Pixel PalettePngAt(int x, int y)
{
	Pixel p = kGifPalette[GifIndexAt(x, y)];
	p.alpha = kPaletteAlpha[GifIndexAt(x, y)];
	return p;
}

using PatternFunction = Pixel (*)(int, int);

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// The pattern in each format (GIF and the palette PNG: their palettes).
Bytes MakePng();
Bytes MakePalettePng();
Bytes MakeJpeg();
Bytes MakeGif();
Bytes MakeBmp();
Bytes MakeWebp();
Bytes MakeTiff();
Bytes MakeTga();
Bytes MakePnm();

// AVIF, HEIF (HEVC) and JPEG XL through their libraries' own encoders. Lossless AVIF keeps
// the colour samples as they are (4:4:4, no matrix); HEIF is always lossy. `orientation` is
// written as the format stores it (AVIF and HEIF: a rotation and a mirror; JPEG XL: its header).
// Frames after the first hold the same picture with every colour inverted, to tell them apart.
// `cleanAperture`, when given, is written as the AVIF's crop: its eight numbers as the box holds
// them (width, height, horizontal and vertical offset, each a numerator and a denominator).
struct CodedImage {
	int width, height;
	PatternFunction at;
	int orientation = 1;
	int frames = 1;
	bool lossless = true;
	const uint32_t* cleanAperture = nullptr;
};
Bytes EncodeAvif(const CodedImage& image);
Bytes EncodeHeif(const CodedImage& image);  // one frame
Bytes EncodeJxl(const CodedImage& image);
// The whole output of a libjxl encoder whose input is closed.
Bytes JxlEncoderOutput(::JxlEncoderStruct* encoder);
// The AVIF with its brands renamed to the general image brand: a HEIF of AV1 pictures, which
// the HEIF reader takes.
Bytes AvifAsPlainHeif(Bytes avif);
Bytes MakeAvif();  // the pattern, lossless
Bytes MakeHeif();  // the JPEG's picture, 64 x 16
Bytes MakeJxl();   // the pattern, lossless

// Run-length coded TGAs of kWidth x kHeight: colour-mapped (24-bit map, 8-bit indices GifIndexAt,
// rows bottom-up), whose one raw packet runs over rows; or 24-bit true colour, rows top-down, in
// runs of four pixels that cross rows: colour kGifPalette[3 + (x + kWidth * y) / 4], opaque.
Bytes MakeRleTga(bool colourMapped);

// A PNG through libpng: `samples` holds each pixel's channels row by row, as many as the colour
// type has (grey 1, grey+alpha 2, RGB 3, RGBA 4, palette index 1), at the bit depth's range.
// `transparent` is the tRNS colour (one grey value or red, green, blue); empty for none.
struct PngImage {
	int width, height;
	int colourType, bitDepth;
	bool interlaced;
	std::vector<unsigned> samples;
	std::vector<unsigned> transparent;
};
Bytes EncodePng(const PngImage& image);

// A JPEG of inverted CMYK samples (as Adobe stores them), four a pixel, through TurboJPEG.
Bytes EncodeCmykJpeg(int width, int height, const std::vector<unsigned char>& samples);

// A TIFF through libtiff, uncompressed unless `compression` says otherwise: `samples` holds
// each pixel's samples; the last one is an extra sample of kind `extraSample` when that is not
// -1 (EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA).
struct TiffImage {
	int width, height;
	int samplesPerPixel, bitsPerSample;
	int extraSample;
	bool tiled;
	int compression;
	std::vector<unsigned> samples;
};
Bytes EncodeTiff(const TiffImage& image);

// Noise in 64 x 64 pixels (grey in the TIFF), which no format compresses much: most of such a file
// is pixel data, so a cut at three quarters falls inside it.
Bytes MakeNoisyPng();
Bytes MakeNoisyJpeg();
Bytes MakeNoisyWebp();
Bytes MakeNoisyTiff();

// Headers rewritten to claim another size (checksums kept right).
void SetPngSize(Bytes& png, uint32_t width, uint32_t height);
void SetGifScreen(Bytes& gif, uint32_t width, uint32_t height);
void SetJpegSize(Bytes& jpeg, uint32_t width, uint32_t height);
void SetTiffSize(Bytes& tiff, uint32_t width, uint32_t height);  // little-endian files
// A tag of the first directory whose one value is stored in its entry, set to a LONG `value`.
void SetTiffTag(Bytes& tiff, unsigned tag, uint32_t value);
void SetWebpLosslessSize(Bytes& webp, uint32_t width, uint32_t height);

}  // namespace image_fixtures

#endif
