// AVIF pictures cut to their clean aperture: by the AVIF reader on libavif, which leaves the crop
// to its caller, and by the HEIF reader on libheif, which crops itself, for the same file (its
// brands renamed), turned upright, pixel for pixel, alpha included.
#include <ImageFile.h>

#include <gtest/gtest.h>

#include "decoded_bits.h"
#include "image_fixtures.h"
#include "translator.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace image_fixtures;
using translation::CropRect;

constexpr int kPictureWidth = 9, kPictureHeight = 7;

// Every pixel its own colour and alpha, none transparent.
Pixel PictureAt(int x, int y)
{
	return {25 * x + 10, 35 * y + 5, (7 * x + 13 * y) % 200 + 20, 250 - 11 * x - 5 * y};
}

constexpr uint32_t Negative(uint32_t magnitude)
{
	return ~magnitude + 1;  // the box's signed offsets, as their bits
}

struct CropCase {
	const char* name;
	std::vector<uint32_t> terms;  // none: no crop box
	CropRect kept;                // of the stored picture, as libheif keeps it
};

// The kept rectangles are the ones libheif keeps of these boxes.
const CropCase kCrops[] = {
	{"None", {}, {0, 0, 9, 7}},
	{"Whole", {9, 1, 7, 1, 0, 1, 0, 1}, {0, 0, 9, 7}},
	{"CentredOdd", {5, 1, 3, 1, 0, 1, 0, 1}, {2, 2, 5, 3}},
	// Half-pixel edges: the left one is truncated, the top one rounded up.
	{"CentredEven", {4, 1, 4, 1, 0, 1, 0, 1}, {2, 2, 4, 4}},
	{"OffCentre", {3, 1, 2, 1, Negative(3), 1, 2, 1}, {0, 5, 3, 2}},
	{"Fractions", {13, 2, 9, 2, 1, 3, Negative(1), 4}, {1, 1, 7, 5}},
	{"OnePixelInACorner", {1, 1, 1, 1, 4, 1, Negative(3), 1}, {8, 0, 1, 1}},
	{"HalfAPixelWide", {1, 2, 3, 1, 0, 1, 0, 1}, {4, 2, 1, 3}},
	// 0.8 of a pixel above the picture, which libheif rounds to its first row.
	{"RoundedIntoThePicture", {3, 1, 3, 1, 0, 1, Negative(14), 5}, {3, 0, 3, 3}},
};

Bytes EncodeCropped(const std::vector<uint32_t>& terms, int orientation)
{
	return EncodeAvif({kPictureWidth, kPictureHeight, PictureAt, orientation, 1, true,
		terms.empty() ? nullptr : terms.data()});
}

uint32_t Big32(const unsigned char* at)
{
	return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The file with its colour item's rotation associated before its crop, as a writer that turns
// the picture first and crops it then would list them. False when the file has no such pair.
bool ListRotationBeforeCrop(Bytes& file)
{
	const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
	const size_t container = text.find("ipco"), associations = text.find("ipma");
	if (container == std::string_view::npos || associations == std::string_view::npos)
		return false;
	// The container's boxes, numbered from 1 as the associations count them.
	unsigned crop = 0, rotation = 0, number = 1;
	const size_t end = container - 4 + Big32(file.data() + container - 4);
	for (size_t at = container + 4; at + 8 <= end; number++) {
		if (std::memcmp(file.data() + at + 4, "clap", 4) == 0)
			crop = number;
		if (std::memcmp(file.data() + at + 4, "irot", 4) == 0)
			rotation = number;
		at += Big32(file.data() + at);
	}
	for (size_t at = associations; at + 1 < file.size(); at++)
		if ((file[at] & 0x7Fu) == crop && (file[at + 1] & 0x7Fu) == rotation && crop != 0) {
			std::swap(file[at], file[at + 1]);
			return true;
		}
	return false;
}

// The AVIF reader's pixels, as stored: the kept rectangle of the picture.
void ExpectKept(const DecodedImage& image, const CropRect& kept)
{
	ASSERT_EQ(image.header.width, kept.width);
	ASSERT_EQ(image.header.height, kept.height);
	const auto* bytes = static_cast<const unsigned char*>(image.bitmap->Bits());
	for (uint32_t y = 0; y < kept.height; y++)
		for (uint32_t x = 0; x < kept.width; x++) {
			const unsigned char* got = bytes + 4 * (y * kept.width + x);
			const Pixel want = PictureAt(int(kept.left + x), int(kept.top + y));
			ASSERT_EQ((std::vector<int>{got[0], got[1], got[2], got[3]}),
				(std::vector<int>{want.blue, want.green, want.red, want.alpha}))
				<< "pixel (" << x << ", " << y << ")";
		}
}

// Both readers, turned upright, give the same picture of the same file; or, where `mayRefuse`,
// both refuse it.
void ExpectReadersAgree(const Bytes& avif, bool mayRefuse = false)
{
	DecodedImage byAvif = DecodeImageBytes(avif.data(), avif.size());
	const Bytes heif = AvifAsPlainHeif(avif);
	DecodedImage byHeif = DecodeImageBytes(heif.data(), heif.size());
	if (mayRefuse && !byAvif.bitmap) {
		EXPECT_EQ(byAvif.header.status, ImageStatus::kCorrupt) << byAvif.header.reason;
		EXPECT_EQ(byHeif.bitmap, nullptr) << "the HEIF reader keeps what the AVIF reader refuses";
		return;
	}
	ASSERT_NE(byAvif.bitmap, nullptr) << byAvif.header.reason;
	ASSERT_TRUE(TurnUpright(byAvif));
	ASSERT_NE(byHeif.bitmap, nullptr) << byHeif.header.reason;
	EXPECT_STREQ(byHeif.header.format, "HEIF");
	ASSERT_TRUE(TurnUpright(byHeif));
	ExpectSameBits(byHeif, byAvif);
}

TEST(CleanAperture, AvifAndHeifReadersKeepTheSamePixels)
{
	for (const CropCase& c : kCrops)
		for (int orientation = 1; orientation <= 8; orientation++) {
			SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(orientation));
			Bytes avif = EncodeCropped(c.terms, orientation);
			const DecodedImage stored = DecodeImageBytes(avif.data(), avif.size());
			ASSERT_NE(stored.bitmap, nullptr) << stored.header.reason;
			EXPECT_EQ(stored.metadata.orientation, orientation);
			ExpectKept(stored, c.kept);
			ExpectReadersAgree(avif);
			// Turned first and cropped then: the crop's numbers apply to the turned picture,
			// which a quarter turn may leave too narrow for them.
			const bool turned = orientation >= 5 || orientation == 3;
			if (turned && !c.terms.empty()) {
				ASSERT_TRUE(ListRotationBeforeCrop(avif));
				ExpectReadersAgree(avif, true);
			}
		}
}

// A box whose terms are large multiples of small ones keeps what the small ones keep.
TEST(CleanAperture, LargeTermsKeepWhatSmallOnesKeep)
{
	constexpr uint32_t kScale = 70001;
	const std::vector<uint32_t> scaled = {13 * kScale, 2 * kScale, 9 * kScale, 2 * kScale, kScale,
		3 * kScale, Negative(kScale), 4 * kScale};
	const Bytes avif = EncodeCropped(scaled, 1);
	const DecodedImage image = DecodeImageBytes(avif.data(), avif.size());
	ASSERT_NE(image.bitmap, nullptr) << image.header.reason;
	ExpectKept(image, {1, 1, 7, 5});
}

// Crops that no picture can be cut by: refused as corrupt by the AVIF reader, before anything
// is decoded; the HEIF reader, on libheif, reads the same bytes without fault.
TEST(CleanAperture, HostileCropsAreRefused)
{
	const struct {
		const char* name;
		std::vector<uint32_t> terms;
	} kHostile[] = {
		{"ZeroWidthDenominator", {5, 0, 3, 1, 0, 1, 0, 1}},
		{"ZeroHeightDenominator", {5, 1, 3, 0, 0, 1, 0, 1}},
		{"ZeroOffsetDenominators", {5, 1, 3, 1, 0, 0, 0, 0}},
		{"NoWidth", {0, 1, 3, 1, 0, 1, 0, 1}},
		{"WiderThanThePicture", {10, 1, 3, 1, 0, 1, 0, 1}},
		{"PastTheRightEdge", {3, 1, 3, 1, 5, 1, 0, 1}},
		{"AboveTheTop", {3, 1, 3, 1, 0, 1, Negative(4), 1}},
		{"LargestOffset", {3, 1, 3, 1, 0x7FFFFFFF, 1, 0, 1}},
		{"MostNegativeOffset", {3, 1, 3, 1, 0, 1, 0x80000000, 1}},
		{"WidthPast31Bits", {0xFFFFFFFF, 1, 3, 1, 0, 1, 0, 1}},
		{"DenominatorPast31Bits", {5, 0x80000000, 3, 1, 0, 1, 0, 1}},
		{"LargestTerms", {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 1, 0x7FFFFFFF, 1, 0x80000000, 3}},
	};
	for (const auto& c : kHostile) {
		SCOPED_TRACE(c.name);
		const Bytes avif = EncodeCropped(c.terms, 6);
		const ImageHeader header = DecodeImageBytes(avif.data(), avif.size()).header;
		EXPECT_EQ(header.status, ImageStatus::kCorrupt) << header.reason;
		const Bytes heif = AvifAsPlainHeif(avif);
		const DecodedImage byHeif = DecodeImageBytes(heif.data(), heif.size());
		if (byHeif.bitmap) {
			EXPECT_EQ(byHeif.bitmap->BitsLength(),
				int64_t{byHeif.header.width} * byHeif.header.height * 4);
		}
	}
}

}  // namespace
