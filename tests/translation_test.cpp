// Image files of every supported format decoded into bitmaps, and broken files refused.
#include <TranslationUtils.h>

#include <SDL.h>
#include <SDL_image.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "temp_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// 5 x 3: an odd width, so formats that pad their rows do.
constexpr int kWidth = 5;
constexpr int kHeight = 3;

struct Pixel {
	int red, green, blue, alpha;
};

// Distinct values in every channel of every pixel. Alpha falls along the row and one pixel is
// transparent with a colour, so a decoder that premultiplies or clears it shows.
Pixel PatternAt(int x, int y)
{
	const int alpha = (x == 1 && y == 1) ? 0 : 255 - 45 * x - 7 * y;
	return {40 * x + 10, 60 * y + 20, 17 * x * y + 5, alpha};
}

Pixel OpaquePatternAt(int x, int y)
{
	Pixel p = PatternAt(x, y);
	p.alpha = 255;
	return p;
}

// The GIF's eight palette colours; entry 0 is the transparent one.
constexpr Pixel kGifPalette[8] = {{200, 10, 20, 0}, {0, 0, 0, 255}, {255, 255, 255, 255},
	{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {12, 34, 56, 255}, {250, 128, 3, 255}};

int GifIndexAt(int x, int y)
{
	return (x + 3 * y) % 8;
}

Pixel GifPatternAt(int x, int y)
{
	return kGifPalette[GifIndexAt(x, y)];
}

// Two flat colours side by side survive JPEG almost unchanged, except next to the edge between
// them, where the decoder smooths colour that it stores at half resolution; those pixels are not
// compared.
Pixel JpegPictureAt(int x, int)
{
	return x < 32 ? Pixel{200, 40, 90, 255} : Pixel{30, 160, 220, 255};
}

constexpr int kAnyValue = -1;
Pixel JpegExpectedAt(int x, int y)
{
	if (x >= 28 && x < 36)
		return {kAnyValue, kAnyValue, kAnyValue, kAnyValue};
	return JpegPictureAt(x, y);
}

using temp_files::ReadFile;
using temp_files::TempDir;

void WriteFile(const fs::path& path, const Bytes& bytes)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file.write(
		reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutLittle16(Bytes& out, unsigned value)
{
	out.push_back(static_cast<unsigned char>(value & 0xFF));
	out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

void PutLittle32(Bytes& out, unsigned value)
{
	PutLittle16(out, value & 0xFFFF);
	PutLittle16(out, value >> 16);
}

using PatternFunction = Pixel (*)(int, int);

// An SDL surface in red, green, blue, alpha byte order holding the pattern.
struct SurfaceDeleter {
	void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
std::unique_ptr<SDL_Surface, SurfaceDeleter> PatternSurface(
	int width, int height, PatternFunction at)
{
	std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
		SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
	if (!surface)
		throw std::runtime_error(SDL_GetError());
	for (int y = 0; y < height; y++) {
		auto* row = static_cast<unsigned char*>(surface->pixels) + y * surface->pitch;
		for (int x = 0; x < width; x++) {
			const Pixel p = at(x, y);
			row[4 * x + 0] = static_cast<unsigned char>(p.red);
			row[4 * x + 1] = static_cast<unsigned char>(p.green);
			row[4 * x + 2] = static_cast<unsigned char>(p.blue);
			row[4 * x + 3] = static_cast<unsigned char>(p.alpha);
		}
	}
	return surface;
}

Bytes SavedBy(const std::function<int(SDL_Surface*, const char*)>& save, int width, int height,
	PatternFunction at)
{
	TempDir dir;
	const fs::path path = dir.Path() / "image";
	auto surface = PatternSurface(width, height, at);
	if (save(surface.get(), path.c_str()) != 0)
		throw std::runtime_error(SDL_GetError());
	return ReadFile(path);
}

Bytes MakePng()
{
	return SavedBy(IMG_SavePNG, kWidth, kHeight, PatternAt);
}

Bytes MakeJpeg()
{
	return SavedBy([](SDL_Surface* s, const char* path) { return IMG_SaveJPG(s, path, 100); }, 64,
		16, JpegPictureAt);
}

// 24 bits a pixel, rows bottom-up, each padded to four bytes.
Bytes MakeBmp()
{
	const unsigned rowBytes = (kWidth * 3 + 3) / 4 * 4;
	const unsigned pixelBytes = rowBytes * kHeight;
	Bytes out = {'B', 'M'};
	PutLittle32(out, 54 + pixelBytes);
	PutLittle32(out, 0);
	PutLittle32(out, 54);
	PutLittle32(out, 40);
	PutLittle32(out, kWidth);
	PutLittle32(out, kHeight);
	PutLittle16(out, 1);
	PutLittle16(out, 24);
	for (unsigned value : {0u, pixelBytes, 2835u, 2835u, 0u, 0u})
		PutLittle32(out, value);
	for (int y = kHeight - 1; y >= 0; y--) {
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			out.insert(
				out.end(), {static_cast<unsigned char>(p.blue), static_cast<unsigned char>(p.green),
							   static_cast<unsigned char>(p.red)});
		}
		out.resize(out.size() + rowBytes - kWidth * 3, 0);
	}
	return out;
}

// Binary colour PNM.
Bytes MakePnm()
{
	const std::string header =
		"P6\n# test pattern\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
	Bytes out(header.begin(), header.end());
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			out.insert(
				out.end(), {static_cast<unsigned char>(p.red), static_cast<unsigned char>(p.green),
							   static_cast<unsigned char>(p.blue)});
		}
	return out;
}

// The GIF's palette again, with an alpha for every entry (a tRNS chunk).
constexpr int kPaletteAlpha[8] = {0, 40, 128, 255, 255, 200, 7, 255};

Pixel PalettePngAt(int x, int y)
{
	Pixel p = kGifPalette[GifIndexAt(x, y)];
	p.alpha = kPaletteAlpha[GifIndexAt(x, y)];
	return p;
}

void PutBig32(Bytes& out, uLong value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<unsigned char>(value >> shift & 0xFF));
}

void PutPngChunk(Bytes& out, const char* type, const Bytes& data)
{
	PutBig32(out, data.size());
	Bytes typed(type, type + 4);
	typed.insert(typed.end(), data.begin(), data.end());
	out.insert(out.end(), typed.begin(), typed.end());
	PutBig32(out, crc32(0, typed.data(), static_cast<uInt>(typed.size())));
}

// An 8-bit palette PNG whose entries carry alpha: decoded to the entries' colours and alphas.
Bytes MakePalettePng()
{
	Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	Bytes header;
	PutBig32(header, kWidth);
	PutBig32(header, kHeight);
	header.insert(header.end(), {8, 3, 0, 0, 0});
	Bytes palette, alphas;
	for (int i = 0; i < 8; i++) {
		palette.insert(palette.end(), {static_cast<unsigned char>(kGifPalette[i].red),
										  static_cast<unsigned char>(kGifPalette[i].green),
										  static_cast<unsigned char>(kGifPalette[i].blue)});
		alphas.push_back(static_cast<unsigned char>(kPaletteAlpha[i]));
	}
	Bytes rows;
	for (int y = 0; y < kHeight; y++) {
		rows.push_back(0);  // no filter
		for (int x = 0; x < kWidth; x++)
			rows.push_back(static_cast<unsigned char>(GifIndexAt(x, y)));
	}
	Bytes packed(compressBound(static_cast<uLong>(rows.size())));
	uLongf packedSize = static_cast<uLongf>(packed.size());
	if (compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK)
		throw std::runtime_error("zlib failed");
	packed.resize(packedSize);
	PutPngChunk(out, "IHDR", header);
	PutPngChunk(out, "PLTE", palette);
	PutPngChunk(out, "tRNS", alphas);
	PutPngChunk(out, "IDAT", packed);
	PutPngChunk(out, "IEND", {});
	return out;
}

// Uncompressed true colour with eight alpha bits, rows top-down.
Bytes MakeTga()
{
	Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	PutLittle16(out, kWidth);
	PutLittle16(out, kHeight);
	out.push_back(32);
	out.push_back(0x20 | 8);
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			out.insert(out.end(),
				{static_cast<unsigned char>(p.blue), static_cast<unsigned char>(p.green),
					static_cast<unsigned char>(p.red), static_cast<unsigned char>(p.alpha)});
		}
	return out;
}

// Packs LZW codes of a fixed width, low bits first.
class BitWriter {
  public:
	void Put(unsigned code, int width)
	{
		fAccumulator |= code << fCount;
		fCount += width;
		while (fCount >= 8) {
			fBytes.push_back(static_cast<unsigned char>(fAccumulator & 0xFF));
			fAccumulator >>= 8;
			fCount -= 8;
		}
	}
	Bytes Finish()
	{
		if (fCount > 0)
			fBytes.push_back(static_cast<unsigned char>(fAccumulator & 0xFF));
		return fBytes;
	}

  private:
	Bytes fBytes;
	unsigned fAccumulator = 0;
	int fCount = 0;
};

// Eight colours with entry 0 transparent. The LZW stream sends a clear code before every
// third pixel, so the code table never grows past what four-bit codes hold.
Bytes MakeGif()
{
	Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
	PutLittle16(out, kWidth);
	PutLittle16(out, kHeight);
	out.insert(out.end(), {0xF2, 0, 0});
	for (const Pixel& p : kGifPalette)
		out.insert(
			out.end(), {static_cast<unsigned char>(p.red), static_cast<unsigned char>(p.green),
						   static_cast<unsigned char>(p.blue)});
	out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 0, 0});
	out.push_back(0x2C);
	PutLittle16(out, 0);
	PutLittle16(out, 0);
	PutLittle16(out, kWidth);
	PutLittle16(out, kHeight);
	out.push_back(0);

	constexpr unsigned kClear = 8, kEnd = 9;
	constexpr int kCodeWidth = 4;
	BitWriter codes;
	int sinceClear = 0;
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			if (sinceClear % 3 == 0)
				codes.Put(kClear, kCodeWidth);
			codes.Put(static_cast<unsigned>(GifIndexAt(x, y)), kCodeWidth);
			sinceClear++;
		}
	codes.Put(kEnd, kCodeWidth);
	const Bytes data = codes.Finish();
	out.push_back(3);  // minimum code size
	out.push_back(static_cast<unsigned char>(data.size()));
	out.insert(out.end(), data.begin(), data.end());
	out.insert(out.end(), {0, 0x3B});
	return out;
}

// Lossless, with the colour under transparent pixels kept.
Bytes MakeWebp()
{
	auto surface = PatternSurface(kWidth, kHeight, PatternAt);
	WebPConfig config;
	WebPPicture picture;
	if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
		throw std::runtime_error("libwebp version mismatch");
	config.lossless = 1;
	config.exact = 1;
	picture.use_argb = 1;
	picture.width = kWidth;
	picture.height = kHeight;
	WebPMemoryWriter writer;
	WebPMemoryWriterInit(&writer);
	picture.writer = WebPMemoryWrite;
	picture.custom_ptr = &writer;
	const bool ok = WebPPictureImportRGBA(
						&picture, static_cast<const uint8_t*>(surface->pixels), surface->pitch)
					&& WebPEncode(&config, &picture);
	Bytes out(writer.mem, writer.mem + writer.size);
	WebPPictureFree(&picture);
	WebPMemoryWriterClear(&writer);
	if (!ok)
		throw std::runtime_error("WebP encoding failed");
	return out;
}

// Uncompressed RGB; TIFF readers premultiply unassociated alpha, so this one has none.
Bytes MakeTiff()
{
	TempDir dir;
	const fs::path path = dir.Path() / "image.tif";
	TIFF* tiff = TIFFOpen(path.c_str(), "w");
	if (tiff == nullptr)
		throw std::runtime_error("cannot write TIFF");
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
	TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
	for (int y = 0; y < kHeight; y++) {
		unsigned char row[kWidth * 3];
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			row[3 * x] = static_cast<unsigned char>(p.red);
			row[3 * x + 1] = static_cast<unsigned char>(p.green);
			row[3 * x + 2] = static_cast<unsigned char>(p.blue);
		}
		TIFFWriteScanline(tiff, row, static_cast<uint32_t>(y), 0);
	}
	TIFFClose(tiff);
	return ReadFile(path);
}

struct FormatCase {
	const char* name;
	const char* extension;  // TGA has no signature and is known by its name
	Bytes (*make)();
	int width, height;
	PatternFunction expected;
	int tolerance;  // 0 for lossless formats
};

const FormatCase kFormats[] = {
	{"Png", "png", MakePng, kWidth, kHeight, PatternAt, 0},
	{"PngPalette", "png", MakePalettePng, kWidth, kHeight, PalettePngAt, 0},
	{"Jpeg", "jpg", MakeJpeg, 64, 16, JpegExpectedAt, 4},
	{"Gif", "gif", MakeGif, kWidth, kHeight, GifPatternAt, 0},
	{"Bmp", "bmp", MakeBmp, kWidth, kHeight, OpaquePatternAt, 0},
	{"Webp", "webp", MakeWebp, kWidth, kHeight, PatternAt, 0},
	{"Tiff", "tif", MakeTiff, kWidth, kHeight, OpaquePatternAt, 0},
	{"Tga", "tga", MakeTga, kWidth, kHeight, PatternAt, 0},
	{"Pnm", "ppm", MakePnm, kWidth, kHeight, OpaquePatternAt, 0},
};

// Test lists show a case by its name, not its bytes.
void PrintTo(const FormatCase& c, std::ostream* out)
{
	*out << c.name;
}

std::string FormatName(const testing::TestParamInfo<FormatCase>& info)
{
	return info.param.name;
}

std::unique_ptr<BBitmap> Load(const fs::path& path)
{
	return std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(path.c_str()));
}

class Formats : public testing::TestWithParam<FormatCase> {
  protected:
	TempDir fDir;
};

TEST_P(Formats, DecodesPatternIntoPackedBlueGreenRedAlpha)
{
	const FormatCase& c = GetParam();
	const fs::path path = fDir.Path() / (std::string("image.") + c.extension);
	WriteFile(path, c.make());
	auto bitmap = Load(path);
	ASSERT_NE(bitmap, nullptr);
	EXPECT_EQ(bitmap->ColorSpace(), B_RGBA32);
	EXPECT_TRUE(bitmap->Bounds() == BRect(0, 0, float(c.width - 1), float(c.height - 1)));
	ASSERT_EQ(bitmap->BytesPerRow(), c.width * 4);
	ASSERT_EQ(bitmap->BitsLength(), c.width * c.height * 4);
	const auto* bytes = static_cast<const unsigned char*>(bitmap->Bits());
	for (int y = 0; y < c.height; y++)
		for (int x = 0; x < c.width; x++) {
			const unsigned char* got = bytes + 4 * (y * c.width + x);
			const Pixel want = c.expected(x, y);
			if (want.alpha == kAnyValue)
				continue;
			const int channels[4][2] = {{got[0], want.blue}, {got[1], want.green},
				{got[2], want.red}, {got[3], want.alpha}};
			for (const auto& [have, should] : channels)
				EXPECT_LE(std::abs(have - should), c.tolerance)
					<< "pixel (" << x << ", " << y << ") bgra " << int(got[0]) << ' ' << int(got[1])
					<< ' ' << int(got[2]) << ' ' << int(got[3]) << ", want " << want.blue << ' '
					<< want.green << ' ' << want.red << ' ' << want.alpha;
		}
}

// Every shorter prefix of a valid file, from empty to one byte short, is refused.
TEST_P(Formats, TruncatedFileIsRefused)
{
	const Bytes whole = GetParam().make();
	const fs::path path = fDir.Path() / (std::string("cut.") + GetParam().extension);
	for (size_t length = 0; length < whole.size(); length++) {
		WriteFile(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
		EXPECT_EQ(Load(path), nullptr) << "cut to " << length << " of " << whole.size() << " bytes";
	}
}

// Each byte of a valid file in turn replaced by its complement: a decoder may refuse the file
// or decode something, but it must not read or write out of bounds (run under the sanitizers)
// and any bitmap it gives must be whole.
TEST_P(Formats, CorruptByteNeverBreaksTheLoader)
{
	const Bytes whole = GetParam().make();
	const fs::path path = fDir.Path() / (std::string("corrupt.") + GetParam().extension);
	for (size_t at = 0; at < whole.size(); at++) {
		Bytes corrupt = whole;
		corrupt[at] = static_cast<unsigned char>(~corrupt[at]);
		WriteFile(path, corrupt);
		const auto bitmap = Load(path);
		if (bitmap) {
			EXPECT_EQ(bitmap->ColorSpace(), B_RGBA32) << "byte " << at;
			EXPECT_EQ(
				bitmap->BitsLength(), bitmap->BytesPerRow() * int32(bitmap->Bounds().bottom + 1))
				<< "byte " << at;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Translation, Formats, testing::ValuesIn(kFormats), FormatName);

TEST(GetBitmapFile, RefusesWhatIsNoImage)
{
	TempDir dir;
	const fs::path text = dir.Path() / "notes.png";
	const std::string words = "these are words, not pixels\n";
	WriteFile(text, Bytes(words.begin(), words.end()));
	EXPECT_EQ(BTranslationUtils::GetBitmapFile(nullptr), nullptr);
	EXPECT_EQ(Load(dir.Path() / "missing.png"), nullptr);
	EXPECT_EQ(Load(dir.Path()), nullptr) << "a directory";
	EXPECT_EQ(Load(text), nullptr);
	EXPECT_EQ(Load(""), nullptr);
}

}  // namespace
