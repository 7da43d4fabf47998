// The layouts' files, written with libtiff or by hand.
#include "layout_fixtures.h"

#include "temp_files.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace layout_fixtures {
namespace {

// Noise of `bits` bits for sample `c` of pixel (x, y).
unsigned SampleAt(int x, int y, int c, int bits)
{
	// The products wrap as unsigned arithmetic does, and the result depends on the arguments
	// alone, so the same layout gives the same samples on each run.
	uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u
				 ^ static_cast<uint32_t>(c) * 2246822519u;
	h ^= h >> 15;
	h *= 2246822519u;
	h ^= h >> 13;
	// Keeps the low bits: 3 bits give 0 to 7, 16 bits give 0 to 65535. The shift needs `bits`
	// below 32.
	return h & ((1u << bits) - 1);
}

// Low byte first, whatever the machine's order: 320 goes out as 0x40, 0x01. Bits above the
// sixteenth are dropped.
void PutLittle16(Bytes& out, unsigned value)
{
	out.push_back(static_cast<unsigned char>(value & 0xFF));
	out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

}  // namespace

// All tags are set before the first pixel is written, since libtiff fixes the layout at that
// point. A failed write is remembered and thrown only after the file is closed.
void WriteTiff(const std::filesystem::path& path, const TiffLayout& layout)
{
	TIFF* tiff = TIFFOpen(path.c_str(), "w");
	if (tiff == nullptr)
		throw std::runtime_error("cannot write TIFF");
	const int width = layout.width, height = layout.height, samples = layout.samples;
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
		layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
	TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
	TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
	// A negative value leaves the tag out; 0 is a kind of its own and is written.
	if (layout.extraSample >= 0) {
		const auto kind = static_cast<uint16_t>(layout.extraSample);
		TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
	}
	std::vector<uint16_t> map;
	if (layout.photometric == PHOTOMETRIC_PALETTE) {
		// One array holds the three channels one after another: 8 bits give 256 entries each, with
		// red at 0, green at 256 and blue at 512.
		const size_t entries = size_t{1} << layout.bits;
		map.resize(entries * 3);
		for (size_t i = 0; i < map.size(); i++)
			map[i] = static_cast<uint16_t>(SampleAt(static_cast<int>(i), 7, 0, 16));
		TIFFSetField(
			tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
	}
	// Samples must be whole bytes: 8 bits give 1 and 16 bits give 2, the two sizes that `put`
	// stores.
	const int sampleBytes = layout.bits / 8;
	// Samples in the machine's byte order, as libtiff takes them; one plane or all of them.
	const auto put = [&](unsigned char* at, int x, int y, int c) {
		const unsigned value = SampleAt(x, y, c, layout.bits);
		if (sampleBytes == 2) {
			const auto wide = static_cast<uint16_t>(value);
			std::memcpy(at, &wide, 2);
		} else {
			*at = static_cast<unsigned char>(value);
		}
	};
	// Three samples make three planes of one sample each, or one plane of three. Either `plane` or
	// `c` is then always 0, so `plane + c` below names the sample in both arrangements.
	const int planes = layout.separatePlanes ? samples : 1;
	const int perPixel = layout.separatePlanes ? 1 : samples;
	bool written = true;
	if (layout.tileWidth > 0) {
		const int tw = layout.tileWidth, th = layout.tileHeight;
		TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tw);
		TIFFSetField(tiff, TIFFTAG_TILELENGTH, th);
		// Tiles have their full size even where they reach past the image's edge.
		Bytes tile(static_cast<size_t>(tw * th * perPixel * sampleBytes));
		for (int plane = 0; plane < planes; plane++)
			for (int top = 0; top < height; top += th)
				for (int left = 0; left < width; left += tw) {
					// Clears what the previous tile left. With width 20 and tiles 16 wide, the
					// second tile gets samples in its first 4 columns only, and the other 12 stay
					// 0.
					std::fill(tile.begin(), tile.end(), 0);
					for (int y = top; y < std::min(top + th, height); y++)
						for (int x = left; x < std::min(left + tw, width); x++)
							for (int c = 0; c < perPixel; c++)
								put(tile.data()
										+ static_cast<size_t>(
											(((y - top) * tw + (x - left)) * perPixel + c)
											* sampleBytes),
									x, y, plane + c);
					// After one failure `written` stays false and the short circuit skips the
					// remaining writes.
					written = written
							  && TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(left),
									 static_cast<uint32_t>(top), 0, static_cast<uint16_t>(plane))
									 >= 0;
				}
	} else {
		TIFFSetField(
			tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip > 0 ? layout.rowsPerStrip : height);
		Bytes row(static_cast<size_t>(width * perPixel * sampleBytes));
		for (int plane = 0; plane < planes; plane++)
			for (int y = 0; y < height; y++) {
				for (int x = 0; x < width; x++)
					for (int c = 0; c < perPixel; c++)
						put(row.data() + static_cast<size_t>((x * perPixel + c) * sampleBytes), x,
							y, plane + c);
				written = written
						  && TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y),
								 static_cast<uint16_t>(plane))
								 == 1;
			}
	}
	// Closing writes out the directory, and doing so before the throw releases the handle on
	// failure too.
	TIFFClose(tiff);
	if (!written)
		throw std::runtime_error("cannot write TIFF pixels");
}

// Goes through a temporary file, which WriteTiff has closed by the time it is read back.
Bytes TiffOf(const TiffLayout& layout)
{
	temp_files::TempDir dir;
	const std::filesystem::path path = dir.Path() / "layout.tif";
	WriteTiff(path, layout);
	return temp_files::ReadFile(path);
}

Bytes GifOf(const GifLayout& layout)
{
	Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
	PutLittle16(out, static_cast<unsigned>(layout.width));
	PutLittle16(out, static_cast<unsigned>(layout.height));
	out.insert(out.end(), {0xF2, 0, 0});  // a global table of eight colours
	for (int i = 0; i < 8 * 3; i++)
		out.push_back(static_cast<unsigned char>(SampleAt(i, 1, 2, 8)));
	if (layout.transparent >= 0)
		out.insert(out.end(),
			{0x21, 0xF9, 4, 0x01, 0, 0, static_cast<unsigned char>(layout.transparent), 0});
	out.push_back(0x2C);
	PutLittle16(out, static_cast<unsigned>(layout.left));
	PutLittle16(out, static_cast<unsigned>(layout.top));
	PutLittle16(out, static_cast<unsigned>(layout.frameWidth));
	PutLittle16(out, static_cast<unsigned>(layout.frameHeight));
	out.push_back(layout.interlaced ? 0x40 : 0);

	// The frame's rows in the order they are sent.
	std::vector<int> order;
	if (layout.interlaced) {
		// Ten rows are sent as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
		const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
		for (int pass = 0; pass < 4; pass++)
			for (int y = starts[pass]; y < layout.frameHeight; y += steps[pass])
				order.push_back(y);
	} else {
		for (int y = 0; y < layout.frameHeight; y++)
			order.push_back(y);
	}
	// Four-bit codes, with a clear code every third so that the code width never grows.
	constexpr unsigned kClear = 8, kEnd = 9;
	Bytes data;
	uint32_t accumulator = 0;
	int count = 0, sinceClear = 0;
	// Codes fill each byte from its low bits up: 8 followed by 5 gives 0x58.
	const auto code = [&](unsigned value) {
		accumulator |= value << count;
		count += 4;
		while (count >= 8) {
			data.push_back(static_cast<unsigned char>(accumulator & 0xFF));
			accumulator >>= 8;
			count -= 8;
		}
	};
	for (const int y : order)
		for (int x = 0; x < layout.frameWidth; x++) {
			// The count runs on across rows. After a clear the first free table code is 10, and
			// three pixels add at most 10 and 11, well short of the 16 that would need a fifth
			// bit.
			if (sinceClear++ % 3 == 0)
				code(kClear);
			code(SampleAt(x, y, 0, 3));
		}
	code(kEnd);
	// An odd number of codes leaves four bits over, which go out in a last byte.
	if (count > 0)
		data.push_back(static_cast<unsigned char>(accumulator & 0xFF));
	out.push_back(3);  // the smallest code size
	// A block's length is a single byte, so 600 bytes are split into 255, 255 and 90; the zero
	// length after the loop ends the data.
	for (size_t at = 0; at < data.size(); at += 255) {
		const size_t length = std::min<size_t>(255, data.size() - at);
		out.push_back(static_cast<unsigned char>(length));
		out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + length));
	}
	out.push_back(0);
	out.push_back(0x3B);
	return out;
}

Bytes PnmOf(char kind, int width, int height, unsigned largest)
{
	const bool bitmap = kind == '1' || kind == '4';
	const bool text = kind <= '3';
	const int channels = kind == '3' || kind == '6' ? 3 : 1;
	std::string header = std::string("P") + kind + "\n# layout\n" + std::to_string(width) + " "
						 + std::to_string(height) + "\n";
	// The bitmap kinds have no line for the largest value.
	if (!bitmap)
		header += std::to_string(largest) + "\n";
	Bytes out(header.begin(), header.end());
	// Values up to a little past the largest, which count as the largest.
	const auto value = [&](int x, int y, int c) {
		// A largest value of 100 gives 0 to 112. The binary branches clip only to what their one
		// or two bytes hold, so 112 is written as it is.
		return SampleAt(x, y, c, 16) % (largest + largest / 8 + 1);
	};
	for (int y = 0; y < height; y++) {
		if (kind == '4') {
			// Each row starts a new byte with its first pixel in the highest bit. A width of 10
			// takes two bytes, the last six bits being 0.
			for (int x = 0; x < width; x += 8) {
				unsigned byte = 0;
				for (int bit = 0; bit < 8; bit++)
					byte = byte << 1 | (x + bit < width ? SampleAt(x + bit, y, 0, 1) : 0);
				out.push_back(static_cast<unsigned char>(byte));
			}
			continue;
		}
		for (int x = 0; x < width; x++)
			for (int c = 0; c < channels; c++) {
				if (kind == '1') {
					out.push_back(SampleAt(x, y, 0, 1) ? '1' : '0');
				} else if (text) {
					const std::string number = std::to_string(value(x, y, c)) + " ";
					out.insert(out.end(), number.begin(), number.end());
				} else if (largest > 255) {
					// Two-byte samples go out high byte first, unlike PutLittle16.
					const unsigned v = std::min(value(x, y, c), 65535u);
					out.push_back(static_cast<unsigned char>(v >> 8));
					out.push_back(static_cast<unsigned char>(v & 0xFF));
				} else {
					out.push_back(static_cast<unsigned char>(std::min(value(x, y, c), 255u)));
				}
			}
		if (text)
			out.push_back('\n');
	}
	return out;
}

Bytes TgaOf(const TgaLayout& layout)
{
	// Types 9 to 11 are the run-length forms of 1 to 3, so the remainder gives the plain type.
	const int type = layout.imageType % 8;
	const bool mapped = type == 1, runs = layout.imageType >= 9;
	constexpr unsigned kMapFirst = 3, kMapLength = 200;
	// The leading 3 is the length of the "id!" text that follows the 18-byte header; the two must
	// change together.
	Bytes out = {3, static_cast<unsigned char>(mapped ? 1 : 0),
		static_cast<unsigned char>(layout.imageType)};
	PutLittle16(out, mapped ? kMapFirst : 0);
	PutLittle16(out, mapped ? kMapLength : 0);
	out.push_back(mapped ? 24 : 0);
	out.insert(out.end(), {0, 0, 0, 0});
	PutLittle16(out, static_cast<unsigned>(layout.width));
	PutLittle16(out, static_cast<unsigned>(layout.height));
	out.push_back(static_cast<unsigned char>(layout.depth));
	out.push_back(static_cast<unsigned char>(
		(layout.topDown ? 0x20 : 0) | (layout.rightToLeft ? 0x10 : 0) | layout.alphaBits));
	out.insert(out.end(), {'i', 'd', '!'});
	if (mapped)
		for (unsigned i = 0; i < kMapLength * 3; i++)
			out.push_back(static_cast<unsigned char>(SampleAt(int(i), 2, 1, 8)));

	// Stored pixels in file order; pixels in groups of three alike, so that runs occur.
	const size_t pixelBytes = (static_cast<size_t>(layout.depth) + 7) / 8;
	std::vector<Bytes> stored;
	for (int y = 0; y < layout.height; y++)
		for (int x = 0; x < layout.width; x++) {
			// Every seventh pixel breaks its group: in row 0, x = 6, 7, 8 get the seeds 10, 17,
			// 10, so raw packets occur beside runs.
			const int seed = (x / 3) * 5 + y * 11 + (x % 7 == 0 ? x : 0);
			Bytes pixel(pixelBytes);
			for (size_t b = 0; b < pixelBytes; b++)
				pixel[b] = static_cast<unsigned char>(SampleAt(seed, 3, int(b), 8));
			// Indices run from 0 to 209 while the map covers 3 to 202, so some fall outside it at
			// either end.
			if (mapped && pixelBytes == 1)
				pixel[0] = static_cast<unsigned char>(SampleAt(seed, 3, 0, 8) % 210);
			stored.push_back(pixel);
		}
	if (!runs) {
		for (const Bytes& pixel : stored)
			out.insert(out.end(), pixel.begin(), pixel.end());
		return out;
	}
	for (size_t at = 0; at < stored.size();) {
		// `stored` is one flat list, so a run may cross the end of a row. The limit is 128 because
		// the header keeps the length less one in seven bits: three alike give 0x82.
		size_t same = 1;
		while (at + same < stored.size() && same < 128 && stored[at + same] == stored[at])
			same++;
		if (same >= 2) {
			out.push_back(static_cast<unsigned char>(0x80 | (same - 1)));
			out.insert(out.end(), stored[at].begin(), stored[at].end());
			at += same;
			continue;
		}
		// A raw packet stops before a pixel that equals its successor, leaving that pair to a run:
		// A B C C becomes a raw packet of two, then a run of two. The bound on `at + raw + 1`
		// keeps the comparison inside the list.
		size_t raw = 1;
		while (at + raw < stored.size() && raw < 128
			   && !(at + raw + 1 < stored.size() && stored[at + raw] == stored[at + raw + 1]))
			raw++;
		out.push_back(static_cast<unsigned char>(raw - 1));
		for (size_t i = 0; i < raw; i++)
			out.insert(out.end(), stored[at + i].begin(), stored[at + i].end());
		at += raw;
	}
	return out;
}

}  // namespace layout_fixtures
