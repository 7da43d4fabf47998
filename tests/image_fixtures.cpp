// Writes the fixtures: the pattern through each format's own encoder or by hand.
#include "image_fixtures.h"

#include "temp_files.h"

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace image_fixtures {

namespace fs = std::filesystem;

using temp_files::ReadFile;
using temp_files::TempDir;

// Binary mode keeps newline bytes from being translated, and truncation drops what an older file
// at the path held, so the file ends up with exactly these bytes.
void WriteFile(const fs::path& path, const Bytes& bytes)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file.write(
		reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only the low 16 bits are written and anything above them is dropped: 0x1234 becomes 0x34, 0x12.
void PutLittle16(Bytes& out, unsigned value)
{
	out.push_back(static_cast<unsigned char>(value & 0xFF));
	out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

// The low half goes first, so 54 becomes 36 00 00 00 in hex.
void PutLittle32(Bytes& out, unsigned value)
{
	PutLittle16(out, value & 0xFFFF);
	PutLittle16(out, value >> 16);
}

// An SDL surface in red, green, blue, alpha byte order holding the pattern.
struct SurfaceDeleter {
	void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
std::unique_ptr<SDL_Surface, SurfaceDeleter> PatternSurface(
	int width, int height, PatternFunction at)
{
	// RGBA32 names the order of the bytes in memory, whatever the machine's byte order, so the
	// loop below can store red first on every platform.
	std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
		SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
	if (!surface)
		throw std::runtime_error(SDL_GetError());
	for (int y = 0; y < height; y++) {
		// Rows are pitch bytes apart, which may be more than 4 * width, so each row start is
		// computed from the pitch.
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

// Runs an encoder that can only write to a path: the pattern goes into a surface, `save` writes it
// to a temporary file, and the file's bytes are returned. `save` must follow SDL's convention of
// returning 0 on success; any other result throws with SDL's message.
Bytes SavedBy(const std::function<int(SDL_Surface*, const char*)>& save, int width, int height,
	PatternFunction at)
{
	TempDir dir;
	const fs::path path = dir.Path() / "image";
	auto surface = PatternSurface(width, height, at);
	if (save(surface.get(), path.c_str()) != 0)
		throw std::runtime_error(SDL_GetError());
	// The file is read while `dir` is still alive; its destructor runs only after the result has
	// been made.
	return ReadFile(path);
}

Bytes MakePng()
{
	return SavedBy(IMG_SavePNG, kWidth, kHeight, PatternAt);
}

// JPEG is lossy even at quality 100, so decoded pixels may differ slightly from JpegPictureAt. The
// picture is 64 x 16 rather than kWidth x kHeight.
Bytes MakeJpeg()
{
	return SavedBy([](SDL_Surface* s, const char* path) { return IMG_SaveJPG(s, path, 100); }, 64,
		16, JpegPictureAt);
}

// 24 bits a pixel, rows bottom-up, each padded to four bytes.
Bytes MakeBmp()
{
	// Rounds the row up to a multiple of four: 5 pixels take 15 bytes, and (15 + 3) / 4 * 4 gives
	// 16.
	const unsigned rowBytes = (kWidth * 3 + 3) / 4 * 4;
	const unsigned pixelBytes = rowBytes * kHeight;
	Bytes out = {'B', 'M'};
	// 54 is the 14-byte file header plus the 40-byte information header; it is also the offset of
	// the pixels, written two fields further on.
	PutLittle32(out, 54 + pixelBytes);
	PutLittle32(out, 0);
	PutLittle32(out, 54);
	PutLittle32(out, 40);
	PutLittle32(out, kWidth);
	PutLittle32(out, kHeight);
	// One plane, then 24 bits a pixel, which needs no palette.
	PutLittle16(out, 1);
	PutLittle16(out, 24);
	// No compression, the size of the pixel data, 2835 pixels a metre (about 72 an inch) both
	// ways, and no palette colours used or important.
	for (unsigned value : {0u, pixelBytes, 2835u, 2835u, 0u, 0u})
		PutLittle32(out, value);
	// A positive height in the header means the bottom row comes first, so the rows are walked
	// backwards.
	for (int y = kHeight - 1; y >= 0; y--) {
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			out.insert(
				out.end(), {static_cast<unsigned char>(p.blue), static_cast<unsigned char>(p.green),
							   static_cast<unsigned char>(p.red)});
		}
		// Pads the row with zeros up to rowBytes; without this each later row would be read from a
		// shifted position.
		out.resize(out.size() + rowBytes - kWidth * 3, 0);
	}
	return out;
}

// Binary colour PNM.
Bytes MakePnm()
{
	// The comment line is legal in a PNM header, so a reader has to skip it. Exactly one
	// whitespace byte follows the 255; the next byte is already the first red sample.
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

// Writes the low 32 bits, high byte first, also where uLong has 64 bits: 258 becomes 00 00 01 02.
void PutBig32(Bytes& out, uLong value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<unsigned char>(value >> shift & 0xFF));
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. `type` must have at least four characters. Empty data, as for IEND, gives length 0 and a
// checksum of the type only.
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
	// Eight bits a sample, colour type 3 (palette), then the standard compression and filter
	// methods and no interlacing.
	header.insert(header.end(), {8, 3, 0, 0, 0});
	Bytes palette, alphas;
	// Entry i of the palette and entry i of the alphas describe the same colour, so both lists are
	// filled in one loop.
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
	// compressBound is the worst case, so the buffer cannot be too small. compress replaces
	// packedSize with the real length, and the buffer is cut to it before it goes into IDAT.
	Bytes packed(compressBound(static_cast<uLong>(rows.size())));
	uLongf packedSize = static_cast<uLongf>(packed.size());
	if (compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK)
		throw std::runtime_error("zlib failed");
	packed.resize(packedSize);
	// The order matters: IHDR comes first, PLTE before tRNS, both before IDAT, and IEND last.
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
	// The first 12 of the header's 18 bytes: no identification field, no colour map, image type 2
	// (uncompressed true colour), and an empty colour map description and origin.
	Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	PutLittle16(out, kWidth);
	PutLittle16(out, kHeight);
	out.push_back(32);
	// 0x20 puts the first row at the top; the low four bits say that 8 bits of each pixel are
	// alpha.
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
	// Places the code above the bits still waiting, then moves whole bytes out, so fewer than 8
	// bits wait between calls. `code` must fit in `width` bits, or it would spill into its
	// successor. Putting 8 and then 2 at four bits each gives the byte 0x28.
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
	// Bits left over go out as a last byte with zeros above them. Call it once, after the last
	// Put, since it does not clear the waiting bits.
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
	// 0xF2 announces a global colour table of 2^(2 + 1) = 8 entries; background index and aspect
	// ratio are 0.
	out.insert(out.end(), {0xF2, 0, 0});
	for (const Pixel& p : kGifPalette)
		out.insert(
			out.end(), {static_cast<unsigned char>(p.red), static_cast<unsigned char>(p.green),
						   static_cast<unsigned char>(p.blue)});
	// The graphic control extension: four bytes of data, the flag that a transparent index is
	// given, no delay, index 0, and the block's terminator.
	out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 0, 0});
	out.push_back(0x2C);
	PutLittle16(out, 0);
	PutLittle16(out, 0);
	PutLittle16(out, kWidth);
	PutLittle16(out, kHeight);
	out.push_back(0);

	// With a minimum code size of 3, colours are codes 0 to 7, clear is 2^3 = 8, end is 9, and
	// codes start out four bits wide.
	constexpr unsigned kClear = 8, kEnd = 9;
	constexpr int kCodeWidth = 4;
	BitWriter codes;
	int sinceClear = 0;
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			// The count starts at 0, so the stream opens with a clear code. Between two clears a
			// decoder adds at most entries 10 and 11, well short of 16, where codes would become
			// five bits wide.
			if (sinceClear % 3 == 0)
				codes.Put(kClear, kCodeWidth);
			codes.Put(static_cast<unsigned>(GifIndexAt(x, y)), kCodeWidth);
			sinceClear++;
		}
	codes.Put(kEnd, kCodeWidth);
	const Bytes data = codes.Finish();
	out.push_back(3);  // minimum code size
	// All codes go into one data block whose length is a single byte, so they may take at most 255
	// bytes. That allows 381 pixels: 381 colours, 127 clears and the end code make 509 codes, or
	// 254.5 bytes.
	out.push_back(static_cast<unsigned char>(data.size()));
	out.insert(out.end(), data.begin(), data.end());
	// The empty block ends the image data, and 0x3B ends the file.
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
	// Without this the encoder may change the colour of fully transparent pixels, even in lossless
	// mode.
	config.exact = 1;
	// Lossless encoding works from ARGB samples, so the import has to fill that buffer rather than
	// the YUV planes.
	picture.use_argb = 1;
	picture.width = kWidth;
	picture.height = kHeight;
	WebPMemoryWriter writer;
	WebPMemoryWriterInit(&writer);
	// The encoder hands its output to this function, which appends it to the memory writer found
	// through custom_ptr.
	picture.writer = WebPMemoryWrite;
	picture.custom_ptr = &writer;
	const bool ok = WebPPictureImportRGBA(
						&picture, static_cast<const uint8_t*>(surface->pixels), surface->pitch)
					&& WebPEncode(&config, &picture);
	// Copied before WebPMemoryWriterClear frees the writer's memory. `ok` is tested only after
	// both structures are released, so the throw leaves neither behind.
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
	// All rows form a single strip.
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
	// Closing writes out what libtiff still holds, including the directory, so the file can only
	// be read back after it.
	TIFFClose(tiff);
	return ReadFile(path);
}

namespace {

// Appends the low `bits` bits of `value`, highest first, as PNG packs samples; `bitAt` counts the
// bits already in the row. The two-bit samples 1, 2, 3 give 01 10 11 00, or 0x6C. Sixteen-bit
// samples come out high byte first.
void PutBits(Bytes& row, size_t& bitAt, unsigned value, int bits)
{
	for (int bit = bits - 1; bit >= 0; bit--, bitAt++) {
		// A new zero byte starts at each multiple of 8, so the row's unused last bits stay 0.
		if (bitAt % 8 == 0)
			row.push_back(0);
		if (value >> bit & 1)
			row.back() |= static_cast<unsigned char>(0x80 >> (bitAt % 8));
	}
}

int ChannelsOf(int colourType)
{
	switch (colourType) {
		case PNG_COLOR_TYPE_GRAY_ALPHA:
			return 2;
		case PNG_COLOR_TYPE_RGB:
			return 3;
		case PNG_COLOR_TYPE_RGB_ALPHA:
			return 4;
		// Grey and palette images have one sample a pixel.
		default:
			return 1;
	}
}

// libpng calls this for each piece of output; the pointer is the Bytes that EncodePng gave to
// png_set_write_fn.
void AppendToBytes(png_structp png, png_bytep data, png_size_t length)
{
	auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
	out->insert(out->end(), data, data + length);
}

// A fixed seed: the same noise every run.
unsigned NoiseAt(unsigned index)
{
	// Unsigned arithmetic wraps at 32 bits, so the result depends on the index alone; the final
	// mask leaves a value from 0 to 255.
	unsigned value = index * 2654435761u + 12345u;
	value ^= value >> 13;
	value *= 1274126177u;
	return (value ^ value >> 16) & 0xFF;
}

constexpr int kNoiseSide = 64;

}  // namespace

Bytes MakeRleTga(bool colourMapped)
{
	// Type 9 is run-length colour-mapped and type 10 run-length true colour. The colour map has 8
	// entries of 24 bits, or is declared empty.
	Bytes out = {0, static_cast<unsigned char>(colourMapped ? 1 : 0),
		static_cast<unsigned char>(colourMapped ? 9 : 10), 0, 0,
		static_cast<unsigned char>(colourMapped ? 8 : 0), 0,
		static_cast<unsigned char>(colourMapped ? 24 : 0), 0, 0, 0, 0};
	PutLittle16(out, kWidth);
	PutLittle16(out, kHeight);
	out.push_back(colourMapped ? 8 : 24);
	// 0 means the first stored row is the bottom one, 0x20 that it is the top one; the choice of y
	// below must match.
	out.push_back(colourMapped ? 0 : 0x20);
	const auto bgr = [](const Pixel& p) {
		return Bytes{static_cast<unsigned char>(p.blue), static_cast<unsigned char>(p.green),
			static_cast<unsigned char>(p.red)};
	};
	if (colourMapped)
		for (const Pixel& p : kGifPalette) {
			const Bytes entry = bgr(p);
			out.insert(out.end(), entry.begin(), entry.end());
		}
	// The stored pixels in file order, then packed into runs (two or more equal pixels) and raw
	// packets of up to 128.
	std::vector<Bytes> stored;
	for (int row = 0; row < kHeight; row++) {
		const int y = colourMapped ? kHeight - 1 - row : row;
		// In true colour each palette entry from 3 on covers four pixels in a row. Pixel 19 uses
		// entry 3 + 19 / 4 = 7, the last one, so kWidth * kHeight must not exceed 20.
		for (int x = 0; x < kWidth; x++)
			stored.push_back(colourMapped ? Bytes{static_cast<unsigned char>(GifIndexAt(x, y))}
										  : bgr(kGifPalette[3 + (x + kWidth * y) / 4]));
	}
	// The pixels are one flat list, so a packet may run on from one row into the next.
	for (size_t i = 0; i < stored.size();) {
		size_t run = 1;
		while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i])
			run++;
		if (run >= 2) {
			// The high bit marks a run and the rest holds its length less one: four equal pixels
			// give 0x83 and then the pixel once.
			out.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
			out.insert(out.end(), stored[i].begin(), stored[i].end());
			i += run;
			continue;
		}
		size_t raw = 1;
		// The raw packet stops before a pixel that equals its successor, leaving that pair for a
		// run. For A B C C it takes A and B, and the next round packs the two Cs.
		while (i + raw < stored.size() && raw < 128
			   && !(i + raw + 1 < stored.size() && stored[i + raw] == stored[i + raw + 1]))
			raw++;
		out.push_back(static_cast<unsigned char>(raw - 1));
		for (size_t k = i; k < i + raw; k++)
			out.insert(out.end(), stored[k].begin(), stored[k].end());
		i += raw;
	}
	return out;
}

// `samples` holds height * width * channels values, row by row with a pixel's channels together.
// Each should fit in bitDepth bits, since PutBits drops the higher ones.
Bytes EncodePng(const PngImage& image)
{
	const int channels = ChannelsOf(image.colourType);
	std::vector<Bytes> rows(static_cast<size_t>(image.height));
	for (int y = 0; y < image.height; y++) {
		// Counting restarts for each row, because PNG rows begin on a byte boundary.
		size_t bitAt = 0;
		for (int i = 0; i < image.width * channels; i++)
			PutBits(rows[static_cast<size_t>(y)], bitAt,
				image.samples[static_cast<size_t>(y * image.width * channels + i)], image.bitDepth);
	}
	// These pointers go into the rows' own storage, so the rows must not grow or move until the
	// image is written.
	std::vector<png_bytep> rowPointers;
	for (Bytes& row : rows)
		rowPointers.push_back(row.data());

	Bytes out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// libpng reports an error by jumping back here, where setjmp then returns non-zero; the
	// structures are released and the error becomes an exception.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		throw std::runtime_error("libpng failed");
	}
	png_set_write_fn(png, &out, AppendToBytes, nullptr);
	png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
		static_cast<png_uint_32>(image.height), image.bitDepth, image.colourType,
		image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	// One value is a transparent grey level; three are a transparent red, green and blue.
	if (!image.transparent.empty()) {
		png_color_16 colour{};
		colour.gray = static_cast<png_uint_16>(image.transparent[0]);
		if (image.transparent.size() == 3) {
			colour.red = static_cast<png_uint_16>(image.transparent[0]);
			colour.green = static_cast<png_uint_16>(image.transparent[1]);
			colour.blue = static_cast<png_uint_16>(image.transparent[2]);
		}
		png_set_tRNS(png, info, nullptr, 0, &colour);
	}
	png_write_info(png, info);
	if (image.interlaced)
		png_set_interlace_handling(png);
	png_write_image(png, rowPointers.data());
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return out;
}

namespace {

// `samples` is tightly packed, so a row is width times the pixel format's size. With `encoded`
// null, TurboJPEG allocates the output itself, which is why it is released with tjFree.
Bytes CompressJpeg(const std::vector<unsigned char>& samples, int width, int height,
	int pixelFormat, int subsampling, int quality)
{
	tjhandle handle = tjInitCompress();
	unsigned char* encoded = nullptr;
	unsigned long size = 0;
	const int status = tjCompress2(handle, samples.data(), width, width * tjPixelSize[pixelFormat],
		height, pixelFormat, &encoded, &size, subsampling, quality, TJFLAG_ACCURATEDCT);
	Bytes out;
	if (status == 0)
		out.assign(encoded, encoded + size);
	tjFree(encoded);
	tjDestroy(handle);
	// Tested only after the buffer and the handle are released, so a failure leaks neither.
	if (status != 0)
		throw std::runtime_error("TurboJPEG failed");
	return out;
}

}  // namespace

// Takes four bytes a pixel, and keeps all channels at full resolution (4:4:4) at the highest
// quality.
Bytes EncodeCmykJpeg(int width, int height, const std::vector<unsigned char>& samples)
{
	return CompressJpeg(samples, width, height, TJPF_CMYK, TJSAMP_444, 100);
}

Bytes EncodeTiff(const TiffImage& image)
{
	temp_files::TempDir dir;
	const fs::path path = dir.Path() / "image.tif";
	TIFF* tiff = TIFFOpen(path.c_str(), "w");
	if (tiff == nullptr)
		throw std::runtime_error("cannot write TIFF");
	const int channels = image.samplesPerPixel;
	// The extra sample does not count as a colour: 4 samples with an extra one leave 3 and mean
	// RGB, while 2 with an extra one leave 1 and mean grey. A negative extraSample means there is
	// none.
	const bool colour = channels - (image.extraSample >= 0 ? 1 : 0) >= 3;
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tiff, TIFFTAG_COMPRESSION, image.compression);
	if (image.extraSample >= 0) {
		// libtiff takes this tag as a count and a pointer to 16-bit values, so the kind needs a
		// variable of that type.
		const uint16_t kind = static_cast<uint16_t>(image.extraSample);
		TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
	}
	const int sampleBytes = image.bitsPerSample / 8;
	// Samples in the machine's byte order, as libtiff takes them.
	const auto put = [&](unsigned char* at, unsigned value) {
		if (sampleBytes == 2) {
			const auto wide = static_cast<uint16_t>(value);
			std::memcpy(at, &wide, 2);
		} else {
			*at = static_cast<unsigned char>(value);
		}
	};
	if (image.tiled) {
		// TIFF requires tile sides to be multiples of 16.
		constexpr int kTile = 16;
		TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
		TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
		Bytes tile(static_cast<size_t>(kTile * kTile * channels * sampleBytes));
		for (int top = 0; top < image.height; top += kTile)
			for (int left = 0; left < image.width; left += kTile) {
				// Tiles at the right and bottom edges are only partly covered. Clearing first
				// makes the rest zero instead of samples from the previous tile: in an image 20
				// wide, the second tile holds 4 columns of picture and 12 of zeros.
				std::fill(tile.begin(), tile.end(), 0);
				for (int y = top; y < std::min(top + kTile, image.height); y++)
					for (int x = left; x < std::min(left + kTile, image.width); x++)
						for (int c = 0; c < channels; c++)
							put(tile.data()
									+ (((y - top) * kTile + (x - left)) * channels + c)
										  * sampleBytes,
								image.samples[static_cast<size_t>(
									(y * image.width + x) * channels + c)]);
				TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(left),
					static_cast<uint32_t>(top), 0, 0);
			}
	} else {
		TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
		Bytes row(static_cast<size_t>(image.width * channels * sampleBytes));
		for (int y = 0; y < image.height; y++) {
			for (int i = 0; i < image.width * channels; i++)
				put(row.data() + i * sampleBytes,
					image.samples[static_cast<size_t>(y * image.width * channels + i)]);
			TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
		}
	}
	TIFFClose(tiff);
	return temp_files::ReadFile(path);
}

// The PNG, JPEG and WebP noise pictures start from the same 64 * 64 * 3 = 12288 samples; this one
// keeps them exactly.
Bytes MakeNoisyPng()
{
	PngImage image{kNoiseSide, kNoiseSide, PNG_COLOR_TYPE_RGB, 8, false, {}, {}};
	for (unsigned i = 0; i < kNoiseSide * kNoiseSide * 3; i++)
		image.samples.push_back(NoiseAt(i));
	return EncodePng(image);
}

Bytes MakeNoisyJpeg()
{
	std::vector<unsigned char> rgb;
	for (unsigned i = 0; i < kNoiseSide * kNoiseSide * 3; i++)
		rgb.push_back(static_cast<unsigned char>(NoiseAt(i)));
	// 4:2:0 stores colour at half resolution both ways, unlike the CMYK fixture.
	return CompressJpeg(rgb, kNoiseSide, kNoiseSide, TJPF_RGB, TJSAMP_420, 90);
}

Bytes MakeNoisyWebp()
{
	Bytes rgb;
	for (unsigned i = 0; i < kNoiseSide * kNoiseSide * 3; i++)
		rgb.push_back(static_cast<unsigned char>(NoiseAt(i)));
	uint8_t* encoded = nullptr;
	const size_t size =
		WebPEncodeRGB(rgb.data(), kNoiseSide, kNoiseSide, kNoiseSide * 3, 90, &encoded);
	// Copied before WebPFree. On failure the size is 0 and `out` stays empty until the check below
	// throws.
	Bytes out(encoded, encoded + size);
	WebPFree(encoded);
	if (size == 0)
		throw std::runtime_error("WebP encoding failed");
	return out;
}

// Grey, uncompressed, with its directory before the pixels (libtiff puts it after them), so
// that a cut falls in the pixel data and leaves the directory whole.
Bytes MakeNoisyTiff()
{
	struct Entry {
		unsigned tag, type, value;
	};
	constexpr unsigned kShort = 3, kLong = 4;
	constexpr unsigned kPixelBytes = kNoiseSide * kNoiseSide;
	// Directory entries must be in ascending order of tag. These give width, height, bits a
	// sample, no compression, black as zero, the strip's offset, one sample a pixel, rows in the
	// strip and its length in bytes.
	const Entry entries[] = {{256, kLong, kNoiseSide}, {257, kLong, kNoiseSide}, {258, kShort, 8},
		{259, kShort, 1}, {262, kShort, 1}, {273, kLong, 0 /* below */}, {277, kShort, 1},
		{278, kLong, kNoiseSide}, {279, kLong, kPixelBytes}};
	const unsigned count = std::size(entries);
	// File header, entry count, nine entries of 12 bytes and the link to a next directory: 8 + 2 +
	// 108 + 4 = 122, where the pixels begin.
	const unsigned pixelsAt = 8 + 2 + 12 * count + 4;
	// Little-endian byte order and TIFF's number 42; the directory follows at offset 8.
	Bytes out = {'I', 'I', 42, 0};
	PutLittle32(out, 8);
	PutLittle16(out, count);
	for (const Entry& entry : entries) {
		PutLittle16(out, entry.tag);
		PutLittle16(out, entry.type);
		PutLittle32(out, 1);
		const unsigned value = entry.tag == 273 ? pixelsAt : entry.value;
		// A short value occupies the first two bytes of the four-byte field, and the other two are
		// filled with zeros.
		if (entry.type == kShort) {
			PutLittle16(out, value);
			PutLittle16(out, 0);
		} else {
			PutLittle32(out, value);
		}
	}
	PutLittle32(out, 0);  // no next directory
	for (unsigned i = 0; i < kPixelBytes; i++)
		out.push_back(static_cast<unsigned char>(NoiseAt(i)));
	return out;
}

// Changes the declared size only; the pixel data stays as it was. IHDR's data starts at 16, after
// the 8-byte signature, length and type, with the width first and the height at 20.
void SetPngSize(Bytes& png, uint32_t width, uint32_t height)
{
	for (int i = 0; i < 4; i++) {
		png[16 + static_cast<size_t>(i)] = static_cast<unsigned char>(width >> (24 - 8 * i));
		png[20 + static_cast<size_t>(i)] = static_cast<unsigned char>(height >> (24 - 8 * i));
	}
	// The checksum covers the 4 type bytes and 13 data bytes from offset 12 and is stored at 29.
	// Left stale, it would make readers reject the header before looking at the size.
	const uLong crc = crc32(0, png.data() + 12, 17);
	for (int i = 0; i < 4; i++)
		png[29 + static_cast<size_t>(i)] = static_cast<unsigned char>(crc >> (24 - 8 * i));
}

// Changes the logical screen, not the size in the image's own descriptor. Each side has 16 bits,
// so 65535 is the largest that fits.
void SetGifScreen(Bytes& gif, uint32_t width, uint32_t height)
{
	gif[6] = static_cast<unsigned char>(width & 0xFF);
	gif[7] = static_cast<unsigned char>(width >> 8);
	gif[8] = static_cast<unsigned char>(height & 0xFF);
	gif[9] = static_cast<unsigned char>(height >> 8);
}

void SetJpegSize(Bytes& jpeg, uint32_t width, uint32_t height)
{
	for (size_t at = 2; at + 9 < jpeg.size(); at++)
		if (jpeg[at] == 0xFF
			&& (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC1 || jpeg[at + 1] == 0xC2)) {
			// After the two marker bytes come a two-byte length and one byte of precision, so the
			// height is at 5 and the width at 7, both high byte first.
			jpeg[at + 5] = static_cast<unsigned char>(height >> 8);
			jpeg[at + 6] = static_cast<unsigned char>(height & 0xFF);
			jpeg[at + 7] = static_cast<unsigned char>(width >> 8);
			jpeg[at + 8] = static_cast<unsigned char>(width & 0xFF);
			return;
		}
	throw std::runtime_error("no frame header in the JPEG");
}

// Overwrites the value of an entry in the first directory and throws when the tag is absent. It
// reads and writes low byte first, so the file must be little-endian.
void SetTiffTag(Bytes& tiff, unsigned tag, uint32_t value)
{
	const auto little = [&](size_t at, int bytes) {
		uint32_t read = 0;
		for (int i = bytes - 1; i >= 0; i--)
			read = read << 8 | tiff[at + static_cast<size_t>(i)];
		return read;
	};
	const size_t directory = little(4, 4);
	const unsigned entries = little(directory, 2);
	for (unsigned entry = 0; entry < entries; entry++) {
		const size_t at = directory + 2 + 12 * size_t{entry};
		if (little(at, 2) != tag)
			continue;
		// The entry becomes a 32-bit one, so that a value above 65535 fits even where a short was
		// stored.
		tiff[at + 2] = TIFF_LONG;
		tiff[at + 3] = 0;
		for (int i = 0; i < 4; i++)
			tiff[at + 8 + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
		return;
	}
	throw std::runtime_error("no such TIFF tag");
}

void SetTiffSize(Bytes& tiff, uint32_t width, uint32_t height)
{
	SetTiffTag(tiff, TIFFTAG_IMAGEWIDTH, width);
	SetTiffTag(tiff, TIFFTAG_IMAGELENGTH, height);
}

void SetWebpLosslessSize(Bytes& webp, uint32_t width, uint32_t height)
{
	// The chunk's name is at 12, followed by its size and a signature byte, so the packed size
	// fills bytes 21 to 24 and the file needs at least 25.
	if (webp.size() < 25 || std::memcmp(webp.data() + 12, "VP8L", 4) != 0)
		throw std::runtime_error("not a lossless WebP");
	uint32_t bits = 0;
	for (int i = 3; i >= 0; i--)
		bits = bits << 8 | webp[21 + static_cast<size_t>(i)];
	// Width less one takes the low 14 bits and height less one the next 14; the top four, the
	// alpha flag and version, are kept. 16 x 2 gives 15 | 1 << 14 = 0x400F. Sides from 1 to 16384
	// can be stored.
	bits = (bits & 0xF0000000u) | ((height - 1) & 0x3FFF) << 14 | ((width - 1) & 0x3FFF);
	for (int i = 0; i < 4; i++)
		webp[21 + static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace image_fixtures
