// Photos through the translation layer and tolvex-resize's file road: turned upright by their
// EXIF orientation, their profile, EXIF and XMP carried into the output, alpha flattened for
// JPEG, grey kept grey, and damaged metadata never in the way.
#include <ExifOrientation.h>
#include <ImageFile.h>
#include <TranslationUtils.h>

#include <gtest/gtest.h>

#include "carried_metadata.h"
#include "flatten_alpha.h"
#include "image_fixtures.h"
#include "photo_fixtures.h"
#include "resize_file.h"
#include "temp_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace photo_fixtures;
using temp_files::ReadFile;
using temp_files::TempDir;

// The bitmap's pixels as a picture (red, green, blue, alpha).
Picture PictureOf(const BBitmap& bitmap)
{
	const BRect bounds = bitmap.Bounds();
	Picture picture{
		static_cast<int>(bounds.Width()) + 1, static_cast<int>(bounds.Height()) + 1, {}};
	picture.rgba.resize(size_t(picture.width) * picture.height * 4);
	const auto* bits = static_cast<const unsigned char*>(bitmap.Bits());
	for (size_t at = 0; at < picture.rgba.size(); at += 4) {
		picture.rgba[at] = bits[at + 2];
		picture.rgba[at + 1] = bits[at + 1];
		picture.rgba[at + 2] = bits[at];
		picture.rgba[at + 3] = bits[at + 3];
	}
	return picture;
}

// The first pixel that differs, for the failure message; empty when the pictures are equal.
std::string FirstDifference(const Picture& got, const Picture& expected)
{
	std::ostringstream text;
	if (got.width != expected.width || got.height != expected.height) {
		text << "size " << got.width << " x " << got.height << ", not " << expected.width << " x "
			 << expected.height;
		return text.str();
	}
	for (int y = 0; y < got.height; y++)
		for (int x = 0; x < got.width; x++)
			if (std::memcmp(got.At(x, y), expected.At(x, y), 4) != 0) {
				text << "pixel (" << x << ", " << y << "), got/expected:";
				for (int c = 0; c < 4; c++)
					text << " " << int(got.At(x, y)[c]) << "/" << int(expected.At(x, y)[c]);
				return text.str();
			}
	return {};
}

// XMP is text: compared as text, it shows where it differs.
std::string Text(const Bytes& bytes)
{
	return std::string(bytes.begin(), bytes.end());
}

DecodedImage Decode(const Bytes& bytes)
{
	return DecodeImageBytes(bytes.data(), bytes.size());
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
	return info.param.name;
}

// --- The EXIF orientation reader, on good blocks and on damaged ones.

Bytes WithByte(Bytes bytes, size_t at, unsigned char value)
{
	bytes.at(at) = value;
	return bytes;
}

Bytes Cut(Bytes bytes, size_t keep)
{
	bytes.resize(std::min(keep, bytes.size()));
	return bytes;
}

struct ExifCase {
	const char* name;
	Bytes exif;
	uint8_t orientation;
	bool hasTag = true;  // a readable orientation entry, whatever its value
};

void PrintTo(const ExifCase& c, std::ostream* out)
{
	*out << c.name;
}

std::vector<ExifCase> ExifCases()
{
	// MakeExif's first directory is at 8: its count at 8, the orientation entry at 22 (tag,
	// type at 24, count at 26, value at 30).
	const Bytes little = MakeExif(6), big = MakeExif(8, true);
	return {
		{"LittleEndian", little, 6},
		{"BigEndian", big, 8},
		{"Empty", {}, 1, false},
		{"HeaderOnly", Cut(little, 8), 1, false},
		{"CutInsideTheOrientationEntry", Cut(little, 30), 1, false},
		{"CutAfterTheOrientationEntry", Cut(little, 34), 6},
		{"NoTiffHeader", WithByte(little, 0, 'X'), 1, false},
		{"WrongMagicNumber", WithByte(little, 2, 43), 1, false},
		{"DirectoryPastTheEnd", WithByte(little, 4, 0xF0), 1, false},
		{"DirectoryInTheHeader", WithByte(little, 4, 2), 1, false},
		// Only whole entries are read: those before the end still count.
		{"EntryCountPastTheEnd", WithByte(WithByte(little, 8, 0xFF), 9, 0xFF), 6},
		{"OrientationAsLong", WithByte(little, 24, 4), 1, false},
		{"OrientationWithTwoValues", WithByte(little, 26, 2), 1, false},
		{"OrientationNine", WithByte(little, 30, 9), 1},
		{"OrientationZero", WithByte(little, 30, 0), 1},
		// The next-directory pointer leads back to the first one: a loop for a reader that
		// follows it; only the first directory is read.
		{"DirectoryLoop", WithByte(little, 46, 8), 6},
	};
}

class ExifReader : public testing::TestWithParam<ExifCase> {};

TEST_P(ExifReader, ReadsTheOrientationOrSaysUpright)
{
	const ExifCase& c = GetParam();
	EXPECT_EQ(ReadExifOrientation(c.exif.data(), c.exif.size()), c.orientation);
	// Rewriting touches only a tag that is read, and then only its value.
	Bytes rewritten = c.exif;
	const bool found = WriteExifOrientation(rewritten, 1);
	EXPECT_EQ(found, c.hasTag);
	if (found) {
		EXPECT_EQ(ReadExifOrientation(rewritten.data(), rewritten.size()), 1);
		size_t changed = 0;
		for (size_t i = 0; i < rewritten.size(); i++)
			changed += rewritten[i] != c.exif[i];
		EXPECT_EQ(changed, 1u);
	} else {
		EXPECT_EQ(rewritten, c.exif);
	}
}

INSTANTIATE_TEST_SUITE_P(Photos, ExifReader, testing::ValuesIn(ExifCases()), CaseName<ExifCase>);

// --- The eight orientations, each stored as a camera would, decoded and turned upright.

struct OrientationCase {
	const char* format;
	int orientation;
};

void PrintTo(const OrientationCase& c, std::ostream* out)
{
	*out << c.format << " " << c.orientation;
}

class Orientations : public testing::TestWithParam<OrientationCase> {};

// 3 x 2 blocks, so that every turn and mirror moves every block. PNG's blocks are single pixels;
// JPEG's are eight wide, flat, and the decoded upright file gives the expected colours.
TEST_P(Orientations, StoredPixelsAreTurnedUprightExactly)
{
	const auto [format, orientation] = GetParam();
	const bool jpeg = std::strcmp(format, "Jpeg") == 0;
	const Picture upright = Blocks(3, 2, jpeg ? 8 : 1);
	const Picture stored = StoredFor(upright, orientation);
	const Metadata metadata{{}, MakeExif(orientation, orientation % 2 == 0), {}};
	DecodedImage image = Decode(jpeg ? JpegWith(stored, metadata) : PngWith(stored, metadata));
	ASSERT_TRUE(image.bitmap) << image.header.reason;
	EXPECT_EQ(image.metadata.orientation, orientation);
	EXPECT_EQ(image.header.width, static_cast<uint32_t>(stored.width));

	ASSERT_TRUE(TurnUpright(image));
	EXPECT_EQ(image.metadata.orientation, 1);
	EXPECT_EQ(image.header.width, static_cast<uint32_t>(upright.width));
	EXPECT_EQ(image.header.height, static_cast<uint32_t>(upright.height));
	Picture expected = upright;
	if (jpeg) {
		const DecodedImage reference = Decode(JpegWith(upright, {}));
		ASSERT_TRUE(reference.bitmap);
		expected = PictureOf(*reference.bitmap);
	}
	EXPECT_EQ(FirstDifference(PictureOf(*image.bitmap), expected), "");
}

std::string OrientationName(const testing::TestParamInfo<OrientationCase>& info)
{
	return std::string(info.param.format) + std::to_string(info.param.orientation);
}

std::vector<OrientationCase> OrientationCases()
{
	std::vector<OrientationCase> cases;
	for (const char* format : {"Png", "Jpeg"})
		for (int orientation = 1; orientation <= 8; orientation++)
			cases.push_back({format, orientation});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(
	Photos, Orientations, testing::ValuesIn(OrientationCases()), OrientationName);

// A TIFF says its orientation in a tag of its own; libtiff hands over the rows as stored.
TEST(Orientations, TiffTagTurnsTheStoredRows)
{
	const Picture upright = Blocks(3, 2, 1);
	for (int orientation = 1; orientation <= 8; orientation++) {
		SCOPED_TRACE(orientation);
		DecodedImage image = Decode(TiffWith(StoredFor(upright, orientation), orientation, {}));
		ASSERT_TRUE(image.bitmap) << image.header.reason;
		EXPECT_EQ(image.metadata.orientation, orientation);
		ASSERT_TRUE(TurnUpright(image));
		EXPECT_EQ(FirstDifference(PictureOf(*image.bitmap), upright), "");
	}
}

// JPEG XL's codestream says how its pixels are turned, and its EXIF box is made to agree: a
// photo is turned exactly once, by the codestream's orientation, whatever the box says, and its
// boxes are read whether stored plain or Brotli-compressed, before the codestream or after it.
TEST(Orientations, JxlTurnsByItsCodestreamAndCarriesItsBoxes)
{
	const Picture upright = Blocks(3, 2, 1);
	const struct {
		int codestream, exif;
		JxlBoxes boxes;
	} cases[] = {
		{6, 6, {}}, {6, 6, {true, false}}, {1, 6, {}}, {8, 3, {true, true}}, {3, 1, {false, true}}};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message()
					 << "codestream " << c.codestream << ", EXIF " << c.exif
					 << (c.boxes.compressed ? ", compressed" : "")
					 << (c.boxes.afterCodestream ? ", after the codestream" : ""));
		const Metadata metadata{{}, MakeExif(c.exif), MakeXmp(c.exif)};
		const Bytes jxl =
			JxlWith(StoredFor(upright, c.codestream), c.codestream, metadata, c.boxes);
		TempDir dir;
		const fs::path path = dir.Path() / "photo.jxl";
		image_fixtures::WriteFile(path, jxl);
		EXPECT_EQ(ReadImageHeader(path.c_str()).orientation, c.codestream);
		DecodedImage image = Decode(jxl);
		ASSERT_TRUE(image.bitmap) << image.header.reason;
		EXPECT_EQ(image.metadata.orientation, c.codestream);
		EXPECT_EQ(image.metadata.exif, MakeExif(c.codestream));
		EXPECT_EQ(Text(image.metadata.xmp), Text(metadata.xmp));
		ASSERT_TRUE(TurnUpright(image));
		EXPECT_EQ(FirstDifference(PictureOf(*image.bitmap), upright), "");
	}
}

TEST(Orientations, ViewerLoaderShowsPhotosUpright)
{
	TempDir dir;
	const Picture upright = Blocks(3, 2, 1);
	const fs::path path = dir.Path() / "sideways.png";
	image_fixtures::WriteFile(path, PngWith(StoredFor(upright, 6), {{}, MakeExif(6), {}}));
	const std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmapFile(path.c_str()));
	ASSERT_TRUE(bitmap);
	EXPECT_EQ(FirstDifference(PictureOf(*bitmap), upright), "");
}

// --- Through the file road: decode, turn, scale, encode and write, as tolvex-resize runs it.

struct Written {
	std::string error;
	std::vector<std::string> warnings;
	Bytes bytes;
	DecodedImage image;  // the output read back, as stored
};

// Runs `input` through ResizeFile into a file named `outputName`.
Written Resize(const Bytes& input, const std::string& outputName, const ResizeSettings& settings)
{
	TempDir dir;
	const fs::path in = dir.Path() / "input", out = dir.Path() / outputName;
	image_fixtures::WriteFile(in, input);
	EngineThread engine;
	MemoryBudget budget(uint64_t{256} << 20);
	const ResizeOutcome outcome = ResizeFile(
		{in, out, *FormatForExtension(out.extension().string())}, settings, engine, budget);
	Written written{outcome.error, outcome.warnings, {}, {}};
	if (written.error.empty()) {
		written.bytes = ReadFile(out);
		written.image = Decode(written.bytes);
	}
	return written;
}

ResizeSettings Unscaled()
{
	ResizeSettings settings;
	settings.size.rule = ZoomFactor{1.0f};
	return settings;
}

// The marker codes of a JPEG before its first scan, in their order.
std::vector<unsigned> JpegMarkers(const Bytes& jpeg)
{
	std::vector<unsigned> markers;
	for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
		markers.push_back(jpeg[at + 1]);
		if (jpeg[at + 1] == 0xDA)
			break;
		at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
	}
	return markers;
}

// PNG's colour type, from the header chunk: 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA.
int PngColourType(const Bytes& png)
{
	return png.size() > 25 ? png[25] : -1;
}

struct CarryCase {
	const char* name;
	Bytes (*write)(const Picture&, const Metadata&);
	const char* output;
};

void PrintTo(const CarryCase& c, std::ostream* out)
{
	*out << c.name;
}

Bytes JpegOf(const Picture& picture, const Metadata& metadata)
{
	return JpegWith(picture, metadata);
}
Bytes PngOf(const Picture& picture, const Metadata& metadata)
{
	return PngWith(picture, metadata);
}

// As a camera app converts a photo: the EXIF block's orientation in the codestream too.
Bytes JxlOf(const Picture& picture, const Metadata& metadata)
{
	return JxlWith(
		picture, ReadExifOrientation(metadata.exif.data(), metadata.exif.size()), metadata);
}

const CarryCase kCarryCases[] = {
	{"JpegToJpeg", JpegOf, "out.jpg"},
	{"JpegToPng", JpegOf, "out.png"},
	{"PngToJpeg", PngOf, "out.jpg"},
	{"PngToPng", PngOf, "out.png"},
	{"WebpToJpeg", WebpWith, "out.jpg"},
	{"WebpToPng", WebpWith, "out.png"},
	{"JxlToJpeg", JxlOf, "out.jpg"},
	{"JxlToPng", JxlOf, "out.png"},
};

class Carried : public testing::TestWithParam<CarryCase> {};

// A phone's photo: stored a quarter turn off, with a wide-gamut profile, EXIF and XMP.
TEST_P(Carried, SidewaysPhotoComesOutUprightWithItsProfileAndMetadata)
{
	const CarryCase& c = GetParam();
	const Picture upright = Blocks(3, 2, 8);
	const Metadata metadata{MakeWideRgbProfile(), MakeExif(6), MakeXmp(6)};
	const Written written = Resize(c.write(StoredFor(upright, 6), metadata), c.output, Unscaled());
	ASSERT_EQ(written.error, "");
	EXPECT_TRUE(written.warnings.empty()) << written.warnings.front();
	ASSERT_TRUE(written.image.bitmap) << written.image.header.reason;
	EXPECT_EQ(written.image.header.width, 24u);
	EXPECT_EQ(written.image.header.height, 16u);
	EXPECT_EQ(written.image.metadata.orientation, 1);
	EXPECT_EQ(written.image.metadata.iccProfile, metadata.iccProfile);
	// The same block but for its orientation, and the same packet.
	EXPECT_EQ(written.image.metadata.exif, MakeExif(1));
	EXPECT_EQ(Text(written.image.metadata.xmp), Text(MakeXmp(1)));
}

TEST_P(Carried, NoRotateKeepsTheStoredPixelsAndTag)
{
	const CarryCase& c = GetParam();
	const Picture stored = StoredFor(Blocks(3, 2, 8), 6);
	const Metadata metadata{{}, MakeExif(6), MakeXmp(6)};
	ResizeSettings settings = Unscaled();
	settings.rotate = false;
	const Written written = Resize(c.write(stored, metadata), c.output, settings);
	ASSERT_EQ(written.error, "");
	ASSERT_TRUE(written.image.bitmap);
	EXPECT_EQ(written.image.header.width, 16u);
	EXPECT_EQ(written.image.header.height, 24u);
	EXPECT_EQ(written.image.metadata.exif, metadata.exif);
	EXPECT_EQ(Text(written.image.metadata.xmp), Text(metadata.xmp));
}

TEST_P(Carried, StripWritesNoProfileAndNoMetadata)
{
	const CarryCase& c = GetParam();
	const Metadata metadata{MakeWideRgbProfile(), MakeExif(6), MakeXmp(6)};
	ResizeSettings settings = Unscaled();
	settings.strip = true;
	const Written written =
		Resize(c.write(StoredFor(Blocks(3, 2, 8), 6), metadata), c.output, settings);
	ASSERT_EQ(written.error, "");
	ASSERT_TRUE(written.image.bitmap);
	EXPECT_TRUE(written.image.metadata.iccProfile.empty());
	EXPECT_TRUE(written.image.metadata.exif.empty());
	EXPECT_TRUE(written.image.metadata.xmp.empty());
	// Stripping leaves the turn alone: the pixels are still upright.
	EXPECT_EQ(written.image.header.width, 24u);
}

INSTANTIATE_TEST_SUITE_P(Photos, Carried, testing::ValuesIn(kCarryCases), CaseName<CarryCase>);

// Sizes given by the user are of the upright picture: 24 x 16 inside 12 x 12 is 12 x 8 (the
// stored 16 x 24 would give 8 x 12).
TEST(Carried, SizeIsOfTheUprightPicture)
{
	ResizeSettings settings;
	settings.size.rule = FitInside{12, 12};
	const Written written =
		Resize(JpegWith(StoredFor(Blocks(3, 2, 8), 8), {{}, MakeExif(8), {}}), "out.png", settings);
	ASSERT_EQ(written.error, "");
	EXPECT_EQ(written.image.header.width, 12u);
	EXPECT_EQ(written.image.header.height, 8u);
}

// The header tells the orientation where the format keeps it before the pixels, so that the
// sizes known before decoding (a dry run's, the checks against a format's limits) are those of
// the upright picture, the same as after it.
TEST(Carried, HeaderSizesAreOfTheUprightPicture)
{
	const Picture stored = StoredFor(Blocks(3, 2, 8), 6);
	const Metadata metadata{{}, MakeExif(6), {}};
	const std::pair<const char*, Bytes> files[] = {
		{"JPEG", JpegWith(stored, metadata)},
		{"PNG", PngWith(stored, metadata)},
		{"TIFF", TiffWith(stored, 6, {})},
		{"JPEG XL", JxlWith(stored, 6, metadata)},
	};
	for (const auto& [format, bytes] : files) {
		SCOPED_TRACE(format);
		TempDir dir;
		const fs::path in = dir.Path() / "input", out = dir.Path() / "out.png";
		image_fixtures::WriteFile(in, bytes);
		EXPECT_EQ(ReadImageHeader(in.c_str()).orientation, 6);
		EngineThread engine;
		MemoryBudget budget(uint64_t{256} << 20);
		ResizeSettings settings;
		settings.size.rule = FitInside{12, 12};
		settings.dryRun = true;
		const ResizeOutcome planned =
			ResizeFile({in, out, ImageFormat::Png}, settings, engine, budget);
		settings.dryRun = false;
		const ResizeOutcome written =
			ResizeFile({in, out, ImageFormat::Png}, settings, engine, budget);
		ASSERT_EQ(written.error, "");
		EXPECT_EQ(planned.input.width, 24);
		EXPECT_EQ(planned.output.width, written.output.width);
		EXPECT_EQ(planned.output.height, written.output.height);
		EXPECT_EQ(written.output.width, 12);
		EXPECT_EQ(written.output.height, 8);
	}
}

// The PNG with its eXIf and iTXt chunks moved from before its pixels to after them (before
// IEND), as some writers store them.
Bytes MetadataAfterThePixels(const Bytes& png)
{
	Bytes head(png.begin(), png.begin() + 8), moved, rest;
	for (size_t at = 8; at + 12 <= png.size();) {
		const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16
							  | size_t{png[at + 2]} << 8 | png[at + 3];
		const std::string type(png.begin() + at + 4, png.begin() + at + 8);
		Bytes& into = type == "eXIf" || type == "iTXt" ? moved : type == "IEND" ? rest : head;
		if (type == "IEND")
			into.insert(into.end(), moved.begin(), moved.end());
		into.insert(into.end(), png.begin() + at, png.begin() + at + length + 12);
		at += length + 12;
	}
	head.insert(head.end(), rest.begin(), rest.end());
	return head;
}

struct TrailingCase {
	const char* name;
	int orientation;
	const char* output;
};

void PrintTo(const TrailingCase& c, std::ostream* out)
{
	*out << c.name;
}

const TrailingCase kTrailingCases[] = {
	{"UprightToPng", 1, "out.png"},
	{"UprightToJpeg", 1, "out.jpg"},
	{"SidewaysToPng", 6, "out.png"},
	{"SidewaysToJpeg", 6, "out.jpg"},
};

class AfterThePixels : public testing::TestWithParam<TrailingCase> {};

// EXIF and XMP that follow a PNG's pixels are carried as those before them are, and a photo
// turned by them is turned: the output is the one of the same file with them in front.
TEST_P(AfterThePixels, FileGivesTheBytesOfMetadataInFront)
{
	const TrailingCase& c = GetParam();
	const Metadata metadata{{}, MakeExif(c.orientation), MakeXmp(c.orientation)};
	const Bytes before = PngWith(StoredFor(Blocks(3, 2, 8), c.orientation), metadata);
	const Bytes after = MetadataAfterThePixels(before);
	ASSERT_NE(after, before);
	ASSERT_EQ(after.size(), before.size());
	ResizeSettings settings;
	settings.size.rule = FitInside{12, 12};
	const Written expected = Resize(before, c.output, settings);
	const Written written = Resize(after, c.output, settings);
	ASSERT_EQ(written.error, "");
	EXPECT_TRUE(written.warnings.empty()) << written.warnings.front();
	EXPECT_EQ(written.bytes, expected.bytes);
	EXPECT_EQ(written.image.header.width, 12u);
	EXPECT_EQ(written.image.metadata.exif, MakeExif(1));
}

// Read through a pipe, the file cannot be read again once its end shows them: a PNG has them
// after its pixels too, a JPEG, whose metadata comes first, leaves them out and says so; a photo
// found sideways only then keeps its stored pixels and tag, and still shows upright.
TEST_P(AfterThePixels, PipeCarriesThemWhereTheFormatAllows)
{
	const TrailingCase& c = GetParam();
	const Metadata metadata{{}, MakeExif(c.orientation), MakeXmp(c.orientation)};
	const Picture stored = StoredFor(Blocks(3, 2, 8), c.orientation);
	const Bytes after = MetadataAfterThePixels(PngWith(stored, metadata));
	TempDir dir;
	const fs::path pipe = dir.Path() / "pipe", out = dir.Path() / c.output;
	ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
	std::thread writer([&] { image_fixtures::WriteFile(pipe, after); });
	EngineThread engine;
	MemoryBudget budget(uint64_t{256} << 20);
	const ResizeOutcome outcome = ResizeFile(
		{pipe, out, *FormatForExtension(out.extension().string())}, Unscaled(), engine, budget);
	writer.join();
	ASSERT_EQ(outcome.error, "");
	const DecodedImage image = Decode(ReadFile(out));
	ASSERT_TRUE(image.bitmap) << image.header.reason;
	EXPECT_EQ(image.header.width, uint32_t(stored.width)) << "the stored pixels";
	if (std::strcmp(c.output, "out.png") == 0) {
		EXPECT_TRUE(outcome.warnings.empty()) << outcome.warnings.front();
		EXPECT_EQ(image.metadata.exif, metadata.exif);
		EXPECT_EQ(Text(image.metadata.xmp), Text(metadata.xmp));
	} else {
		EXPECT_TRUE(image.metadata.exif.empty());
		EXPECT_EQ(outcome.warnings,
			(std::vector<std::string>{
				pipe.string()
					+ ": warning: its EXIF block is left out: it came after the pixels, "
					  "and a JPEG has it before them",
				pipe.string()
					+ ": warning: its XMP packet is left out: it came after the pixels, "
					  "and a JPEG has it before them"}));
	}
}

INSTANTIATE_TEST_SUITE_P(
	Photos, AfterThePixels, testing::ValuesIn(kTrailingCases), CaseName<TrailingCase>);

// A profile over 64 KB needs several APP2 markers, in order, and comes back whole.
TEST(Carried, LargeProfileGoesInSeveralMarkers)
{
	const Bytes profile = MakeWideRgbProfile(150000);
	ASSERT_GT(profile.size(), 2 * 65519u);
	for (const char* output : {"out.jpg", "out.png"}) {
		SCOPED_TRACE(output);
		const Bytes input = JpegWith(Blocks(2, 2, 8), {profile, {}, {}});
		ASSERT_EQ(Decode(input).metadata.iccProfile, profile);
		const Written written = Resize(input, output, Unscaled());
		ASSERT_EQ(written.error, "");
		EXPECT_EQ(written.image.metadata.iccProfile, profile);
		if (std::strcmp(output, "out.jpg") == 0) {
			const std::vector<unsigned> markers = JpegMarkers(written.bytes);
			EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE2u), 3);
		}
	}
}

// Markers that the decoder skips, more of them than the first bytes that a header is looked for
// in, before everything else: the header is found past them, and the file gives the pixels and
// the metadata of the same file without them, an RGB file and a CMYK one.
TEST(Carried, SkippedMarkersBeforeTheHeader)
{
	Bytes skipped;
	const auto add = [&](unsigned char code, const std::string& name, size_t length) {
		skipped.insert(skipped.end(), {0xFF, code, static_cast<unsigned char>((length + 2) >> 8),
										  static_cast<unsigned char>((length + 2) & 0xFF)});
		skipped.insert(skipped.end(), name.begin(), name.end());
		skipped.resize(skipped.size() + length - name.size(), 'z');
	};
	add(0xEF, "", 65533);                // APP15
	add(0xFE, "a comment", 30000);       // COM
	add(0xE1, "Something else", 40000);  // APP1 that is neither EXIF nor XMP
	add(0xE3, "", 65533);                // APP3
	for (const int components : {3, 4}) {
		SCOPED_TRACE(components);
		const Metadata metadata{
			components == 3 ? MakeWideRgbProfile() : Bytes{}, MakeExif(1), MakeXmp(1)};
		const Bytes plain = JpegWith(Blocks(2, 2, 8), metadata, components);
		Bytes padded = plain;
		padded.insert(padded.begin() + 2, skipped.begin(), skipped.end());
		const Written expected = Resize(plain, "out.png", Unscaled());
		const Written written = Resize(padded, "out.png", Unscaled());
		ASSERT_EQ(expected.error, "");
		ASSERT_EQ(written.error, "");
		EXPECT_EQ(written.warnings, expected.warnings);
		EXPECT_EQ(written.bytes, expected.bytes);
		EXPECT_EQ(written.image.metadata.exif, metadata.exif);
		EXPECT_EQ(written.image.metadata.iccProfile, metadata.iccProfile);
	}
}

// A CMYK JPEG's profile describes inks, not the RGB pixels written: it is left out, and said.
TEST(Carried, CmykProfileIsLeftOutWithAWarning)
{
	const Metadata metadata{MakeCmykProfile(), MakeExif(1), {}};
	const Written written = Resize(JpegWith(Blocks(2, 2, 8), metadata, 4), "out.jpg", Unscaled());
	ASSERT_EQ(written.error, "");
	ASSERT_TRUE(written.image.bitmap);
	EXPECT_TRUE(written.image.metadata.iccProfile.empty());
	EXPECT_EQ(written.image.metadata.exif, metadata.exif);
	ASSERT_EQ(written.warnings.size(), 1u);
	EXPECT_NE(
		written.warnings[0].find("warning: its CMYK colour profile is left out"), std::string::npos)
		<< written.warnings[0];
}

// --- Grey in, grey out; colour as RGB when opaque, RGBA only with alpha.

struct ChannelCase {
	const char* name;
	Bytes (*write)();
	const char* output;
	int pngColourType;  // -1 for a JPEG
	int jpegComponents;
};

void PrintTo(const ChannelCase& c, std::ostream* out)
{
	*out << c.name;
}

Picture WithAlpha(Picture picture)
{
	for (size_t at = 3; at < picture.rgba.size(); at += 16)
		picture.rgba[at] = 100;
	return picture;
}

const ChannelCase kChannelCases[] = {
	{"GreyPngToPng", [] { return PngWith(Blocks(2, 2, 8, true), {}, true); }, "out.png", 0, 0},
	{"GreyAlphaPngToPng", [] { return PngWith(WithAlpha(Blocks(2, 2, 8, true)), {}, true); },
		"out.png", 4, 0},
	{"GreyJpegToPng", [] { return JpegWith(Blocks(2, 2, 8, true), {}, 1); }, "out.png", 0, 0},
	{"GreyJpegToJpeg", [] { return JpegWith(Blocks(2, 2, 8, true), {}, 1); }, "out.jpg", -1, 1},
	{"GreyPngToJpeg", [] { return PngWith(Blocks(2, 2, 8, true), {}, true); }, "out.jpg", -1, 1},
	{"RgbPngToPng", [] { return PngWith(Blocks(2, 2, 8), {}); }, "out.png", 2, 0},
	{"RgbaPngToPng", [] { return PngWith(WithAlpha(Blocks(2, 2, 8)), {}); }, "out.png", 6, 0},
	// An RGB file of grey pixels is a colour file: it stays one.
	{"RgbOfGreyPixelsToPng", [] { return PngWith(Blocks(2, 2, 8, true), {}); }, "out.png", 2, 0},
	{"RgbJpegToJpeg", [] { return JpegWith(Blocks(2, 2, 8), {}); }, "out.jpg", -1, 3},
};

class Channels : public testing::TestWithParam<ChannelCase> {};

// The number of components in a JPEG's frame header.
int JpegComponents(const Bytes& jpeg)
{
	for (size_t at = 2; at + 10 <= jpeg.size() && jpeg[at] == 0xFF;) {
		if (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)
			return jpeg[at + 9];
		at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
	}
	return 0;
}

TEST_P(Channels, OutputHasTheInputsChannels)
{
	const ChannelCase& c = GetParam();
	const Written written = Resize(c.write(), c.output, Unscaled());
	ASSERT_EQ(written.error, "");
	if (c.pngColourType >= 0)
		EXPECT_EQ(PngColourType(written.bytes), c.pngColourType);
	else
		EXPECT_EQ(JpegComponents(written.bytes), c.jpegComponents);
}

INSTANTIATE_TEST_SUITE_P(Photos, Channels, testing::ValuesIn(kChannelCases), CaseName<ChannelCase>);

// A grey picture composed onto a coloured background is no longer grey: written in colour,
// and its grey profile, which no longer describes it, is left out.
TEST(Channels, GreyWithAlphaOntoColourBecomesColour)
{
	ResizeSettings settings = Unscaled();
	settings.background = {200, 40, 40};
	const Written written =
		Resize(PngWith(WithAlpha(Blocks(2, 2, 8, true)), {MakeGreyProfile(), {}, {}}, true),
			"out.jpg", settings);
	ASSERT_EQ(written.error, "");
	EXPECT_EQ(JpegComponents(written.bytes), 3);
	EXPECT_TRUE(written.image.metadata.iccProfile.empty());
	ASSERT_EQ(written.warnings.size(), 1u);
	EXPECT_NE(written.warnings[0].find("GRAY colour profile is left out"), std::string::npos);
}

TEST(Channels, GreyProfileStaysWithGreyOutput)
{
	const Bytes profile = MakeGreyProfile();
	for (const char* output : {"out.jpg", "out.png"}) {
		const Written written =
			Resize(JpegWith(Blocks(2, 2, 8, true), {profile, {}, {}}, 1), output, Unscaled());
		ASSERT_EQ(written.error, "");
		EXPECT_EQ(written.image.metadata.iccProfile, profile) << output;
		EXPECT_TRUE(written.warnings.empty());
	}
}

// --- Alpha into JPEG.

// The rounded quotient of the composition, written as the nearest whole number to the exact
// fraction: 2 x 255 x out lies within 255 of 2 x (sample x alpha + background x (255 - alpha)).
TEST(Flatten, EveryAlphaAndSampleGiveTheNearestWholeNumber)
{
	for (unsigned background : {0u, 1u, 128u, 254u, 255u})
		for (unsigned alpha = 0; alpha < 256; alpha++)
			for (unsigned sample = 0; sample < 256; sample++) {
				const int exact2 = int(2 * (sample * alpha + background * (255 - alpha)));
				const int got = Flattened(static_cast<uint8_t>(sample), static_cast<uint8_t>(alpha),
					static_cast<uint8_t>(background));
				ASSERT_LE(std::abs(2 * 255 * got - exact2), 255)
					<< "sample " << sample << " alpha " << alpha << " background " << background;
			}
	EXPECT_EQ(Flattened(77, 255, 200), 77);
	EXPECT_EQ(Flattened(77, 0, 200), 200);
}

TEST(Flatten, BitmapIsComposedPixelByPixel)
{
	BBitmap bitmap(BRect(0, 0, 2, 0), B_RGBA32);
	const unsigned char pixels[12] = {10, 20, 30, 255, 10, 20, 30, 0, 100, 150, 200, 128};
	std::memcpy(bitmap.Bits(), pixels, sizeof pixels);
	FlattenOnto(bitmap, {250, 128, 6});  // red, green, blue; the bitmap's bytes are blue first
	const unsigned char expected[12] = {10, 20, 30, 255, 6, 128, 250, 255, Flattened(100, 128, 6),
		Flattened(150, 128, 128), Flattened(200, 128, 250), 255};
	EXPECT_EQ(std::memcmp(bitmap.Bits(), expected, sizeof expected), 0);
}

// A logo whose shape lives in its alpha (white colour, alpha from 0 to 255): over white it is
// white, over black its alpha becomes its brightness. Flat 16-pixel blocks keep JPEG's 4:2:0
// from blurring, so the decoded samples stay within a unit or two of the formula.
TEST(Flatten, TransparentLogoIntoJpegOverTheBackground)
{
	Picture logo = Blocks(4, 2, 16);
	const unsigned char alphas[8] = {0, 40, 90, 128, 160, 200, 230, 255};
	for (int y = 0; y < logo.height; y++)
		for (int x = 0; x < logo.width; x++) {
			unsigned char* p = logo.At(x, y);
			p[0] = p[1] = p[2] = 255;
			p[3] = alphas[y / 16 * 4 + x / 16];
		}
	for (const Background background :
		{Background{}, Background{0, 0, 0}, Background{20, 90, 200}}) {
		ResizeSettings settings = Unscaled();
		settings.background = background;
		const Written written = Resize(PngWith(logo, {}), "logo.jpg", settings);
		ASSERT_EQ(written.error, "");
		ASSERT_TRUE(written.image.bitmap);
		const Picture got = PictureOf(*written.image.bitmap);
		const uint8_t channel[3] = {background.red, background.green, background.blue};
		for (int block = 0; block < 8; block++) {
			const unsigned char* p = got.At(block % 4 * 16 + 8, block / 4 * 16 + 8);
			for (int c = 0; c < 3; c++)
				EXPECT_NEAR(p[c], Flattened(255, alphas[block], channel[c]), 2)
					<< "block " << block << " channel " << c;
			EXPECT_EQ(p[3], 255);
		}
	}
}

TEST(Flatten, PngKeepsItsAlpha)
{
	const Picture picture = WithAlpha(Blocks(2, 2, 4));
	const Written written = Resize(PngWith(picture, {}), "out.png", Unscaled());
	ASSERT_EQ(written.error, "");
	EXPECT_EQ(FirstDifference(PictureOf(*written.image.bitmap), picture), "");
}

struct BackgroundCase {
	const char* text;
	bool valid;
	Background colour;
};

TEST(Flatten, BackgroundIsParsedAsHexadecimal)
{
	const BackgroundCase cases[] = {
		{"ffffff", true, {255, 255, 255}},
		{"000000", true, {0, 0, 0}},
		{"#1A2b3C", true, {0x1A, 0x2B, 0x3C}},
		{"fff", false, {}},
		{"fffffff", false, {}},
		{"gg0000", false, {}},
		{"", false, {}},
		{"#", false, {}},
		{"12 456", false, {}},
	};
	for (const BackgroundCase& c : cases) {
		std::string error;
		const auto parsed = ParseBackground(c.text, error);
		EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
		if (parsed) {
			EXPECT_EQ(parsed->red, c.colour.red);
			EXPECT_EQ(parsed->green, c.colour.green);
			EXPECT_EQ(parsed->blue, c.colour.blue);
		} else {
			EXPECT_NE(error.find("RRGGBB"), std::string::npos) << error;
		}
	}
}

// --- Damaged metadata never stops a photo, and what cannot be carried is said.

struct DamagedCase {
	const char* name;
	Bytes (*write)();
	const char* warning;  // part of the one warning expected, or null for none
};

void PrintTo(const DamagedCase& c, std::ostream* out)
{
	*out << c.name;
}

// A JPEG whose profile's pieces are numbered wrongly: libjpeg refuses the set.
Bytes JpegWithBadlyNumberedProfile()
{
	Bytes jpeg = JpegWith(Blocks(2, 2, 8), {MakeWideRgbProfile(), {}, {}});
	const unsigned char name[] = "ICC_PROFILE";
	const auto at = std::search(jpeg.begin(), jpeg.end(), name, name + sizeof name);
	at[sizeof name] = 7;  // piece 7 of 1
	return jpeg;
}

// Profiles too short for an ICC header, or whose header claims more than there is.
Bytes JpegWithShortProfile()
{
	return JpegWith(Blocks(2, 2, 8), {Bytes(40, 'x'), {}, {}});
}

Bytes JpegWithHugeProfileLength()
{
	Bytes profile = MakeWideRgbProfile();
	std::fill(profile.begin(), profile.begin() + 4, 0xFF);
	return JpegWith(Blocks(2, 2, 8), {profile, {}, {}});
}

const DamagedCase kDamagedCases[] = {
	{"TruncatedExif",
		[] {
			return JpegWith(Blocks(2, 2, 8), {{}, Cut(MakeExif(6), 30), {}});
		},
		nullptr},
	{"ExifDirectoryLoop",
		[] {
			return JpegWith(Blocks(2, 2, 8), {{}, WithByte(MakeExif(6), 46, 8), {}});
		},
		nullptr},
	{"ExifOffsetPastTheEnd",
		[] {
			return PngWith(Blocks(2, 2, 4), {{}, WithByte(MakeExif(3), 4, 0xF0), {}});
		},
		nullptr},
	{"ExifWithoutTiffHeader",
		[] {
			return JpegWith(Blocks(2, 2, 8), {{}, WithByte(MakeExif(6), 0, 'X'), {}});
		},
		"its EXIF block is left out: it is damaged"},
	{"BadlyNumberedProfile", JpegWithBadlyNumberedProfile, nullptr},
	{"ProfileWithoutHeader", JpegWithShortProfile, "its colour profile is left out: it is damaged"},
	{"ProfileWithHugeLength", JpegWithHugeProfileLength,
		"its colour profile is left out: it is damaged"},
};

class Damaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(Damaged, PhotoIsWrittenAndTheDamageSaid)
{
	const DamagedCase& c = GetParam();
	for (const char* output : {"out.jpg", "out.png"}) {
		SCOPED_TRACE(output);
		const Written written = Resize(c.write(), output, Unscaled());
		ASSERT_EQ(written.error, "");
		ASSERT_TRUE(written.image.bitmap) << written.image.header.reason;
		EXPECT_EQ(written.image.metadata.orientation, 1);
		if (c.warning == nullptr) {
			EXPECT_TRUE(written.warnings.empty()) << written.warnings.front();
		} else {
			ASSERT_EQ(written.warnings.size(), 1u);
			EXPECT_NE(written.warnings[0].find(c.warning), std::string::npos)
				<< written.warnings[0];
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Photos, Damaged, testing::ValuesIn(kDamagedCases), CaseName<DamagedCase>);

}  // namespace
