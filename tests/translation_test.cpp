// Image files of every supported format decoded into bitmaps, and broken files refused.
#include <ImageFile.h>
#include <TranslationUtils.h>

#include <libheif/heif.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "decoded_bits.h"
#include "image_fixtures.h"
#include "temp_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace image_fixtures;
using temp_files::TempDir;

struct FormatCase {
	const char* name;
	const char* format;  // what the header says, known from the content alone
	Bytes (*make)();
	int width, height;
	PatternFunction expected;
	int tolerance;  // 0 for lossless formats
};

const FormatCase kFormats[] = {
	{"Png", "PNG", MakePng, kWidth, kHeight, PatternAt, 0},
	{"PngPalette", "PNG", MakePalettePng, kWidth, kHeight, PalettePngAt, 0},
	{"Jpeg", "JPEG", MakeJpeg, 64, 16, JpegExpectedAt, 4},
	{"Gif", "GIF", MakeGif, kWidth, kHeight, GifPatternAt, 0},
	{"Bmp", "BMP", MakeBmp, kWidth, kHeight, OpaquePatternAt, 0},
	{"Webp", "WebP", MakeWebp, kWidth, kHeight, PatternAt, 0},
	{"Tiff", "TIFF", MakeTiff, kWidth, kHeight, OpaquePatternAt, 0},
	{"Tga", "TGA", MakeTga, kWidth, kHeight, PatternAt, 0},
	{"Pnm", "PNM", MakePnm, kWidth, kHeight, OpaquePatternAt, 0},
	{"Avif", "AVIF", MakeAvif, kWidth, kHeight, PatternAt, 0},
	{"Heif", "HEIF", MakeHeif, 64, 16, JpegExpectedAt, 6},
	{"Jxl", "JPEG XL", MakeJxl, kWidth, kHeight, PatternAt, 0},
};

// Test lists show a case by its name, not its bytes.
void PrintTo(const FormatCase& c, std::ostream* out)
{
	*out << c.name;
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
	return info.param.name;
}

std::unique_ptr<BBitmap> Load(const fs::path& path)
{
	return std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(path.c_str()));
}

std::string Channels(const unsigned char* bgra)
{
	return "bgra " + std::to_string(bgra[0]) + ' ' + std::to_string(bgra[1]) + ' '
		   + std::to_string(bgra[2]) + ' ' + std::to_string(bgra[3]);
}

// Every pixel of the bitmap against `expected`, within `tolerance` in each channel.
void ExpectPixels(
	const BBitmap& bitmap, int width, int height, PatternFunction expected, int tolerance)
{
	EXPECT_EQ(bitmap.ColorSpace(), B_RGBA32);
	EXPECT_TRUE(bitmap.Bounds() == BRect(0, 0, float(width - 1), float(height - 1)));
	ASSERT_EQ(bitmap.BytesPerRow(), width * 4);
	ASSERT_EQ(bitmap.BitsLength(), width * height * 4);
	const auto* bytes = static_cast<const unsigned char*>(bitmap.Bits());
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			const unsigned char* got = bytes + 4 * (y * width + x);
			const Pixel want = expected(x, y);
			if (want.alpha == kAnyValue)
				continue;
			const int channels[4][2] = {{got[0], want.blue}, {got[1], want.green},
				{got[2], want.red}, {got[3], want.alpha}};
			for (const auto& [have, should] : channels)
				EXPECT_LE(std::abs(have - should), tolerance)
					<< "pixel (" << x << ", " << y << ") " << Channels(got) << ", want "
					<< want.blue << ' ' << want.green << ' ' << want.red << ' ' << want.alpha;
		}
}

class Formats : public testing::TestWithParam<FormatCase> {
  protected:
	TempDir fDir;
};

// The file's name says nothing of its format: the content alone decides.
TEST_P(Formats, DecodesPatternIntoPackedBlueGreenRedAlpha)
{
	const FormatCase& c = GetParam();
	const fs::path path = fDir.Path() / "image.dat";
	WriteFile(path, c.make());
	auto bitmap = Load(path);
	ASSERT_NE(bitmap, nullptr);
	ExpectPixels(*bitmap, c.width, c.height, c.expected, c.tolerance);
}

TEST_P(Formats, HeaderGivesFormatAndSizeWithoutDecoding)
{
	const FormatCase& c = GetParam();
	const Bytes bytes = c.make();
	const fs::path path = fDir.Path() / "image";
	WriteFile(path, bytes);
	const ImageHeader header = ReadImageHeader(path.c_str());
	EXPECT_EQ(header.status, ImageStatus::kOk) << header.reason;
	EXPECT_EQ(header.reason, "");
	ASSERT_NE(header.format, nullptr);
	EXPECT_STREQ(header.format, c.format);
	EXPECT_EQ(header.width, uint32_t(c.width));
	EXPECT_EQ(header.height, uint32_t(c.height));
	EXPECT_EQ(header.fileBytes, bytes.size());
	EXPECT_GE(header.DecodeBytes(), bytes.size() + uint64_t(c.width) * uint64_t(c.height) * 4);
}

// Every shorter prefix of a valid file, from empty to one byte short, is refused, unless all
// that it lacks is what comes after the pixels (an end marker, a trailer): then it decodes to
// the whole file's pixels, never to pixels filled in.
TEST_P(Formats, CutFileIsRefusedOrHasEveryPixel)
{
	const Bytes whole = GetParam().make();
	const DecodedImage reference = DecodeImageBytes(whole.data(), whole.size());
	ASSERT_NE(reference.bitmap, nullptr);
	const auto* expected = static_cast<const unsigned char*>(reference.bitmap->Bits());
	for (size_t length = 0; length < whole.size(); length++) {
		// A block of the cut's length, so that a read past it is outside the block for ASan.
		const Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(length));
		const DecodedImage cut = DecodeImageBytes(bytes.data(), bytes.size());
		if (!cut.bitmap) {
			EXPECT_NE(cut.header.reason, "") << "cut to " << length;
			continue;
		}
		ASSERT_EQ(cut.bitmap->BitsLength(), reference.bitmap->BitsLength()) << "cut to " << length;
		EXPECT_EQ(std::memcmp(cut.bitmap->Bits(), expected, size_t(cut.bitmap->BitsLength())), 0)
			<< "cut to " << length << " of " << whole.size() << " bytes decodes to other pixels";
	}
}

// Each byte of a valid file in turn replaced by its complement: a decoder may refuse the file
// or decode something, but it must not read or write out of bounds (run under the sanitizers)
// and any bitmap it gives must be whole.
// What dav1d (in libavif and libheif), libde265 and libjxl print about damaged data, which none
// of them lets a caller turn off, kept out of the test's output.
class QuietLibraries {
  public:
	QuietLibraries() { testing::internal::CaptureStderr(); }
	~QuietLibraries() { testing::internal::GetCapturedStderr(); }
	QuietLibraries(const QuietLibraries&) = delete;
	QuietLibraries& operator=(const QuietLibraries&) = delete;
};

TEST_P(Formats, CorruptByteNeverBreaksTheLoader)
{
	const QuietLibraries quiet;
	const Bytes whole = GetParam().make();
	for (size_t at = 0; at < whole.size(); at++) {
		Bytes corrupt = whole;
		corrupt[at] = static_cast<unsigned char>(~corrupt[at]);
		const DecodedImage image = DecodeImageBytes(corrupt.data(), corrupt.size());
		if (image.bitmap) {
			EXPECT_EQ(image.bitmap->ColorSpace(), B_RGBA32) << "byte " << at;
			EXPECT_EQ(image.bitmap->BitsLength(),
				image.bitmap->BytesPerRow() * int32(image.bitmap->Bounds().bottom + 1))
				<< "byte " << at;
		} else {
			EXPECT_NE(image.header.status, ImageStatus::kOk) << "byte " << at;
			EXPECT_NE(image.header.reason, "") << "byte " << at;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Translation, Formats, testing::ValuesIn(kFormats), CaseName<FormatCase>);

// --- Files refused, each with the reason a caller shows.

Bytes Cut(Bytes bytes, size_t keep)
{
	bytes.resize(keep);
	return bytes;
}

Bytes CutAtThreeQuarters(Bytes bytes)
{
	return Cut(bytes, bytes.size() * 3 / 4);
}

// An XPM whose second pixel row has a newline inside it.
Bytes MakeBrokenXpm()
{
	const std::string text = "/* XPM */\nstatic char *x[] = {\n\"2 2 2 1\",\n\"a c #FF0000\",\n"
							 "\"b c #0000FF\",\n\"ab\",\n\"b\na\"};\n";
	return Bytes(text.begin(), text.end());
}

// The GIF with the third byte of its LZW data flipped: it now sends codes that the table does
// not hold yet.
Bytes MakeGifWithBadLzwByte()
{
	Bytes gif = MakeGif();
	// Header, screen, 8 colours, control block, frame descriptor, minimum code size, block size.
	const size_t data = 13 + 24 + 8 + 10 + 1 + 1;
	gif[data + 2] = static_cast<unsigned char>(gif[data + 2] ^ 0xFF);
	return gif;
}

// A valid file whose header is rewritten to claim another size.
template <Bytes (*make)(), void (*resize)(Bytes&, uint32_t, uint32_t), uint32_t width,
	uint32_t height>
Bytes Claiming()
{
	Bytes bytes = make();
	resize(bytes, width, height);
	return bytes;
}

// An LZW-compressed TIFF with the fifth byte of its strip flipped: libtiff's decoder stops at a
// code its table does not hold yet, and its message is the reason.
Bytes TiffWithBadLzwByte()
{
	TiffImage image{32, 32, 3, 8, -1, false, COMPRESSION_LZW, {}};
	for (unsigned i = 0; i < 32 * 32 * 3; i++)
		image.samples.push_back(i * 13 % 256);
	Bytes tiff = EncodeTiff(image);
	tiff[8 + 4] = static_cast<unsigned char>(tiff[8 + 4] ^ 0xFF);  // the strip follows the header
	return tiff;
}

// `block` put into the file at `at`: a chunk, marker or extension whose length field claims more
// than the file has left.
Bytes Inserted(Bytes file, size_t at, Bytes block)
{
	file.insert(file.begin() + static_cast<long>(at), block.begin(), block.end());
	return file;
}

Bytes PngTextLongerThanTheFile()
{
	// After the signature and the header chunk, 1,296,911,658 bytes of text are declared; the
	// file holds a few hundred, enough that libspng takes the length for the truth.
	Bytes text = {0x4D, 0x4D, 0x4D, 0x2A, 't', 'E', 'X', 't', 'k', 0};
	text.insert(text.end(), 600, 'v');
	return Inserted(MakePng(), 33, text);
}

Bytes JpegMarkerLongerThanTheFile()
{
	// An APP1 segment of 65,533 bytes that swallows the rest of a file far shorter.
	return Inserted(MakeJpeg(), 2, {0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0});
}

Bytes GifCommentLongerThanTheFile()
{
	// A comment extension before the control block whose first sub-block is 255 bytes long.
	return Inserted(MakeGif(), 13 + 24, {0x21, 0xFE, 0xFF, 'n', 'o', 't', 'e'});
}

Bytes WebpChunkLongerThanTheFile()
{
	// The container's size and its one chunk's (after RIFF, its size and WEBP): 2 GiB.
	Bytes webp = MakeWebp();
	for (const auto& [field, size] : {std::pair<size_t, uint32_t>{4, 0x7FFFFFF0}, {16, 0x7FFFFFE0}})
		for (size_t i = 0; i < 4; i++)
			webp[field + i] = static_cast<unsigned char>(size >> (8 * i));
	return webp;
}

// A compressed strip: an uncompressed one whose length looks wrong libtiff works out itself.
Bytes TiffStripLongerThanTheFile()
{
	TiffImage image{8, 8, 3, 8, -1, false, COMPRESSION_LZW, std::vector<unsigned>(8 * 8 * 3, 5)};
	Bytes tiff = EncodeTiff(image);
	SetTiffTag(tiff, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0);
	return tiff;
}

// Noise, which no codec compresses much: most of such a file is pixel data, so a cut at three
// quarters falls inside it.
Pixel NoiseAt(int x, int y)
{
	unsigned value = static_cast<unsigned>(y * 64 + x) * 2654435761u + 12345u;
	value ^= value >> 13;
	value *= 1274126177u;
	value ^= value >> 16;
	return {int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF), 255};
}

// An ISO media file (AVIF, HEIF) whose image spatial extents boxes (the image's, its tiles')
// all claim another size.
void SetIsoMediaSize(Bytes& file, uint32_t width, uint32_t height)
{
	const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
	size_t box = bytes.find("ispe");
	if (box == std::string_view::npos)
		throw std::runtime_error("no ispe box");
	for (; box != std::string_view::npos; box = bytes.find("ispe", box + 4))
		for (size_t i = 0; i < 4; i++) {
			file[box + 8 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
			file[box + 12 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
		}
}

// The start of a JPEG XL codestream that declares `width` x `height` and default metadata,
// written field by field (bits from the lowest up), without any pixels.
Bytes JxlHeaderClaiming(uint32_t width, uint32_t height)
{
	Bytes out = {0xFF, 0x0A};
	unsigned bits = 0;
	uint64_t pending = 0;
	const auto put = [&](uint64_t value, unsigned count) {
		pending |= value << bits;
		for (bits += count; bits >= 8; bits -= 8, pending >>= 8)
			out.push_back(static_cast<unsigned char>(pending & 0xFF));
	};
	put(0, 1);  // not a multiple of 8
	put(3, 2);  // the height in 30 bits, less one
	put(height - 1, 30);
	put(0, 3);  // no fixed aspect ratio: the width follows, the same way
	put(3, 2);
	put(width - 1, 30);
	put(1, 1);  // all metadata default
	put(0, 16);
	return out;
}

struct RefusalCase {
	const char* name;
	Bytes (*make)();
	ImageStatus status;
	const char* reason;  // the whole reason, or its start when it ends in "..."
};

const RefusalCase kRefusals[] = {
	{"XpmInDisguise", MakeBrokenXpm, ImageStatus::kUnsupported, "not a supported format (XPM)"},
	{"Empty", [] { return Bytes{}; }, ImageStatus::kUnsupported,
		"not a supported format (empty file)"},
	{"Text",
		[] {
			return Bytes{'h', 'e', 'l', 'l', 'o', '\n'};
		},
		ImageStatus::kUnsupported, "not a supported format (unknown content)"},
	{"Xcf",
		[] {
			return Bytes{'g', 'i', 'm', 'p', ' ', 'x', 'c', 'f', ' ', 'v', '0', '1', '1'};
		},
		ImageStatus::kUnsupported, "not a supported format (XCF)"},
	{"HugePng", Claiming<MakePng, SetPngSize, 100000, 100000>, ImageStatus::kTooLarge,
		"too large (100000 x 100000)"},
	{"HugeGif", Claiming<MakeGif, SetGifScreen, 65535, 65535>, ImageStatus::kTooLarge,
		"too large (65535 x 65535)"},
	{"HugeJpeg", Claiming<MakeJpeg, SetJpegSize, 65500, 65500>, ImageStatus::kTooLarge,
		"too large (65500 x 65500)"},
	{"HugeTiff", Claiming<MakeTiff, SetTiffSize, 1000000, 1000000>, ImageStatus::kTooLarge,
		"too large (1000000 x 1000000)"},
	{"HugeWebp", Claiming<MakeWebp, SetWebpLosslessSize, 16384, 16384>, ImageStatus::kTooLarge,
		"too large (16384 x 16384)"},
	// The default budget of 2^27 pixels and a row more.
	{"OneRowOverTheBudget", Claiming<MakePng, SetPngSize, 16384, 8193>, ImageStatus::kTooLarge,
		"too large (16384 x 8193)"},
	{"TruncatedPng", [] { return CutAtThreeQuarters(MakeNoisyPng()); }, ImageStatus::kTruncated,
		"truncated"},
	{"TruncatedJpeg", [] { return CutAtThreeQuarters(MakeNoisyJpeg()); }, ImageStatus::kTruncated,
		"truncated"},
	{"TruncatedGif", [] { return Cut(MakeGif(), 62); }, ImageStatus::kTruncated, "truncated"},
	{"TruncatedWebp", [] { return CutAtThreeQuarters(MakeNoisyWebp()); }, ImageStatus::kTruncated,
		"truncated"},
	{"TruncatedTiff", [] { return CutAtThreeQuarters(MakeNoisyTiff()); }, ImageStatus::kTruncated,
		"truncated"},
	{"GifWithBadLzwByte", MakeGifWithBadLzwByte, ImageStatus::kCorrupt,
		"corrupt: Image is defective, decoding aborted"},
	{"TruncatedBmp", [] { return Cut(MakeBmp(), MakeBmp().size() - 5); }, ImageStatus::kTruncated,
		"truncated"},
	{"TruncatedPnm", [] { return Cut(MakePnm(), MakePnm().size() - 5); }, ImageStatus::kTruncated,
		"truncated"},
	{"TruncatedTga", [] { return Cut(MakeTga(), MakeTga().size() - 5); }, ImageStatus::kTruncated,
		"truncated"},
	{"TiffWithBadLzwByte", TiffWithBadLzwByte, ImageStatus::kCorrupt,
		"corrupt: Using code not yet in table"},
	{"TiffWithoutItsDirectory", [] { return Cut(MakeTiff(), 30); }, ImageStatus::kTruncated,
		"truncated"},
	{"PngTextLongerThanTheFile", PngTextLongerThanTheFile, ImageStatus::kTruncated, "truncated"},
	{"JpegMarkerLongerThanTheFile", JpegMarkerLongerThanTheFile, ImageStatus::kTruncated,
		"truncated"},
	{"GifCommentLongerThanTheFile", GifCommentLongerThanTheFile, ImageStatus::kTruncated,
		"truncated"},
	{"WebpChunkLongerThanTheFile", WebpChunkLongerThanTheFile, ImageStatus::kTruncated,
		"truncated"},
	{"TiffStripLongerThanTheFile", TiffStripLongerThanTheFile, ImageStatus::kTruncated,
		"truncated"},
	{"TruncatedAvif",
		[] {
			return CutAtThreeQuarters(EncodeAvif({64, 64, NoiseAt}));
		},
		ImageStatus::kTruncated, "truncated"},
	{"TruncatedHeif",
		[] {
			return CutAtThreeQuarters(EncodeHeif({64, 64, NoiseAt, 1, 1, false}));
		},
		ImageStatus::kTruncated, "truncated"},
	{"TruncatedJxl",
		[] {
			return CutAtThreeQuarters(EncodeJxl({64, 64, NoiseAt}));
		},
		ImageStatus::kTruncated, "truncated"},
	{"HugeAvif", Claiming<MakeAvif, SetIsoMediaSize, 100000, 100000>, ImageStatus::kTooLarge,
		"too large (100000 x 100000)"},
	{"HugeHeif", Claiming<MakeHeif, SetIsoMediaSize, 100000, 100000>, ImageStatus::kTooLarge,
		"too large (100000 x 100000)"},
	{"HugeJxl", [] { return JxlHeaderClaiming(100000, 100000); }, ImageStatus::kTooLarge,
		"too large (100000 x 100000)"},
	{"IsoMediaVideo",
		[] {
			const std::string box("\0\0\0\x18"
								  "ftypisom\0\0\0\0isomiso2",
				24);
			return Bytes(box.begin(), box.end());
		},
		ImageStatus::kUnsupported, "not a supported format (ISO media, not AVIF or HEIF)"},
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
	*out << c.name;
}

void ExpectReason(const std::string& reason, const char* expected)
{
	const std::string want = expected;
	if (want.size() > 3 && want.ends_with("...")) {
		EXPECT_TRUE(reason.starts_with(want.substr(0, want.size() - 3))) << reason;
		EXPECT_GT(reason.size(), want.size() - 3) << "no message after the start";
	} else {
		EXPECT_EQ(reason, want);
	}
}

class Refusals : public testing::TestWithParam<RefusalCase> {
  protected:
	TempDir fDir;
};

// Named .png whatever they hold: a name never chooses the decoder.
TEST_P(Refusals, FileIsRefusedWithItsReason)
{
	const RefusalCase& c = GetParam();
	const fs::path path = fDir.Path() / "picture.png";
	WriteFile(path, c.make());
	const DecodedImage image = DecodeImageFile(path.c_str());
	EXPECT_EQ(image.bitmap, nullptr);
	EXPECT_EQ(image.header.status, c.status) << image.header.reason;
	ExpectReason(image.header.reason, c.reason);
	EXPECT_EQ(Load(path), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
	Translation, Refusals, testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// What the header alone shows is reported without decoding: another format, a size too large.
TEST(ReadImageHeader, ReportsWhatTheHeaderShows)
{
	TempDir dir;
	const fs::path path = dir.Path() / "picture.png";
	for (const RefusalCase& c : kRefusals) {
		if (c.status != ImageStatus::kUnsupported && c.status != ImageStatus::kTooLarge)
			continue;  // known only by decoding
		WriteFile(path, c.make());
		const ImageHeader header = ReadImageHeader(path.c_str());
		EXPECT_EQ(header.status, c.status) << c.name;
		ExpectReason(header.reason, c.reason);
	}
}

// --- Pixels that decoders commonly get wrong.

// A 4 x 2 grey image whose samples step through the bit depth's range, and whose transparent
// grey value (tRNS) is the sample at (1, 0). 16-bit samples become their high byte.
Bytes GreyTrnsPng(int bits, bool interlaced)
{
	const unsigned top = (1u << bits) - 1;
	PngImage image{4, 2, 0 /* grey */, bits, interlaced, {}, {}};
	for (unsigned i = 0; i < 8; i++)
		image.samples.push_back(bits == 1 ? i % 2 : top * i / 7);
	image.transparent = {image.samples[1]};
	return EncodePng(image);
}

Pixel GreyTrnsAt(int bits, int x, int y)
{
	const unsigned top = (1u << bits) - 1;
	const auto i = static_cast<unsigned>(y * 4 + x);
	const unsigned sample = bits == 1 ? i % 2 : top * i / 7;
	const unsigned transparent = bits == 1 ? 1 : top / 7;
	const int grey = bits == 1 ? int(sample * 255) : bits == 8 ? int(sample) : int(sample >> 8);
	return {grey, grey, grey, sample == transparent ? 0 : 255};
}

// 16-bit RGBA: each sample's high byte, the low byte never rounding it up.
Bytes Rgba16Png()
{
	PngImage image{2, 1, 6 /* RGBA */, 16, false,
		{0x12FF, 0x3480, 0x5601, 0xFFFF, 0x0000, 0x00FF, 0xABCD, 0x8000}, {}};
	return EncodePng(image);
}

Pixel Rgba16At(int x, int)
{
	return x == 0 ? Pixel{0x12, 0x34, 0x56, 0xFF} : Pixel{0x00, 0x00, 0xAB, 0x80};
}

// Inverted CMYK (as Adobe stores it): red = (255 - C) ... taken as C x K / 255 of the stored
// samples. Flat 16 x 16 squares, so the codec's rounding stays small.
Bytes CmykJpeg()
{
	std::vector<unsigned char> samples;
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 32; x++) {
			if (x < 16)
				samples.insert(samples.end(), {200, 100, 50, 255});  // no black: RGB 200, 100, 50
			else
				samples.insert(samples.end(), {255, 128, 0, 128});  // half black
		}
	return EncodeCmykJpeg(32, 16, samples);
}

Pixel CmykAt(int x, int)
{
	return x < 16 ? Pixel{200, 100, 50, 255} : Pixel{128, 64, 0, 255};
}

// RGBA with unassociated alpha: the colour under a low or zero alpha must come back as written.
Bytes AlphaTiff(int extraSample, bool tiled, int bits)
{
	TiffImage image{kWidth, kHeight, 4, bits, extraSample, tiled, COMPRESSION_NONE, {}};
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			for (int value : {p.red, p.green, p.blue, p.alpha})
				image.samples.push_back(bits == 16 ? unsigned(value) * 257 : unsigned(value));
		}
	return EncodeTiff(image);
}

// Associated alpha holds colour times alpha; divided out, the colour comes back within rounding
// wherever alpha is not too small. Only alpha is compared where it is.
Bytes PremultipliedTiff()
{
	TiffImage image{kWidth, kHeight, 4, 8, EXTRASAMPLE_ASSOCALPHA, false, COMPRESSION_LZW, {}};
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			const Pixel p = PatternAt(x, y);
			for (int value : {p.red, p.green, p.blue})
				image.samples.push_back(unsigned(value * p.alpha + 127) / 255);
			image.samples.push_back(unsigned(p.alpha));
		}
	return EncodeTiff(image);
}

Pixel PremultipliedAt(int x, int y)
{
	const Pixel p = PatternAt(x, y);
	return p.alpha < 100 ? Pixel{kAnyValue, kAnyValue, kAnyValue, kAnyValue} : p;
}

// A GIF frame smaller than its screen: around it the screen is transparent black.
Bytes OffsetGif()
{
	Bytes gif = MakeGif();
	SetGifScreen(gif, kWidth + 2, kHeight + 1);
	// The frame's left and top, in its descriptor after the control block.
	const size_t descriptor = 13 + 24 + 8;
	gif[descriptor + 1] = 2;
	gif[descriptor + 3] = 1;
	return gif;
}

Pixel OffsetGifAt(int x, int y)
{
	return x < 2 || y < 1 ? Pixel{0, 0, 0, 0} : GifPatternAt(x - 2, y - 1);
}

Pixel OpaqueGifPatternAt(int x, int y)
{
	Pixel p = GifPatternAt(x, y);
	p.alpha = 255;
	return p;
}

Pixel TgaRunsAt(int x, int y)
{
	return kGifPalette[3 + (x + kWidth * y) / 4];
}

Bytes Text(const std::string& text)
{
	return Bytes(text.begin(), text.end());
}

// 2 x 1 at 16 bits a sample: 0x1234, 0xFFFF, 0 and 0x8000, 0x00FF, 0xFFFE, scaled to 0..255.
Bytes Pnm16Bit()
{
	Bytes out = Text("P6 2 1 65535\n");
	out.insert(out.end(), {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFE});
	return out;
}

Pixel Pnm16BitAt(int x, int)
{
	return x == 0 ? Pixel{18, 255, 0, 255} : Pixel{128, 1, 255, 255};
}

// Black, white, black.
Pixel BitmapAt(int x, int)
{
	return x == 1 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 255};
}

struct PixelCase {
	const char* name;
	Bytes (*make)();
	int width, height;
	PatternFunction expected;
	int tolerance;
};

const PixelCase kPixelCases[] = {
	{"GreyTrns1Bit", [] { return GreyTrnsPng(1, false); }, 4, 2,
		[](int x, int y) { return GreyTrnsAt(1, x, y); }, 0},
	{"GreyTrns8Bit", [] { return GreyTrnsPng(8, false); }, 4, 2,
		[](int x, int y) { return GreyTrnsAt(8, x, y); }, 0},
	{"GreyTrns16Bit", [] { return GreyTrnsPng(16, false); }, 4, 2,
		[](int x, int y) { return GreyTrnsAt(16, x, y); }, 0},
	{"GreyTrns1BitInterlaced", [] { return GreyTrnsPng(1, true); }, 4, 2,
		[](int x, int y) { return GreyTrnsAt(1, x, y); }, 0},
	{"GreyTrns16BitInterlaced", [] { return GreyTrnsPng(16, true); }, 4, 2,
		[](int x, int y) { return GreyTrnsAt(16, x, y); }, 0},
	{"Rgba16Png", Rgba16Png, 2, 1, Rgba16At, 0},
	{"CmykJpeg", CmykJpeg, 32, 16, CmykAt, 3},
	{"UnassociatedAlphaTiff", [] { return AlphaTiff(EXTRASAMPLE_UNASSALPHA, false, 8); }, kWidth,
		kHeight, PatternAt, 0},
	{"UnassociatedAlphaTiledTiff", [] { return AlphaTiff(EXTRASAMPLE_UNASSALPHA, true, 8); },
		kWidth, kHeight, PatternAt, 0},
	{"UnassociatedAlpha16BitTiff", [] { return AlphaTiff(EXTRASAMPLE_UNASSALPHA, false, 16); },
		kWidth, kHeight, PatternAt, 0},
	{"AssociatedAlphaTiff", PremultipliedTiff, kWidth, kHeight, PremultipliedAt, 2},
	{"GifFrameInsideItsScreen", OffsetGif, kWidth + 2, kHeight + 1, OffsetGifAt, 0},
	{"PnmTextColourOfFourBits", [] { return Text("P3\n# comment\n2 1\n15\n15 0 7  0 15 15"); }, 2,
		1,
		[](int x, int) {
			return x == 0 ? Pixel{255, 0, 119, 255} : Pixel{0, 255, 255, 255};
		},
		0},
	{"Pnm16Bit", Pnm16Bit, 2, 1, Pnm16BitAt, 0},
	{"PnmTextGreyEndingTheFile", [] { return Text("P2 2 1 255 10 20"); }, 2, 1,
		[](int x, int) {
			return x == 0 ? Pixel{10, 10, 10, 255} : Pixel{20, 20, 20, 255};
		},
		0},
	{"PnmTextBitmapDigitsTogether", [] { return Text("P1\n3 1\n101"); }, 3, 1, BitmapAt, 0},
	{"PnmBinaryBitmap",
		[] {
			return Bytes{'P', '4', '\n', '3', ' ', '1', '\n', 0xA0};
		},
		3, 1, BitmapAt, 0},
	{"TgaColourMappedRunLengthBottomUp", [] { return MakeRleTga(true); }, kWidth, kHeight,
		OpaqueGifPatternAt, 0},
	{"TgaTrueColourRunsAcrossRows", [] { return MakeRleTga(false); }, kWidth, kHeight, TgaRunsAt,
		0},
	{"AvifSequenceFirstFrame",
		[] {
			return EncodeAvif({kWidth, kHeight, PatternAt, 1, 2});
		},
		kWidth, kHeight, PatternAt, 0},
	{"JxlAnimationFirstFrame",
		[] {
			return EncodeJxl({kWidth, kHeight, PatternAt, 1, 2});
		},
		kWidth, kHeight, PatternAt, 0},
	// libheif turns the pixels itself: stored 64 x 16, turned a quarter clockwise.
	{"HeifTurnedByItsRotation",
		[] {
			return EncodeHeif({64, 16, JpegPictureAt, 6, 1, false});
		},
		16, 64, [](int x, int y) { return JpegExpectedAt(y, 15 - x); }, 6},
};

void PrintTo(const PixelCase& c, std::ostream* out)
{
	*out << c.name;
}

class Pixels : public testing::TestWithParam<PixelCase> {};

TEST_P(Pixels, DecodeToTheExpectedPixels)
{
	const PixelCase& c = GetParam();
	const Bytes bytes = c.make();
	const DecodedImage image = DecodeImageBytes(bytes.data(), bytes.size());
	ASSERT_NE(image.bitmap, nullptr) << image.header.reason;
	ExpectPixels(*image.bitmap, c.width, c.height, c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Translation, Pixels, testing::ValuesIn(kPixelCases), CaseName<PixelCase>);

// libheif's own reading of an AVIF file, with its rotation and mirror applied by libheif: blue,
// green, red, alpha rows, packed.
std::vector<unsigned char> UprightByLibheif(const Bytes& file, int& width, int& height)
{
	heif_context* context = heif_context_alloc();
	heif_image_handle* handle = nullptr;
	heif_image* image = nullptr;
	std::vector<unsigned char> out;
	if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code
			== heif_error_Ok
		&& heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok
		&& heif_decode_image(
			   handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
				   .code
			   == heif_error_Ok) {
		width = heif_image_get_width(image, heif_channel_interleaved);
		height = heif_image_get_height(image, heif_channel_interleaved);
		int stride = 0;
		const uint8_t* rows =
			heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++) {
				const uint8_t* p = rows + y * stride + x * 4;
				out.insert(out.end(), {p[2], p[1], p[0], p[3]});
			}
	}
	heif_image_release(image);
	heif_image_handle_release(handle);
	heif_context_free(context);
	return out;
}

// AVIF's rotation and mirror, and JPEG XL's orientation field, come as the orientation that the
// layer turns pictures upright by, with the pixels as stored. Turned upright, the AVIF shows the
// colours that libheif shows, which applies the rotation and mirror itself.
TEST(Orientation, AvifAndJxlGiveTheirOwnOrientation)
{
	for (int orientation = 1; orientation <= 8; orientation++) {
		const Bytes avif = EncodeAvif({kWidth, kHeight, PatternAt, orientation});
		DecodedImage image = DecodeImageBytes(avif.data(), avif.size());
		ASSERT_NE(image.bitmap, nullptr) << image.header.reason;
		EXPECT_EQ(image.metadata.orientation, orientation);
		ExpectPixels(*image.bitmap, kWidth, kHeight, PatternAt, 0);
		ASSERT_TRUE(TurnUpright(image));
		int width = 0, height = 0;
		const std::vector<unsigned char> upright = UprightByLibheif(avif, width, height);
		ASSERT_EQ(upright.size(), size_t(kWidth * kHeight * 4)) << "libheif cannot read it";
		EXPECT_EQ(image.header.width, uint32_t(width)) << "orientation " << orientation;
		EXPECT_EQ(image.header.height, uint32_t(height)) << "orientation " << orientation;
		// Colour only: libheif 1.15 turns the colour but leaves the alpha plane as stored.
		const auto* got = static_cast<const unsigned char*>(image.bitmap->Bits());
		for (size_t at = 0; at < upright.size(); at++) {
			if (at % 4 == 3)
				continue;
			EXPECT_EQ(got[at], upright[at]) << "orientation " << orientation << ", byte " << at;
		}

		const Bytes jxl = EncodeJxl({kWidth, kHeight, PatternAt, orientation});
		const DecodedImage stored = DecodeImageBytes(jxl.data(), jxl.size());
		ASSERT_NE(stored.bitmap, nullptr) << stored.header.reason;
		EXPECT_EQ(stored.metadata.orientation, orientation);
		ExpectPixels(*stored.bitmap, kWidth, kHeight, PatternAt, 0);
	}
}

// A HEIF with an alpha plane and a rotation or mirror comes upright, its alpha turned with its
// colour: as the same coded pixels stored upright, turned by the layer. libavif's writer gives
// the rotation and mirror to the colour item only (its file renamed for the HEIF reader, and
// compared with the AVIF reader's), libheif's to the alpha item too.
TEST(Orientation, HeifTurnsItsAlphaWithItsColour)
{
	const Bytes heifUpright = EncodeHeif({kWidth, kHeight, PatternAt, 1, 1, false});
	for (int orientation = 1; orientation <= 8; orientation++) {
		SCOPED_TRACE(orientation);
		const Bytes avif = EncodeAvif({kWidth, kHeight, PatternAt, orientation});
		DecodedImage expected = DecodeImageBytes(avif.data(), avif.size());
		ASSERT_NE(expected.bitmap, nullptr) << expected.header.reason;
		ASSERT_TRUE(TurnUpright(expected));
		const Bytes renamed = AvifAsPlainHeif(avif);
		DecodedImage turned = DecodeImageBytes(renamed.data(), renamed.size());
		ASSERT_NE(turned.bitmap, nullptr) << turned.header.reason;
		EXPECT_STREQ(turned.header.format, "HEIF");
		ASSERT_TRUE(TurnUpright(turned));
		ExpectSameBits(turned, expected);

		expected = DecodeImageBytes(heifUpright.data(), heifUpright.size());
		ASSERT_NE(expected.bitmap, nullptr) << expected.header.reason;
		expected.metadata.orientation = static_cast<uint8_t>(orientation);
		ASSERT_TRUE(TurnUpright(expected));
		const Bytes heif = EncodeHeif({kWidth, kHeight, PatternAt, orientation, 1, false});
		turned = DecodeImageBytes(heif.data(), heif.size());
		ASSERT_NE(turned.bitmap, nullptr) << turned.header.reason;
		ASSERT_TRUE(TurnUpright(turned));
		ExpectSameBits(turned, expected);
	}
}

// The header reader starts with the file's first bytes and reads on when they are not enough:
// a JPEG behind large metadata, a TIFF whose directory follows its pixels.
TEST(ReadImageHeader, ReadsHeadersPastTheFirstBytes)
{
	Bytes jpeg = MakeJpeg();
	Bytes metadata;
	for (int segment = 0; segment < 2; segment++) {
		metadata.insert(metadata.end(), {0xFF, 0xE1, 0xFF, 0xFF});  // APP1 of 65535 bytes
		metadata.resize(metadata.size() + 65533, 0);
	}
	jpeg.insert(jpeg.begin() + 2, metadata.begin(), metadata.end());
	TiffImage rgb{160, 160, 3, 8, -1, false, COMPRESSION_NONE, {}};
	rgb.samples.assign(160 * 160 * 3, 99);
	const struct {
		Bytes bytes;
		const char* format;
		uint32_t width, height;
	} cases[] = {{jpeg, "JPEG", 64, 16}, {EncodeTiff(rgb), "TIFF", 160, 160}};
	TempDir dir;
	const fs::path path = dir.Path() / "image";
	for (const auto& c : cases) {
		ASSERT_GT(c.bytes.size(), 65536u);
		WriteFile(path, c.bytes);
		const ImageHeader header = ReadImageHeader(path.c_str());
		EXPECT_EQ(header.status, ImageStatus::kOk) << c.format << ": " << header.reason;
		EXPECT_STREQ(header.format, c.format);
		EXPECT_EQ(header.width, c.width) << c.format;
		EXPECT_EQ(header.height, c.height) << c.format;
		EXPECT_NE(DecodeImageFile(path.c_str()).bitmap, nullptr) << c.format;
	}
}

// A pipe cannot seek: what the header reader took from it must not be read twice or lost.
TEST(DecodeImageFile, ReadsFromAPipe)
{
	TempDir dir;
	const fs::path pipe = dir.Path() / "pipe";
	ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
	TiffImage rgb{160, 160, 3, 8, -1, false, COMPRESSION_NONE, {}};  // more than the first bytes
	for (unsigned i = 0; i < 160 * 160 * 3; i++)
		rgb.samples.push_back(i * 7 % 251);
	const Bytes tiff = EncodeTiff(rgb);
	std::thread writer([&] { WriteFile(pipe, tiff); });
	const DecodedImage image = DecodeImageFile(pipe.c_str());
	writer.join();
	ASSERT_NE(image.bitmap, nullptr) << image.header.reason;
	const DecodedImage direct = DecodeImageBytes(tiff.data(), tiff.size());
	ASSERT_NE(direct.bitmap, nullptr);
	EXPECT_EQ(std::memcmp(
				  image.bitmap->Bits(), direct.bitmap->Bits(), size_t(direct.bitmap->BitsLength())),
		0);
}

// Batches decode on several threads: the decoders share no state, so every thread gets the
// bytes that one decode alone gives.
TEST(DecodeImageBytes, ThreadsDecodeAtOnce)
{
	std::vector<Bytes> files;
	std::vector<std::vector<unsigned char>> expected;
	for (const FormatCase& c : kFormats) {
		files.push_back(c.make());
		const DecodedImage image = DecodeImageBytes(files.back().data(), files.back().size());
		ASSERT_NE(image.bitmap, nullptr) << c.name;
		const auto* bits = static_cast<const unsigned char*>(image.bitmap->Bits());
		expected.emplace_back(bits, bits + image.bitmap->BitsLength());
	}
	std::atomic<int> mismatches{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([&] {
			for (int round = 0; round < 20; round++)
				for (size_t i = 0; i < files.size(); i++) {
					const DecodedImage image = DecodeImageBytes(files[i].data(), files[i].size());
					if (!image.bitmap
						|| static_cast<size_t>(image.bitmap->BitsLength()) != expected[i].size()
						|| std::memcmp(image.bitmap->Bits(), expected[i].data(), expected[i].size())
							   != 0)
						mismatches++;
				}
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(mismatches, 0);
}

// --- Limits, unreadable files and the decoders' own messages.

TEST(PixelBudget, LimitsAndTheProcessBudgetRefuseBeforeDecoding)
{
	const Bytes png = MakePng();  // 5 x 3
	EXPECT_EQ(PixelBudget(), kDefaultPixelBudget);
	EXPECT_NE(DecodeImageBytes(png.data(), png.size(), ImageLimits{15}).bitmap, nullptr);
	const DecodedImage refused = DecodeImageBytes(png.data(), png.size(), ImageLimits{14});
	EXPECT_EQ(refused.header.status, ImageStatus::kTooLarge);
	EXPECT_EQ(refused.header.reason, "too large (5 x 3)");
	EXPECT_EQ(refused.header.width, 5u);

	SetPixelBudget(14);
	EXPECT_EQ(PixelBudget(), 14u);
	EXPECT_EQ(DecodeImageBytes(png.data(), png.size()).header.status, ImageStatus::kTooLarge);
	SetPixelBudget(0);
	EXPECT_EQ(PixelBudget(), kDefaultPixelBudget);
	EXPECT_NE(DecodeImageBytes(png.data(), png.size()).bitmap, nullptr);
}

// A budget above what a bitmap can hold still stops at the bitmap layer's limit: a block of
// 2^31 - 1 bytes at most.
TEST(PixelBudget, BitmapLayerLimitHoldsWhateverTheBudget)
{
	Bytes png = MakePng();
	SetPngSize(png, 32768, 16384);  // 2^29 pixels, a 2 GiB block
	const DecodedImage image =
		DecodeImageBytes(png.data(), png.size(), ImageLimits{uint64_t{1} << 40});
	EXPECT_EQ(image.header.status, ImageStatus::kTooLarge);
	EXPECT_EQ(image.header.reason, "too large (32768 x 16384)");
}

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

TEST(DecodeImageFile, UnreadableFilesSayWhy)
{
	TempDir dir;
	const std::pair<fs::path, const char*> cases[] = {
		{dir.Path() / "missing.png", "cannot read: No such file or directory"},
		{dir.Path(), "cannot read: Is a directory"},
		{"", "cannot read: No such file or directory"},
	};
	for (const auto& [path, reason] : cases) {
		EXPECT_EQ(DecodeImageFile(path.c_str()).header.reason, reason) << path;
		EXPECT_EQ(ReadImageHeader(path.c_str()).status, ImageStatus::kUnreadable) << path;
	}
	EXPECT_EQ(DecodeImageFile(nullptr).header.status, ImageStatus::kUnreadable);
}

// --- Memory bounded by what the file holds.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's address space now, from /proc/self/statm.
uint64_t AddressSpaceBytes()
{
	std::ifstream statm("/proc/self/statm");
	uint64_t pages = 0;
	statm >> pages;
	return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct Answer {
	ImageStatus status;
	std::string reason;
};

// The decode's answer in a child process whose address space may grow by `room` bytes at most.
// A child that dies says so in the reason.
Answer AnswerWithin(const Bytes& bytes, uint64_t room)
{
	int channel[2];
	if (pipe(channel) != 0)
		return {ImageStatus::kUnreadable, "no pipe"};
	const pid_t child = fork();
	if (child == 0) {
		close(channel[0]);
		const rlim_t most = AddressSpaceBytes() + room;
		const rlimit limit{most, most};
		setrlimit(RLIMIT_AS, &limit);
		const DecodedImage image = DecodeImageBytes(bytes.data(), bytes.size());
		const std::string answer =
			std::to_string(static_cast<int>(image.header.status)) + ' ' + image.header.reason;
		const ssize_t written = write(channel[1], answer.data(), answer.size());
		_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
	}
	close(channel[1]);
	std::string answer;
	char buffer[512];
	for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
		answer.append(buffer, static_cast<size_t>(got));
	close(channel[0]);
	int status = 0;
	waitpid(child, &status, 0);
	if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
		return {ImageStatus::kUnreadable, "the child died (" + std::to_string(status) + ")"};
	const size_t space = answer.find(' ');
	return {static_cast<ImageStatus>(std::stoi(answer.substr(0, space))), answer.substr(space + 1)};
}

// Under an address-space limit of a few hundred MB, as in a container or under ulimit -v, every
// fixture and every input that a fuzz run found gets the answer it gets without one: no length
// field that the file cannot back may turn into a request that fails there.
TEST(DecodeImageBytes, SmallFilesNeedNoMoreThanTheirBitmap)
{
	if (kAddressSanitizer)
		GTEST_SKIP() << "the address sanitizer reserves more address space than any limit";
	std::vector<std::pair<std::string, Bytes>> inputs;
	for (const FormatCase& c : kFormats)
		inputs.emplace_back(c.name, c.make());
	for (const RefusalCase& c : kRefusals)
		inputs.emplace_back(c.name, c.make());
	for (const PixelCase& c : kPixelCases)
		inputs.emplace_back(c.name, c.make());
	for (const auto& entry : fs::directory_iterator(TOLVEX_FUZZ_INPUTS))
		inputs.emplace_back(entry.path().filename(), temp_files::ReadFile(entry.path()));
	ASSERT_GT(inputs.size(), std::size(kFormats) + std::size(kRefusals) + std::size(kPixelCases));
	const QuietLibraries quiet;
	for (const auto& [name, bytes] : inputs) {
		const DecodedImage free = DecodeImageBytes(bytes.data(), bytes.size());
		const Answer limited = AnswerWithin(bytes, uint64_t{256} << 20);
		EXPECT_EQ(limited.reason, free.header.reason) << name;
		EXPECT_EQ(limited.status, free.header.status) << name;
		EXPECT_NE(free.header.status, ImageStatus::kNoMemory) << name;
		EXPECT_EQ(free.header.reason.find("out of memory"), std::string::npos) << name;
	}
}

// libtiff and the others would print warnings and errors of their own; none may reach the
// terminal, the reason carries what matters.
TEST(DecodeImageFile, DecodersPrintNothing)
{
	const Bytes files[] = {CutAtThreeQuarters(MakeNoisyTiff()),
		Claiming<MakeTiff, SetTiffSize, 1000000, 1000000>(), CutAtThreeQuarters(MakeNoisyPng()),
		CutAtThreeQuarters(MakeNoisyJpeg()), MakeGifWithBadLzwByte(), Cut(MakeTiff(), 12),
		TiffWithBadLzwByte()};
	testing::internal::CaptureStderr();
	for (const Bytes& bytes : files)
		EXPECT_EQ(DecodeImageBytes(bytes.data(), bytes.size()).bitmap, nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
