// The decoders that give rows against the whole-image decoders, read in bands of every height
// from files and pipes, cut files, the memory limit for what is held whole, and the encoders
// that take rows against TurboJPEG's whole-image encoder.
#include <ImageFile.h>
#include <ImageRows.h>
#include <row_encoder.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "layout_fixtures.h"
#include "temp_files.h"
#include "translator.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using layout_fixtures::GifOf;
using layout_fixtures::TgaOf;
using layout_fixtures::TiffOf;
using namespace image_fixtures;
using layout_fixtures::GifLayout;
using layout_fixtures::PnmOf;
using layout_fixtures::TgaLayout;
using layout_fixtures::TiffLayout;
using temp_files::TempDir;

// Pixels of noise, distinct in every channel, in four-byte pixels of any order.
std::vector<unsigned char> Noise(int width, int height, int channels, unsigned seed)
{
	std::vector<unsigned char> samples(size_t(width) * height * channels);
	for (size_t i = 0; i < samples.size(); i++) {
		seed = seed * 1103515245u + 12345u;
		samples[i] = static_cast<unsigned char>(seed >> 16);
	}
	return samples;
}

Bytes TurboJpeg(const std::vector<unsigned char>& samples, int width, int height, int format,
	int subsampling, int quality, int flags)
{
	tjhandle handle = tjInitCompress();
	unsigned char* encoded = nullptr;
	unsigned long size = 0;
	const int status = tjCompress2(handle, samples.data(), width, width * tjPixelSize[format],
		height, format, &encoded, &size, subsampling, quality, flags);
	Bytes out;
	if (status == 0)
		out.assign(encoded, encoded + size);
	tjFree(encoded);
	tjDestroy(handle);
	return out;
}

// A smooth picture, which JPEG keeps close and PNG compresses, with noise on top.
PngImage PngOf(int width, int height, int colourType, int bitDepth, bool interlaced)
{
	const int channels = colourType == 0 || colourType == 3 ? 1
						 : colourType == 4                  ? 2
						 : colourType == 2                  ? 3
															: 4;
	PngImage image{width, height, colourType, bitDepth, interlaced, {}, {}};
	const unsigned top = colourType == 3 ? 7 : (1u << bitDepth) - 1;
	unsigned seed = 7;
	for (int i = 0; i < width * height * channels; i++) {
		seed = seed * 1103515245u + 12345u;
		image.samples.push_back((seed >> 8) % (top + 1));
	}
	return image;
}

Bytes JpegOf(int subsampling, int flags)
{
	const int format = subsampling == TJSAMP_GRAY ? TJPF_GRAY : TJPF_RGB;
	return TurboJpeg(Noise(45, 37, tjPixelSize[format], 3), 45, 37, format, subsampling, 85, flags);
}

// TurboJPEG's own decode of a JPEG, as the layer decoded it before it read rows: blue, green,
// red, alpha, any warning a failure, and inverted CMYK turned into RGB.
std::vector<unsigned char> TurboJpegPixels(const Bytes& jpeg)
{
	tjhandle handle = tjInitDecompress();
	int width = 0, height = 0, subsampling = 0, colourspace = 0;
	std::vector<unsigned char> pixels;
	if (tjDecompressHeader3(
			handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace)
		== 0) {
		const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
		pixels.resize(size_t(width) * height * 4);
		if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, width * 4, height,
				cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT)
			!= 0)
			pixels.clear();
		for (size_t at = 0; cmyk && at < pixels.size(); at += 4) {
			const unsigned c = pixels[at], m = pixels[at + 1], y = pixels[at + 2],
						   k = pixels[at + 3];
			pixels[at] = static_cast<unsigned char>((y * k + 127) / 255);
			pixels[at + 1] = static_cast<unsigned char>((m * k + 127) / 255);
			pixels[at + 2] = static_cast<unsigned char>((c * k + 127) / 255);
			pixels[at + 3] = 255;
		}
	}
	tjDestroy(handle);
	return pixels;
}

// The translator's whole-image decode, the layer's reference for every other format.
std::vector<unsigned char> WholePixels(const Bytes& file)
{
	const DecodedImage image = DecodeImageBytes(file.data(), file.size(), ImageLimits{1u << 26});
	if (!image.bitmap)
		return {};
	const auto* bits = static_cast<const unsigned char*>(image.bitmap->Bits());
	return {bits, bits + image.bitmap->BitsLength()};
}

struct DecoderCase {
	const char* name;
	Bytes (*make)();
	bool streamed;  // rows decoded as they are read, not the file decoded whole first
	bool opaque;
	bool turboJpeg;  // compared with TurboJPEG's decode rather than the layer's whole decode
};

const DecoderCase kDecoders[] = {
	{"PngGrey1", [] { return EncodePng(PngOf(37, 23, 0, 1, false)); }, true, true, false},
	{"PngGrey8", [] { return EncodePng(PngOf(37, 23, 0, 8, false)); }, true, true, false},
	{"PngGrey16", [] { return EncodePng(PngOf(37, 23, 0, 16, false)); }, true, true, false},
	{"PngGreyAlpha8", [] { return EncodePng(PngOf(37, 23, 4, 8, false)); }, true, false, false},
	{"PngRgb8", [] { return EncodePng(PngOf(37, 23, 2, 8, false)); }, true, true, false},
	{"PngRgb16", [] { return EncodePng(PngOf(37, 23, 2, 16, false)); }, true, true, false},
	{"PngRgba8", [] { return EncodePng(PngOf(37, 23, 6, 8, false)); }, true, false, false},
	{"PngRgba16", [] { return EncodePng(PngOf(37, 23, 6, 16, false)); }, true, false, false},
	{"PngPalette", MakePalettePng, true, false, false},
	{"PngGreyKeyed",
		[] {
			PngImage image = PngOf(37, 23, 0, 8, false);
			image.transparent = {image.samples[5]};
			return EncodePng(image);
		},
		true, false, false},
	{"PngRgbKeyed",
		[] {
			PngImage image = PngOf(37, 23, 2, 8, false);
			image.transparent = {image.samples[0], image.samples[1], image.samples[2]};
			return EncodePng(image);
		},
		true, false, false},
	{"PngInterlaced", [] { return EncodePng(PngOf(37, 23, 6, 8, true)); }, false, false, false},
	{"JpegBaseline420", [] { return JpegOf(TJSAMP_420, 0); }, true, true, true},
	{"JpegBaseline444", [] { return JpegOf(TJSAMP_444, 0); }, true, true, true},
	{"JpegBaseline422", [] { return JpegOf(TJSAMP_422, 0); }, true, true, true},
	{"JpegGrey", [] { return JpegOf(TJSAMP_GRAY, 0); }, true, true, true},
	{"JpegProgressive", [] { return JpegOf(TJSAMP_420, TJFLAG_PROGRESSIVE); }, true, true, true},
	{"JpegCmyk", [] { return EncodeCmykJpeg(19, 11, Noise(19, 11, 4, 5)); }, true, true, true},
	{"Gif", MakeGif, true, false, false},
	{"GifWithoutTransparency", [] { return GifOf(GifLayout{}); }, true, false, false},
	{"GifFrameInsideTheCanvas",
		[] {
			return GifOf({37, 23, 5, 4, 20, 10, false, 3});
		},
		true, false, false},
	{"GifInterlaced",
		[] {
			return GifOf({37, 23, 0, 0, 37, 23, true, -1});
		},
		false, true, false},
	{"Tiff", MakeTiff, true, true, false},
	{"TiffGreyStripsOfOne",
		[] { return TiffOf({.photometric = 1, .samples = 1, .rowsPerStrip = 1}); }, true, true,
		false},
	{"TiffGrey16StripsOfFive",
		[] { return TiffOf({.photometric = 1, .samples = 1, .bits = 16, .rowsPerStrip = 5}); },
		true, true, false},
	{"TiffGreyAlphaStripsOfThree",
		[] {
			return TiffOf({.photometric = 1, .samples = 2, .extraSample = 2, .rowsPerStrip = 3});
		},
		true, false, false},
	{"TiffRgbDeflateStripsOfSeven", [] { return TiffOf({.rowsPerStrip = 7, .compression = 8}); },
		true, true, false},
	{"TiffRgbLzwStripsOfTwo", [] { return TiffOf({.rowsPerStrip = 2, .compression = 5}); }, true,
		true, false},
	{"TiffRgbJpegStripsOfEight", [] { return TiffOf({.rowsPerStrip = 8, .compression = 7}); }, true,
		true, false},
	{"TiffRgb16OneStrip", [] { return TiffOf({.bits = 16}); }, true, true, false},
	{"TiffRgbaTiledWithEdgeTiles",
		[] { return TiffOf({.samples = 4, .extraSample = 2, .tileWidth = 16, .tileHeight = 16}); },
		true, false, false},
	{"TiffRgbaAssociatedDeflateTiles",
		[] {
			return TiffOf({.samples = 4,
				.extraSample = 1,
				.tileWidth = 32,
				.tileHeight = 16,
				.compression = 8});
		},
		true, false, false},
	{"TiffRgba16Tiled",
		[] {
			return TiffOf(
				{.samples = 4, .bits = 16, .extraSample = 2, .tileWidth = 16, .tileHeight = 16});
		},
		true, false, false},
	{"TiffPaletteStripsOfFour",
		[] { return TiffOf({.photometric = 3, .samples = 1, .rowsPerStrip = 4}); }, true, true,
		false},
	{"TiffSeparatePlanesStrips", [] { return TiffOf({.rowsPerStrip = 6, .separatePlanes = true}); },
		true, true, false},
	{"TiffSeparatePlanesTiles",
		[] {
			return TiffOf({.samples = 4,
				.extraSample = 2,
				.tileWidth = 16,
				.tileHeight = 16,
				.compression = 8,
				.separatePlanes = true});
		},
		true, false, false},
	{"TiffSeparatePlanesUncompressedTiles",
		[] {
			return TiffOf({.samples = 4,
				.extraSample = 2,
				.tileWidth = 16,
				.tileHeight = 16,
				.separatePlanes = true});
		},
		false, false, false},
	{"TiffBottomUp", [] { return TiffOf({.rowsPerStrip = 5, .orientation = 4}); }, true, true,
		false},
	{"TiffTurned", [] { return TiffOf({.rowsPerStrip = 5, .orientation = 6}); }, true, true, false},
	{"Pnm", MakePnm, true, true, false},
	{"PnmGrey", [] { return PnmOf('5', 37, 23, 255); }, true, true, false},
	{"PnmGrey16", [] { return PnmOf('5', 37, 23, 65535); }, true, true, false},
	{"PnmGreyLargest100", [] { return PnmOf('5', 37, 23, 100); }, true, true, false},
	{"PnmColour", [] { return PnmOf('6', 37, 23, 255); }, true, true, false},
	{"PnmColour16", [] { return PnmOf('6', 37, 23, 65535); }, true, true, false},
	{"PnmColourLargest1000", [] { return PnmOf('6', 37, 23, 1000); }, true, true, false},
	{"PnmBitmap", [] { return PnmOf('4', 37, 23, 1); }, true, true, false},
	{"PnmText", [] { return PnmOf('3', 37, 23, 300); }, false, true, false},
	{"Tga", MakeTga, true, false, false},
	{"TgaTopDown24", [] { return TgaOf(TgaLayout{}); }, true, true, false},
	{"TgaRightToLeft16", [] { return TgaOf({.depth = 16, .rightToLeft = true, .alphaBits = 1}); },
		true, false, false},
	{"TgaMapped16BitIndices", [] { return TgaOf({.imageType = 1, .depth = 16}); }, true, false,
		false},
	{"TgaRunsTopDown", [] { return MakeRleTga(false); }, true, true, false},
	{"TgaRuns32", [] { return TgaOf({.imageType = 10, .depth = 32, .alphaBits = 8}); }, true, false,
		false},
	{"TgaRunsMapped", [] { return TgaOf({.imageType = 9, .depth = 8}); }, true, false, false},
	{"TgaRunsGrey", [] { return TgaOf({.imageType = 11, .depth = 8}); }, true, true, false},
	{"TgaRunsGreyAlpha", [] { return TgaOf({.imageType = 11, .depth = 16}); }, true, false, false},
	{"TgaBottomUp", [] { return TgaOf({.topDown = false}); }, false, true, false},
	{"TgaRunsBottomUp", [] { return MakeRleTga(true); }, false, true, false},
	{"Webp", MakeWebp, false, false, false},
};

void PrintTo(const DecoderCase& c, std::ostream* out)
{
	*out << c.name;
}

class RowDecoders : public testing::TestWithParam<DecoderCase> {};

// Band heights 1, 2, 3, 7 and the rest of the image in one call: every band continues where
// the last one ended, whatever the decoder's own unit of rows (a JPEG's 16-row MCU rows).
TEST_P(RowDecoders, BandsGiveTheWholeDecodesPixels)
{
	const DecoderCase& c = GetParam();
	const Bytes file = c.make();
	const std::vector<unsigned char> expected =
		c.turboJpeg ? TurboJpegPixels(file) : WholePixels(file);
	ASSERT_FALSE(expected.empty());
	TempDir dir;
	const fs::path path = dir.Path() / "image";
	WriteFile(path, file);
	for (uint32_t band : {1u, 2u, 3u, 7u, 1000u}) {
		ImageHeader header;
		const auto rows = ImageRows::Open(path.c_str(), {}, header);
		ASSERT_NE(rows, nullptr) << header.reason;
		EXPECT_EQ(rows->Streamed(), c.streamed);
		const size_t rowBytes = size_t(rows->Width()) * 4;
		ASSERT_EQ(expected.size(), rowBytes * rows->Height());
		// Rows a stride apart that is not their length, with a guard byte after each.
		const size_t stride = rowBytes + 5;
		std::vector<unsigned char> got(stride * rows->Height(), 0xA5);
		for (uint32_t y = 0; y < rows->Height(); y += band)
			ASSERT_TRUE(
				rows->Read(got.data() + y * stride, stride, std::min(band, rows->Height() - y)))
				<< rows->Header().reason;
		EXPECT_EQ(rows->Opaque(), c.opaque);
		EXPECT_TRUE(rows->Finish()) << rows->Header().reason;
		// The stored rows come with the same orientation and kind as the whole decode's.
		if (!c.turboJpeg) {
			const DecodedImage whole = DecodeImageBytes(file.data(), file.size());
			EXPECT_EQ(rows->Metadata().orientation, whole.metadata.orientation);
			EXPECT_EQ(rows->Metadata().grey, whole.metadata.grey);
		}
		for (uint32_t y = 0; y < rows->Height(); y++) {
			ASSERT_EQ(
				std::memcmp(got.data() + y * stride, expected.data() + y * rowBytes, rowBytes), 0)
				<< "row " << y << " in bands of " << band;
			ASSERT_EQ(got[y * stride + rowBytes], 0xA5) << "written past row " << y;
		}
		EXPECT_FALSE(rows->Read(got.data(), stride, 1)) << "a row past the last";
	}
}

INSTANTIATE_TEST_SUITE_P(Formats, RowDecoders, testing::ValuesIn(kDecoders),
	[](const testing::TestParamInfo<DecoderCase>& test) { return std::string(test.param.name); });

// A file cut inside its pixel data gives the rows before the cut, then "truncated" and no more.
TEST(RowDecoders, CutFileFailsAsTruncated)
{
	const std::pair<const char*, Bytes> files[] = {{"PNG", MakeNoisyPng()},
		{"JPEG", MakeNoisyJpeg()}, {"progressive JPEG", JpegOf(TJSAMP_420, TJFLAG_PROGRESSIVE)}};
	TempDir dir;
	for (const auto& [name, whole] : files) {
		const fs::path path = dir.Path() / "cut";
		WriteFile(path, Bytes(whole.begin(), whole.begin() + long(whole.size() * 3 / 4)));
		ImageHeader header;
		const auto rows = ImageRows::Open(path.c_str(), {}, header);
		ASSERT_NE(rows, nullptr) << name << ": " << header.reason;
		std::vector<unsigned char> row(size_t(rows->Width()) * 4);
		uint32_t read = 0;
		while (read < rows->Height() && rows->Read(row.data(), row.size(), 1))
			read++;
		EXPECT_LT(read, rows->Height()) << name;
		EXPECT_EQ(rows->Header().status, ImageStatus::kTruncated)
			<< name << ": " << rows->Header().reason;
		EXPECT_FALSE(rows->Read(row.data(), row.size(), 1)) << name;
		EXPECT_FALSE(rows->Finish()) << name;
	}
}

// A PNG whose colour profile inflates past what the decoder holds of a chunk (80 MiB from its
// 80 KB) is refused for what it is, as the whole decode refuses it: read as rows from the file,
// not as a cut file, and through a pipe, not decoded with the profile held.
TEST(RowDecoders, PngProfileInflatingPastTheLimitIsRefused)
{
	const Bytes zeros(80u << 20, 0);
	uLongf packedSize = compressBound(uLong(zeros.size()));
	Bytes packed(packedSize);
	ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), uLong(zeros.size()), 9), Z_OK);
	Bytes body = {'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};
	body.insert(body.end(), packed.begin(), packed.begin() + long(packedSize));
	Bytes chunk;
	for (int shift = 24; shift >= 0; shift -= 8)
		chunk.push_back(static_cast<unsigned char>((body.size() - 4) >> shift));
	chunk.insert(chunk.end(), body.begin(), body.end());
	const uLong crc = crc32(0, body.data(), uInt(body.size()));
	for (int shift = 24; shift >= 0; shift -= 8)
		chunk.push_back(static_cast<unsigned char>(crc >> shift));
	Bytes png = MakeNoisyPng();
	png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR

	const DecodedImage whole = DecodeImageBytes(png.data(), png.size());
	ASSERT_EQ(whole.header.status, ImageStatus::kCorrupt) << whole.header.reason;
	TempDir dir;
	const fs::path file = dir.Path() / "profile.png", pipe = dir.Path() / "pipe";
	WriteFile(file, png);
	ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
	// The reader stops early: what the writer has left goes nowhere.
	const auto previous = signal(SIGPIPE, SIG_IGN);
	for (const fs::path& path : {file, pipe}) {
		SCOPED_TRACE(path.filename().string());
		std::thread writer;
		if (path == pipe)
			writer = std::thread([&] {
				std::ofstream(pipe, std::ios::binary)
					.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
			});
		ImageHeader header;
		auto rows = ImageRows::Open(path.c_str(), {}, header);
		if (rows) {
			std::vector<unsigned char> row(size_t(rows->Width()) * 4);
			for (uint32_t read = 0; read < rows->Height() && rows->Read(row.data(), row.size(), 1);)
				read++;
			rows->Finish();
			header = rows->Header();
			rows.reset();
		}
		if (writer.joinable())
			writer.join();
		EXPECT_EQ(header.status, whole.header.status) << header.reason;
		EXPECT_EQ(header.reason, whole.header.reason);
	}
	signal(SIGPIPE, previous);
}

// The same for the formats whose lengths tell a cut file at once (TIFF's strips, a binary
// PNM's rows): refused as truncated when opened, before any row.
TEST(RowDecoders, CutFilesOfEveryStreamedFormat)
{
	const struct {
		const char* name;
		Bytes whole;
		bool refusedWhenOpened;
	} files[] = {
		{"GIF", GifOf(GifLayout{}), false},
		{"TGA", TgaOf(TgaLayout{}), false},
		{"run-length TGA", TgaOf({.imageType = 10}), false},
		{"PNM", PnmOf('6', 37, 23, 255), true},
		{"TIFF strips", TiffOf({.rowsPerStrip = 2, .compression = 8}), true},
		{"TIFF tiles", TiffOf({.tileWidth = 16, .tileHeight = 16}), true},
	};
	TempDir dir;
	for (const auto& [name, whole, refusedWhenOpened] : files) {
		const fs::path path = dir.Path() / "cut";
		WriteFile(path, Bytes(whole.begin(), whole.begin() + long(whole.size() * 3 / 4)));
		ImageHeader header;
		const auto rows = ImageRows::Open(path.c_str(), {}, header);
		if (refusedWhenOpened) {
			EXPECT_EQ(rows, nullptr) << name;
			EXPECT_EQ(header.status, ImageStatus::kTruncated) << name << ": " << header.reason;
			continue;
		}
		ASSERT_NE(rows, nullptr) << name << ": " << header.reason;
		EXPECT_TRUE(rows->Streamed()) << name;
		std::vector<unsigned char> row(size_t(rows->Width()) * 4);
		uint32_t read = 0;
		while (read < rows->Height() && rows->Read(row.data(), row.size(), 1))
			read++;
		EXPECT_GT(read, 0u) << name;
		EXPECT_LT(read, rows->Height()) << name;
		EXPECT_EQ(rows->Header().status, ImageStatus::kTruncated)
			<< name << ": " << rows->Header().reason;
		EXPECT_FALSE(rows->Read(row.data(), row.size(), 1)) << name;
		EXPECT_FALSE(rows->Finish()) << name;
	}
}

// Through a pipe, GIF, PNM and TGA rows are decoded as they come; a TIFF, whose parts point
// anywhere in the file, is decoded whole; either gives the whole decode's pixels.
TEST(RowDecoders, PipedFilesOfTheNewFormats)
{
	const struct {
		const char* name;
		Bytes file;
		bool streamed;
	} files[] = {
		{"GIF", GifOf(GifLayout{}), true},
		{"PNM", PnmOf('5', 37, 23, 65535), true},
		{"TGA", TgaOf({.imageType = 10}), true},
		{"TIFF", TiffOf({.rowsPerStrip = 3}), false},
	};
	TempDir dir;
	for (const auto& [name, file, streamed] : files) {
		const fs::path pipe = dir.Path() / "pipe";
		fs::remove(pipe);
		ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
		std::thread writer([&] {
			std::ofstream(pipe, std::ios::binary)
				.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
		});
		ImageHeader header;
		auto rows = ImageRows::Open(pipe.c_str(), {}, header);
		std::vector<unsigned char> got;
		if (rows) {
			EXPECT_EQ(rows->Streamed(), streamed) << name;
			got.resize(size_t(rows->Width()) * 4 * rows->Height());
			EXPECT_TRUE(rows->Read(got.data(), size_t(rows->Width()) * 4, rows->Height()))
				<< name << ": " << rows->Header().reason;
		}
		writer.join();
		ASSERT_NE(rows, nullptr) << name << ": " << header.reason;
		EXPECT_EQ(got, WholePixels(file)) << name;
	}
}

// A descriptor that stands past its file's first byte (standard input read from a file that
// something else has begun) is read as it comes: a TIFF's offsets, which count from its own
// first byte, are not looked up in the file around it.
TEST(RowDecoders, TiffInsideALargerFileIsReadFromWhereItStands)
{
	const Bytes tiff = TiffOf({.rowsPerStrip = 4});
	Bytes file = tiff;
	file.insert(file.begin(), {'J', 'U', 'N', 'K'});
	TempDir dir;
	WriteFile(dir.Path() / "prefixed", file);
	const int descriptor = ::open((dir.Path() / "prefixed").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(descriptor, 0);
	ASSERT_EQ(::lseek(descriptor, 4, SEEK_SET), 4);
	ImageHeader header;
	auto rows = ImageRows::OpenHeader(descriptor, {}, header);
	ASSERT_NE(rows, nullptr) << header.reason;
	ASSERT_TRUE(rows->Start()) << rows->Header().reason;
	EXPECT_FALSE(rows->Streamed());
	std::vector<unsigned char> got(size_t(rows->Width()) * 4 * rows->Height());
	EXPECT_TRUE(rows->Read(got.data(), size_t(rows->Width()) * 4, rows->Height()))
		<< rows->Header().reason;
	EXPECT_EQ(got, WholePixels(tiff));
	rows.reset();
	::close(descriptor);
}

// A pipe brings the first rows before the writer has sent the rest of the file: the decoder
// reads as the bytes come and never needs the file whole.
TEST(RowDecoders, RowsComeThroughAPipeBeforeTheFileEnds)
{
	PngImage image = PngOf(300, 200, 2, 8, false);
	const Bytes png = EncodePng(image);
	TempDir dir;
	const fs::path pipe = dir.Path() / "pipe";
	ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
	std::promise<void> firstRowsRead;
	std::future<void> firstRows = firstRowsRead.get_future();
	bool restWaited = false;
	std::thread writer([&] {
		FILE* out = std::fopen(pipe.c_str(), "wb");
		ASSERT_NE(out, nullptr);
		const size_t half = png.size() / 2;
		std::fwrite(png.data(), 1, half, out);
		std::fflush(out);
		// Waits for the reader, or gives up so that a reader that wants the whole file fails
		// the check below instead of hanging.
		restWaited = firstRows.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
		std::fwrite(png.data() + half, 1, png.size() - half, out);
		std::fclose(out);
	});
	ImageHeader header;
	auto rows = ImageRows::Open(pipe.c_str(), {}, header);
	ASSERT_NE(rows, nullptr) << header.reason;
	EXPECT_TRUE(rows->Streamed());
	const std::vector<unsigned char> expected = WholePixels(png);
	std::vector<unsigned char> got(expected.size());
	const size_t rowBytes = size_t(rows->Width()) * 4;
	EXPECT_TRUE(rows->Read(got.data(), rowBytes, 20));
	firstRowsRead.set_value();
	EXPECT_TRUE(rows->Read(got.data() + 20 * rowBytes, rowBytes, rows->Height() - 20))
		<< rows->Header().reason;
	writer.join();
	EXPECT_TRUE(restWaited) << "the first rows came only once the whole file was written";
	EXPECT_EQ(got, expected);
}

// What a file must hold whole (a GIF's bitmap, a progressive JPEG's coefficients) is refused
// before it is allocated when it is over the limit, with a reason that says so; a streamed file
// of the same size holds nothing whole and passes.
TEST(RowDecoders, WhatIsHeldWholeIsBoundByTheMemoryLimit)
{
	TempDir dir;
	struct Case {
		const char* name;
		Bytes file;
		bool passes;
	} cases[] = {{"interlaced GIF", GifOf({37, 23, 0, 0, 37, 23, true, -1}), false},
		{"progressive JPEG", JpegOf(TJSAMP_420, TJFLAG_PROGRESSIVE), false},
		{"TIFF in one strip", TiffOf(TiffLayout{}), false},
		{"TIFF in strips of one row", TiffOf({.rowsPerStrip = 1}), true}, {"GIF", MakeGif(), true},
		{"baseline JPEG", JpegOf(TJSAMP_420, 0), true}, {"PNG", MakeNoisyPng(), true}};
	for (const Case& c : cases) {
		const fs::path path = dir.Path() / "file";
		WriteFile(path, c.file);
		ImageHeader header;
		RowLimits limits;
		limits.maxHeldBytes = 1000;
		const auto rows = ImageRows::Open(path.c_str(), limits, header);
		EXPECT_EQ(rows != nullptr, c.passes) << c.name << ": " << header.reason;
		if (!c.passes) {
			EXPECT_EQ(header.status, ImageStatus::kTooLarge) << c.name;
			EXPECT_NE(header.reason.find("over the memory limit"), std::string::npos)
				<< header.reason;
		}
	}
}

// The pixel limit of rows reaches past the bitmap layer's 2 GiB, and is checked on the header.
TEST(RowDecoders, DeclaredSizeCheckedBeforeAnyPixel)
{
	TempDir dir;
	const fs::path path = dir.Path() / "claims.png";
	struct Case {
		uint32_t width, height;
		uint64_t limit;
		ImageStatus status;
	} cases[] = {
		{50000, 45000, kDefaultRowPixelLimit, ImageStatus::kOk},  // passes the header, fails later
		{50000, 45000, 50000ull * 45000 - 1, ImageStatus::kTooLarge},
	};
	for (const Case& c : cases) {
		Bytes png = MakeNoisyPng();
		SetPngSize(png, c.width, c.height);
		WriteFile(path, png);
		ImageHeader header;
		RowLimits limits;
		limits.maxPixels = c.limit;
		auto rows = ImageRows::Open(path.c_str(), limits, header);
		if (rows) {
			// A small file that claims a huge image: its rows end with its data.
			std::vector<unsigned char> row(size_t(c.width) * 4);
			uint32_t read = 0;
			while (read < c.height && rows->Read(row.data(), row.size(), 1))
				read++;
			EXPECT_LT(read, 1000u);
			header = rows->Header();
		}
		if (c.status == ImageStatus::kOk)
			EXPECT_TRUE(
				header.status == ImageStatus::kTruncated || header.status == ImageStatus::kCorrupt)
				<< header.reason;
		else
			EXPECT_EQ(header.status, c.status)
				<< c.width << " x " << c.height << ": " << header.reason;
	}
}

// The EXIF and the profile of a JPEG come with its rows as with its whole decode.
TEST(RowDecoders, JpegMetadataComesWithTheRows)
{
	Bytes jpeg = JpegOf(TJSAMP_420, 0);
	const std::string exif(
		"Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
	Bytes segment = {0xFF, 0xE1, 0, static_cast<unsigned char>(exif.size() + 2)};
	segment.insert(segment.end(), exif.begin(), exif.end());
	jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
	TempDir dir;
	const fs::path path = dir.Path() / "photo.jpg";
	WriteFile(path, jpeg);
	ImageHeader header;
	const auto rows = ImageRows::Open(path.c_str(), {}, header);
	ASSERT_NE(rows, nullptr) << header.reason;
	const DecodedImage whole = DecodeImageBytes(jpeg.data(), jpeg.size());
	ASSERT_NE(whole.bitmap, nullptr) << whole.header.reason;
	EXPECT_EQ(rows->Metadata().exif, whole.metadata.exif);
	EXPECT_EQ(rows->Metadata().orientation, 6);
	EXPECT_EQ(whole.metadata.orientation, 6);
}

// The JPEG encoder on rows writes TurboJPEG's bytes (BGRX in, 4:2:0, the fast integer transform
// below quality 96, Huffman tables made for these small images, which TurboJPEG 2 makes when
// TJ_OPTIMIZE is 1), in bands of any height.
TEST(RowEncoders, JpegEqualsTurboJpegsWholeImageEncoder)
{
	setenv("TJ_OPTIMIZE", "1", 1);
	for (const auto& [width, height] : {std::pair{1, 1}, {17, 9}, {64, 33}, {100, 3}})
		for (int quality : {1, 75, 90, 95, 96, 100}) {
			const std::vector<unsigned char> pixels =
				Noise(width, height, 4, unsigned(width + quality));
			const Bytes expected =
				TurboJpeg(pixels, width, height, TJPF_BGRX, TJSAMP_420, quality, 0);
			for (uint32_t band : {1u, 5u, 1000u}) {
				Bytes got;
				std::string error;
				EncodeOptions options;
				options.quality = quality;
				const auto encoder = RowEncoder::Start(
					ImageFormat::Jpeg, uint32_t(width), uint32_t(height), false, options,
					[&](std::span<const unsigned char> bytes, std::string&) {
						got.insert(got.end(), bytes.begin(), bytes.end());
						return true;
					},
					error);
				ASSERT_NE(encoder, nullptr) << error;
				for (uint32_t y = 0; y < uint32_t(height); y += band)
					ASSERT_TRUE(encoder->WriteRows(pixels.data() + y * width * 4, size_t(width) * 4,
						std::min(band, uint32_t(height) - y), error))
						<< error;
				ASSERT_TRUE(encoder->Finish(error)) << error;
				EXPECT_EQ(got, expected)
					<< width << " x " << height << " at " << quality << " in bands of " << band;
			}
		}
	unsetenv("TJ_OPTIMIZE");
}

// A TIFF streamed into an output that can be written again is the very file made in memory,
// in bands of any height: its strips are handed on as they fill, and what libtiff writes over
// at the end (the header's pointer to the directory, once the header has gone on in a file
// larger than a block) goes to the rewriter. A sink or rewriter that fails ends the encoding.
TEST(RowEncoders, TiffStreamedIsTheFileMadeInMemory)
{
	const auto encode = [](const std::vector<unsigned char>& pixels, uint32_t width,
							uint32_t height, bool alpha, uint32_t band, bool streamed,
							ByteSink sink, ByteRewriter rewrite, std::string& error) {
		const auto encoder = RowEncoder::Start(ImageFormat::Tiff, width, height, alpha, {},
			std::move(sink), error, {}, streamed ? std::move(rewrite) : ByteRewriter{});
		if (!encoder)
			return false;
		for (uint32_t y = 0; y < height; y += band)
			if (!encoder->WriteRows(pixels.data() + size_t(y) * width * 4, size_t(width) * 4,
					std::min(band, height - y), error))
				return false;
		return encoder->Finish(error);
	};
	for (const auto& [width, height] : {std::pair{37u, 23u}, {1000u, 400u}})
		for (bool alpha : {false, true}) {
			std::vector<unsigned char> pixels = Noise(int(width), int(height), 4, width);
			if (!alpha)
				for (size_t at = 3; at < pixels.size(); at += 4)
					pixels[at] = 255;
			Bytes inMemory;
			std::string error;
			ASSERT_TRUE(encode(
				pixels, width, height, alpha, 1000, false,
				[&](std::span<const unsigned char> bytes, std::string&) {
					inMemory.insert(inMemory.end(), bytes.begin(), bytes.end());
					return true;
				},
				{}, error))
				<< error;
			EXPECT_EQ(WholePixels(inMemory), pixels);
			for (uint32_t band : {1u, 7u, 1000u}) {
				Bytes file;
				size_t rewritten = 0;
				const auto append = [&](std::span<const unsigned char> bytes, std::string&) {
					file.insert(file.end(), bytes.begin(), bytes.end());
					return true;
				};
				const auto rewrite = [&](uint64_t offset, std::span<const unsigned char> bytes,
										 std::string& why) {
					if (offset + bytes.size() > file.size()) {
						why = "rewritten past what was written";
						return false;
					}
					std::copy(bytes.begin(), bytes.end(), file.begin() + long(offset));
					rewritten += bytes.size();
					return true;
				};
				ASSERT_TRUE(
					encode(pixels, width, height, alpha, band, true, append, rewrite, error))
					<< error;
				EXPECT_EQ(file, inMemory) << width << " x " << height << " in bands of " << band;
				EXPECT_EQ(rewritten > 0, inMemory.size() > (size_t{1} << 20)) << rewritten;
			}
		}

	const std::vector<unsigned char> pixels = Noise(1000, 400, 4, 3);
	const ByteSink keep = [](std::span<const unsigned char>, std::string&) { return true; };
	const ByteSink full = [](std::span<const unsigned char>, std::string& why) {
		why = "disk full";
		return false;
	};
	const ByteRewriter rewriteKept = [](uint64_t, std::span<const unsigned char>, std::string&) {
		return true;
	};
	const ByteRewriter rewriteFull = [](uint64_t, std::span<const unsigned char>,
										 std::string& why) {
		why = "disk full";
		return false;
	};
	for (bool sinkFails : {true, false}) {
		std::string error;
		EXPECT_FALSE(encode(pixels, 1000, 400, true, 64, true, sinkFails ? full : keep,
			sinkFails ? rewriteKept : rewriteFull, error));
		EXPECT_EQ(error, "disk full") << (sinkFails ? "sink" : "rewriter");
	}
}

// PNG rows in bands decode to the pixels written; a sink that fails ends the encoding with
// its reason.
TEST(RowEncoders, PngRoundTripsAndSinkFailuresStopIt)
{
	const int width = 301, height = 50;
	for (bool alpha : {false, true}) {
		std::vector<unsigned char> pixels = Noise(width, height, 4, 9);
		if (!alpha)
			for (size_t at = 3; at < pixels.size(); at += 4)
				pixels[at] = 255;
		Bytes png;
		std::string error;
		const auto encoder = RowEncoder::Start(
			ImageFormat::Png, width, height, alpha, {},
			[&](std::span<const unsigned char> bytes, std::string&) {
				png.insert(png.end(), bytes.begin(), bytes.end());
				return true;
			},
			error);
		ASSERT_NE(encoder, nullptr) << error;
		for (int y = 0; y < height; y += 7)
			ASSERT_TRUE(encoder->WriteRows(pixels.data() + size_t(y) * width * 4, size_t(width) * 4,
				uint32_t(std::min(7, height - y)), error));
		ASSERT_TRUE(encoder->Finish(error)) << error;
		EXPECT_EQ(WholePixels(png), pixels) << (alpha ? "RGBA" : "RGB");
	}
	for (ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg}) {
		const std::vector<unsigned char> pixels = Noise(2000, 600, 4, 1);
		std::string error;
		const auto encoder = RowEncoder::Start(
			format, 2000, 600, true, {},
			[](std::span<const unsigned char>, std::string& why) {
				why = "disk full";
				return false;
			},
			error);
		ASSERT_NE(encoder, nullptr) << error;
		const bool written =
			encoder->WriteRows(pixels.data(), 2000 * 4, 600, error) && encoder->Finish(error);
		EXPECT_FALSE(written);
		EXPECT_EQ(error, "disk full");
	}
}

}  // namespace
