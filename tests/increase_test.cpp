// Bilinear enlargement of 32-bit sources: worked blends, the same-size copy, refused calls.
#include "bitmap_grid.h"

#include <tolvex_resizer.h>

namespace {

using grid::Bytes;
using grid::First;
using grid::kInf;
using grid::kNaN;
using grid::Of;

// Spare guard bytes after what each call must write.
constexpr size_t kSpare = 16;

using EnlargementCase = grid::ScaleCase;

class Enlargement : public testing::TestWithParam<EnlargementCase> {};

// The alpha byte is blended like the others, so both 32-bit spaces give the same bytes.
TEST_P(Enlargement, WritesTheBlends)
{
	grid::ExpectScaledInBothSpaces(IncreaseBitmap, GetParam());
}

const Bytes kTwoByTwo =
	Of({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160}});

// Twofold: the first pixel is the source's own, the last column and row blend half with the
// blank pixel, and the last pixel is a quarter of the source's last.
const Bytes kTwoByTwoTwice = Of({{10, 20, 30, 40}, {30, 40, 50, 60}, {50, 60, 70, 80},
	{25, 30, 35, 40}, {50, 60, 70, 80}, {70, 80, 90, 100}, {90, 100, 110, 120}, {45, 50, 55, 60},
	{90, 100, 110, 120}, {110, 120, 130, 140}, {130, 140, 150, 160}, {65, 70, 75, 80},
	{45, 50, 55, 60}, {55, 60, 65, 70}, {65, 70, 75, 80}, {33, 35, 38, 40}});

INSTANTIATE_TEST_SUITE_P(Examples, Enlargement,
	testing::Values(EnlargementCase{"Twofold", BRect(0, 0, 1, 1), kTwoByTwo, BRect(0, 0, 3, 3), 4,
						kTwoByTwoTwice},
		EnlargementCase{"DestinationOriginPlaysNoPart", BRect(0, 0, 1, 1), kTwoByTwo,
			BRect(10, 10, 13, 13), 4, kTwoByTwoTwice},
		EnlargementCase{"OnePixelThreefold", BRect(0, 0, 0, 0), Of({{90, 150, 210, 255}}),
			BRect(0, 0, 2, 2), 3,
			Of({{90, 150, 210, 255}, {60, 100, 140, 170}, {30, 50, 70, 85}, {60, 100, 140, 170},
				{40, 67, 93, 113}, {20, 33, 47, 57}, {30, 50, 70, 85}, {20, 33, 47, 57},
				{10, 17, 23, 28}})},
		EnlargementCase{"RatioThreeFifths", BRect(0, 0, 2, 0),
			Of({First(0), First(100), First(200)}), BRect(0, 0, 4, 0), 5,
			Of({First(0), First(60), First(120), First(180), First(120)})},
		// Horizontal ratio 2: columns 0 and 2 are taken as they are, nothing averaged.
		EnlargementCase{"NarrowerButTaller", BRect(0, 0, 3, 0),
			Of({First(10), First(20), First(30), First(40)}), BRect(0, 0, 1, 2), 2,
			Of({First(10), First(30), First(7), First(20), First(3), First(10)})},
		// dw = 5.4: six pixels a row, two rows, and nothing past them.
		EnlargementCase{"FractionalDestinationExtent", BRect(0, 0, 1, 1), kTwoByTwo,
			BRect(0, 0, 4.4f, 1), 6,
			Of({{10, 20, 30, 40}, {25, 35, 45, 55}, {40, 50, 60, 70}, {44, 53, 62, 71},
				{26, 31, 36, 41}, {7, 9, 10, 12}, {90, 100, 110, 120}, {105, 115, 125, 135},
				{120, 130, 140, 150}, {116, 124, 133, 142}, {67, 73, 78, 83}, {19, 21, 22, 24}})},
		// The ratio is (right + 1) / 8 = 0.75, not 4 / 8; the last two samples lie past the
		// fourth column and are blank.
		EnlargementCase{"RatioNumeratorIsRightPlusOne", BRect(2, 0, 5, 0),
			Of({First(10), First(20), First(30), First(40)}), BRect(0, 0, 7, 0), 8,
			Of({First(10), First(18), First(25), First(33), First(40), First(10), First(0),
				First(0)})}),
	grid::ByName());

struct SameSizeCase {
	const char* name;
	BRect bounds;
	int columns;
};

void PrintTo(const SameSizeCase& c, std::ostream* out)
{
	*out << c.name;
}

class SameSize : public testing::TestWithParam<SameSizeCase> {};

// Equal bounds and colour spaces: a byte copy, in every space and without a palette.
TEST_P(SameSize, EqualSpacesCopyTheBlock)
{
	const SameSizeCase& c = GetParam();
	const grid::NoPalette noPalette;
	for (const color_space space : {B_RGBA32, B_RGB32, B_CMAP8}) {
		SCOPED_TRACE(space);
		grid::BitmapPointer source = grid::Patterned(c.bounds, space);
		grid::BitmapPointer destination = grid::Guarded(c.bounds, grid::kLayout, space);
		IncreaseBitmap(source.get(), destination.get());
		EXPECT_TRUE(grid::BlockIs(
			*destination, grid::BlockOf(*source), c.columns, space == B_CMAP8 ? 1 : 4));
	}
}

// B_RGBA32 into B_RGB32 of equal bounds goes through the blend at ratio 1, which gives the
// source's bytes back. (Bounds that do not start at 0 have a ratio of (right + 1) / extent.)
TEST(SameSize, OtherSpaceBlendsToTheSameBytes)
{
	for (const BRect bounds :
		{BRect(0, 0, 0, 0), BRect(0, 0, 3, 2), BRect(0, 0, 2.5f, 0), BRect(0, 0, 3, 1.5f)}) {
		grid::BitmapPointer source = grid::Patterned(bounds, B_RGBA32);
		const Bytes pixels = grid::BlockOf(*source);
		const size_t length = pixels.size() + kSpare;
		grid::BitmapPointer destination =
			grid::Guarded(bounds, static_cast<int32>(length), B_RGB32);
		IncreaseBitmap(source.get(), destination.get());
		EXPECT_TRUE(grid::BlockIs(*destination, grid::ThenGuard(pixels, length), 4))
			<< "bounds right " << bounds.right << ", bottom " << bounds.bottom;
	}
}

INSTANTIATE_TEST_SUITE_P(Bounds, SameSize,
	testing::Values(SameSizeCase{"OnePixel", BRect(0, 0, 0, 0), 1},
		SameSizeCase{"FourByThree", BRect(0, 0, 3, 2), 4},
		SameSizeCase{"FractionalWidthOneRow", BRect(0, 0, 2.5f, 0), 4},
		SameSizeCase{"FractionalHeight", BRect(0, 0, 3, 1.5f), 4},
		SameSizeCase{"Offset", BRect(5, 5, 8, 9), 4}),
	grid::ByName());

// One bitmap as both stays as it is, also when a NaN makes its bounds unequal to themselves:
// the palette path, which reads only right and bottom, would then write 32-bit pixels over the
// indices it still has to read.
TEST(SameSize, OneBitmapAsBothStaysUnchanged)
{
	const grid::TestPalette palette;
	for (const color_space space : {B_RGBA32, B_CMAP8}) {
		for (const grid::BitmapSpec shape : {grid::BitmapSpec{BRect(0, 0, 4, 3), space},
				 grid::BitmapSpec{BRect(kNaN, 0, 3, 3), space, 64}}) {
			grid::BitmapPointer bitmap = grid::Patterned(shape.bounds, space, shape.length);
			const Bytes before = grid::BlockOf(*bitmap);
			IncreaseBitmap(bitmap.get(), bitmap.get());
			EXPECT_EQ(grid::BlockOf(*bitmap), before)
				<< "colour space " << space << ", left " << shape.bounds.left;
		}
	}
}

class IncreaseRefuses : public testing::TestWithParam<grid::RefusedCase> {};

TEST_P(IncreaseRefuses, LeavesTheDestinationUntouched)
{
	grid::ExpectRefused(GetParam(), IncreaseBitmap);
}

constexpr BRect kSmall(0, 0, 1, 1);
constexpr BRect kLarge(0, 0, 3, 3);
constexpr float kJustAboveMinusOne = -0.99999994f;

INSTANTIATE_TEST_SUITE_P(Hostile, IncreaseRefuses,
	testing::Values(
		// Destination extents that are not positive or not finite.
		grid::RefusedCase{
			"DestinationWidthZero", {kSmall, B_RGBA32}, {BRect(0, 0, -1, 3), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationHeightZero", {kSmall, B_RGBA32}, {BRect(0, 0, 3, -1), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationHeightNegative", {kSmall, B_RGBA32},
			{BRect(0, 0, 3, -6.25f), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationNaNRight", {kSmall, B_RGBA32}, {BRect(0, 0, kNaN, 3), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationNaNTop", {kSmall, B_RGBA32}, {BRect(0, kNaN, 3, 3), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationInfiniteBottom", {kSmall, B_RGBA32}, {BRect(0, 0, 3, kInf), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationInfiniteLeft", {kSmall, B_RGBA32}, {BRect(-kInf, 0, 3, 3), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationBeyondCountLimit", {kSmall, B_RGBA32},
			{BRect(0, 0, 3, 4e7f), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationTinyFraction", {kSmall, B_RGBA32},
			{BRect(0, 0, kJustAboveMinusOne, 3), B_RGBA32, 64}},
		// Destination blocks too short for what the loops write.
		grid::RefusedCase{"DestinationShortByOneByte", {kSmall, B_RGBA32}, {kLarge, B_RGBA32, 63}},
		grid::RefusedCase{"DestinationPaletteBlock", {kSmall, B_RGBA32}, {kLarge, B_CMAP8}},
		grid::RefusedCase{
			"DestinationShortFractional", {kSmall, B_RGBA32}, {BRect(0, 0, 4.4f, 1), B_RGBA32, 40}},
		// Sources whose right or bottom bound lies below -1 give negative sample positions,
		// even with an ordinary block.
		grid::RefusedCase{
			"SourceRightBelowMinusOne", {BRect(-5, 0, -2, 1), B_RGBA32}, {kLarge, B_RGBA32}},
		grid::RefusedCase{
			"SourceBottomBelowMinusOne", {BRect(0, -4, 1, -3), B_RGBA32}, {kLarge, B_RGBA32}},
		grid::RefusedCase{
			"SourceNaNBottom", {BRect(0, 0, 1, kNaN), B_RGBA32, 16}, {kLarge, B_RGBA32}},
		grid::RefusedCase{
			"SourceInfiniteRight", {BRect(0, 0, kInf, 1), B_RGBA32, 16}, {kLarge, B_RGBA32}},
		grid::RefusedCase{
			"SourceNegativeInfiniteTop", {BRect(0, -kInf, 1, 1), B_RGBA32, 16}, {kLarge, B_RGBA32}},
		// Source blocks that do not hold ceil(sw) x ceil(sh) pixels.
		grid::RefusedCase{"SourceShortByOneByte", {kSmall, B_RGBA32, 15}, {kLarge, B_RGBA32}},
		grid::RefusedCase{"SourceWithoutBlock", {kSmall, B_RGBA32, 0}, {kLarge, B_RGBA32}},
		// The same-size copy checks both blocks too.
		grid::RefusedCase{"CopyIntoShortBlock", {kSmall, B_RGBA32}, {kSmall, B_RGBA32, 15}},
		grid::RefusedCase{"CopyFromSourceWithoutBlock", {kSmall, B_RGBA32, 0}, {kSmall, B_RGBA32}},
		// Colour spaces the engine does not read.
		grid::RefusedCase{"SourceUnknownColorSpace", {kSmall, static_cast<color_space>(0x0010), 16},
			{kLarge, B_RGBA32}},
		grid::RefusedCase{
			"SourceNoColorSpace", {kSmall, B_NO_COLOR_SPACE, 16}, {kLarge, B_RGBA32}}),
	grid::ByName());

TEST(IncreaseRefuses, DestinationWithoutBlock)
{
	grid::BitmapPointer source = grid::Patterned(kSmall, B_RGBA32);
	const Bytes before = grid::BlockOf(*source);
	for (const BRect bounds : {kLarge, kSmall, BRect(0, 0, kNaN, 3)}) {
		grid::BitmapPointer destination = grid::Make(bounds, B_RGBA32, {}, 0);
		IncreaseBitmap(source.get(), destination.get());
		EXPECT_EQ(destination->Bits(), nullptr);
	}
	EXPECT_EQ(grid::BlockOf(*source), before);
}

}  // namespace
