// The bitmap layer's block layout, its refusals and the screen palette hook.
#include <Bitmap.h>
#include <Screen.h>
#include <ScreenPalette.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct LayoutCase {
	const char* name;
	BRect bounds;
	color_space space;
	int32 bitsLength;  // 0: no block
	int32 bytesPerRow;
};

void PrintTo(const LayoutCase& c, std::ostream* out)
{
	*out << c.name;
}

class BitmapLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(BitmapLayout, BlockFollowsBounds)
{
	const LayoutCase& c = GetParam();
	BBitmap bitmap(c.bounds, c.space);
	EXPECT_EQ(bitmap.BitsLength(), c.bitsLength);
	EXPECT_EQ(bitmap.BytesPerRow(), c.bytesPerRow);
	EXPECT_TRUE(bitmap.Bounds() == c.bounds || std::isnan(c.bounds.right));
	EXPECT_EQ(bitmap.ColorSpace(), c.space);
	if (c.bitsLength == 0) {
		EXPECT_EQ(bitmap.Bits(), nullptr);
		EXPECT_NE(bitmap.InitCheck(), B_OK);
	} else {
		ASSERT_NE(bitmap.Bits(), nullptr);
		EXPECT_EQ(bitmap.InitCheck(), B_OK);
		const auto* bytes = static_cast<const uint8*>(bitmap.Bits());
		for (int32 i = 0; i < bitmap.BitsLength(); i++)
			ASSERT_EQ(bytes[i], 0) << "byte " << i;
	}
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Bounds, BitmapLayout,
	testing::Values(
		// Whole bounds: 4 x 3 pixels.
		LayoutCase{"Whole32", BRect(0, 0, 3, 2), B_RGB32, 48, 16},
		LayoutCase{"WholeWithAlpha", BRect(0, 0, 3, 2), B_RGBA32, 48, 16},
		LayoutCase{"WholePalette", BRect(0, 0, 3, 2), B_CMAP8, 12, 4},
		// Fractional bounds round the extent up: 101 x 50.
		LayoutCase{"FractionalRoundsUp", BRect(0, 0, 99.5f, 49), B_RGB32, 101 * 50 * 4, 404},
		// Negative coordinates with a positive extent are ordinary.
		LayoutCase{"NegativeCoordinates", BRect(-3, 7, -2, 7), B_RGB32, 8, 8},
		// One pixel.
		LayoutCase{"OnePixel", BRect(0, 0, 0, 0), B_RGB32, 4, 4},
		// The extent is a float: 21 - (-2^-23) + 1 rounds to 22.
		LayoutCase{"FloatExtentRounds", BRect(-1.1920928955078125e-07f, 0, 21, 0), B_RGB32, 88, 88},
		// Extent not positive.
		LayoutCase{"ZeroWidth", BRect(0, 0, -1, 3), B_RGB32, 0, 0},
		LayoutCase{"NegativeHeight", BRect(0, 0, 3, -1.5f), B_RGB32, 0, 0},
		// Not finite.
		LayoutCase{"NaNRight", BRect(0, 0, kNaN, 3), B_RGB32, 0, 0},
		LayoutCase{"InfiniteRight", BRect(0, 0, kInf, 3), B_RGB32, 0, 0},
		LayoutCase{"InfiniteLeft", BRect(-kInf, 0, 3, 3), B_RGB32, 0, 0},
		// Too large for a 32-bit length, and not an overflowed size either.
		LayoutCase{"TooLarge", BRect(0, 0, 65535, 65535), B_RGB32, 0, 0},
		LayoutCase{"HugeBounds", BRect(0, 0, 3e38f, 3e38f), B_CMAP8, 0, 0},
		// A colour space the layer does not lay out.
		LayoutCase{"UnknownColorSpace", BRect(0, 0, 3, 3), static_cast<color_space>(0x0010), 0, 0}),
	[](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

TEST(BitmapLayout, LargestBlockBelowTheLimitIsKept)
{
	// 32767 x 16384 x 4 = 2^31 - 2^16 bytes still fits a 32-bit length.
	BBitmap bitmap(BRect(0, 0, 32766, 16383), B_RGB32);
	EXPECT_EQ(bitmap.BitsLength(), 32767 * 16384 * 4);
}

// A block of a length chosen by the caller, whatever the bounds call for.
TEST(BitmapLayout, ChosenBlockLengthIsKept)
{
	struct Case {
		BRect bounds;
		color_space space;
		int32 length;
	};
	for (const Case& c : {Case{BRect(0, 0, 3, 3), B_RGB32, 70}, Case{BRect(0, 0, 3, 3), B_RGB32, 5},
			 Case{BRect(0, 0, kNaN, 3), B_RGBA32, 12},
			 Case{BRect(0, 0, 1, 1), static_cast<color_space>(0x0010), 9}}) {
		BBitmap bitmap(c.bounds, c.space, bits_length{c.length});
		ASSERT_NE(bitmap.Bits(), nullptr);
		EXPECT_EQ(bitmap.InitCheck(), B_OK);
		EXPECT_EQ(bitmap.BitsLength(), c.length);
		const auto* bytes = static_cast<const uint8*>(bitmap.Bits());
		for (int32 i = 0; i < c.length; i++)
			ASSERT_EQ(bytes[i], 0) << "byte " << i;
	}
	for (const int32 length : {0, -4}) {
		BBitmap bitmap(BRect(0, 0, 3, 3), B_RGB32, bits_length{length});
		EXPECT_EQ(bitmap.Bits(), nullptr);
		EXPECT_EQ(bitmap.BitsLength(), 0);
		EXPECT_NE(bitmap.InitCheck(), B_OK);
	}
}

TEST(ScreenPalette, HookReplacesRemovesAndRestores)
{
	const color_map* builtIn = BScreen(B_MAIN_SCREEN_ID).ColorMap();
	ASSERT_NE(builtIn, nullptr);
	EXPECT_EQ(B_TRANSPARENT_8_BIT, screen_palette::kDefaultTransparentIndex);
	// The colour cube and the grey ramp's ends.
	EXPECT_EQ(builtIn->color_list[0].red, 0);
	EXPECT_EQ(builtIn->color_list[215].blue, 255);
	EXPECT_EQ(builtIn->color_list[216].green, 0);
	EXPECT_EQ(builtIn->color_list[254].green, 255);

	rgb_color colors[256];
	for (int i = 0; i < 256; i++)
		colors[i] = {static_cast<uint8>(i), 1, 2, 3};
	screen_palette::SetColors(colors);
	screen_palette::SetTransparentIndex(7);
	const color_map* custom = BScreen(B_MAIN_SCREEN_ID).ColorMap();
	ASSERT_NE(custom, nullptr);
	EXPECT_EQ(custom->color_list[200].red, 200);
	EXPECT_EQ(B_TRANSPARENT_8_BIT, 7);

	screen_palette::Remove();
	EXPECT_EQ(BScreen(B_MAIN_SCREEN_ID).ColorMap(), nullptr);

	screen_palette::Reset();
	EXPECT_EQ(BScreen(B_MAIN_SCREEN_ID).ColorMap(), builtIn);
	EXPECT_EQ(B_TRANSPARENT_8_BIT, screen_palette::kDefaultTransparentIndex);
}

}  // namespace
