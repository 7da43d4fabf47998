// 8-bit palette sources, enlarged and reduced through the screen's palette with the transparent
// index as alpha 0, and the calls refused without a palette or with bounds off (0, 0).
#include "bitmap_grid.h"

#include <tolvex_resizer.h>

namespace {

using grid::Bytes;
using grid::kInf;
using grid::kLayout;
using grid::kNaN;
using grid::Of;

// Spare guard bytes after what each call must write.
constexpr size_t kSpare = 16;

struct PaletteCase {
	const char* name;
	uint8 transparent;
	BRect sourceBounds;
	Bytes indices;
	BRect destinationBounds;
	int columns;                  // destination pixels per row written
	Bytes expected;               // every byte the call writes
	int32 destinationLength = 0;  // 0: what is written and a few guard bytes
};

void PrintTo(const PaletteCase& c, std::ostream* out)
{
	*out << c.name;
}

void ExpectPaletteCase(const PaletteCase& c, void (*scale)(BBitmap*, BBitmap*))
{
	grid::TestPalette palette(c.transparent);
	grid::BitmapPointer source = grid::Make(c.sourceBounds, B_CMAP8, c.indices);
	grid::BitmapPointer destination = grid::Guarded(c.destinationBounds,
		c.destinationLength != 0 ? c.destinationLength
								 : static_cast<int32>(c.expected.size() + kSpare));
	const auto length = static_cast<size_t>(destination->BitsLength());
	scale(source.get(), destination.get());
	EXPECT_TRUE(grid::BlockIs(*destination, grid::ThenGuard(c.expected, length), c.columns));
	EXPECT_EQ(grid::BlockOf(*source), c.indices);
}

class PaletteEnlargement : public testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteEnlargement, BlendsPaletteColoursAndAlpha)
{
	ExpectPaletteCase(GetParam(), IncreaseBitmap);
}

// Entry 5 is (200, 100, 50, 7) and entry 255 (10, 20, 30, 99) as red, green, blue, alpha; every
// other entry i is (i, i, i, 255). Pixels below are destination bytes: blue, green, red, alpha.
INSTANTIATE_TEST_SUITE_P(Examples, PaletteEnlargement,
	testing::Values(
		// Colour and alpha fade together; no byte carries the entry's own alpha 7.
		PaletteCase{"OnePixelThreefold", 255, BRect(0, 0, 0, 0), {5}, BRect(0, 0, 2, 2), 3,
			Of({{50, 100, 200, 255}, {33, 67, 133, 170}, {17, 33, 67, 85}, {33, 67, 133, 170},
				{22, 44, 89, 113}, {11, 22, 44, 57}, {17, 33, 67, 85}, {11, 22, 44, 57},
				{6, 11, 22, 28}})},
		// The transparent pixels keep entry 255's colour with alpha 0.
		PaletteCase{"TransparentKeepsItsColour", 255, BRect(0, 0, 1, 1), {255, 5, 5, 255},
			BRect(0, 0, 3, 3), 4,
			Of({{30, 20, 10, 0}, {40, 60, 105, 128}, {50, 100, 200, 255}, {25, 50, 100, 128},
				{40, 60, 105, 128}, {40, 60, 105, 128}, {40, 60, 105, 128}, {20, 30, 53, 64},
				{50, 100, 200, 255}, {40, 60, 105, 128}, {30, 20, 10, 0}, {15, 10, 5, 0},
				{25, 50, 100, 128}, {20, 30, 53, 64}, {15, 10, 5, 0}, {8, 5, 3, 0}})},
		PaletteCase{"TransparentOnePixel", 255, BRect(0, 0, 0, 0), {255}, BRect(0, 0, 1, 0), 2,
			Of({{30, 20, 10, 0}, {15, 10, 5, 0}})},
		// The transparent index is the platform's, not a constant.
		PaletteCase{"TransparentIndexZero", 0, BRect(0, 0, 1, 0), {0, 9}, BRect(0, 0, 3, 0), 4,
			Of({{0, 0, 0, 0}, {5, 5, 5, 128}, {9, 9, 9, 255}, {5, 5, 5, 128}})},
		PaletteCase{"IndexTwoFiftyFiveOpaqueWhenZeroIsTransparent", 0, BRect(0, 0, 0, 0), {255},
			BRect(0, 0, 1, 0), 2, Of({{30, 20, 10, 255}, {15, 10, 5, 128}})},
		// Equal bounds into a 32-bit destination: a plain conversion.
		PaletteCase{"ConversionAtEqualBounds", 255, BRect(0, 0, 2, 0), {5, 255, 7},
			BRect(0, 0, 2, 0), 3, Of({{50, 100, 200, 255}, {30, 20, 10, 0}, {7, 7, 7, 255}})},
		// Row 1 starts at byte 3; its second pixel is entries 4 and 5 half and half.
		PaletteCase{"RowsArePacked", 255, BRect(0, 0, 2, 1), {1, 2, 3, 4, 5, 6}, BRect(0, 0, 5, 1),
			6,
			Of({{1, 1, 1, 255}, {2, 2, 2, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {3, 3, 3, 255},
				{2, 2, 2, 128}, {4, 4, 4, 255}, {27, 52, 102, 255}, {50, 100, 200, 255},
				{28, 53, 103, 255}, {6, 6, 6, 255}, {3, 3, 3, 128}})},
		// The destination is measured as right + 1 = 4 pixels wide: its last two stay as they
		// were.
		PaletteCase{"DestinationMeasuredFromZero", 255, BRect(0, 0, 1, 0), {5, 9},
			BRect(-2, 0, 3, 0), 4,
			Of({{50, 100, 200, 255}, {30, 55, 105, 255}, {9, 9, 9, 255}, {5, 5, 5, 128}}),
			kLayout}),
	grid::ByName());

class PaletteReduction : public testing::TestWithParam<PaletteCase> {};

// A palette source handed to the reduction is read through the palette with the same colour and
// alpha rules, over the reduction's own extents (right - left + 1).
TEST_P(PaletteReduction, AveragesPaletteColoursAndAlpha)
{
	ExpectPaletteCase(GetParam(), DecreaseBitmap);
}

INSTANTIATE_TEST_SUITE_P(Examples, PaletteReduction,
	testing::Values(PaletteCase{"AverageOfEntries", 255, BRect(0, 0, 1, 1), {5, 255, 9, 9},
						BRect(0, 0, 0, 0), 1, Of({{25, 35, 57, 191}})},
		PaletteCase{"ConversionAtEqualExtents", 255, BRect(0, 0, 2, 0), {5, 255, 7},
			BRect(0, 0, 2, 0), 3, Of({{50, 100, 200, 255}, {30, 20, 10, 0}, {7, 7, 7, 255}})},
		// Bounds off (0, 0) are measured by their extent here, unlike in the enlargement.
		PaletteCase{"BoundsAwayFromZero", 255, BRect(2, 3, 4, 3), {5, 255, 7}, BRect(0, 0, 2, 0), 3,
			Of({{50, 100, 200, 255}, {30, 20, 10, 0}, {7, 7, 7, 255}})},
		PaletteCase{"TransparentIndexZero", 0, BRect(0, 0, 1, 0), {0, 9}, BRect(0, 0, 0, 0), 1,
			Of({{5, 5, 5, 128}})},
		// The third footprint weighs column 3 and the blank column past it at about 0.8 each.
		PaletteCase{"FractionalDestinationExtent", 255, BRect(0, 0, 3, 0), {5, 5, 5, 5},
			BRect(0, 0, 1.5f, 0), 3,
			Of({{50, 100, 200, 255}, {50, 100, 200, 255}, {25, 50, 100, 127}})}),
	grid::ByName());

// The viewer hands a palette image to ResizeBitmap at every zoom factor; at 1.0 and below it
// must come out through the palette, not be read as 32-bit pixels past its block.
TEST(PaletteReduction, ResizeBitmapReducesThroughThePalette)
{
	grid::TestPalette palette;
	grid::BitmapPointer source = grid::Make(BRect(0, 0, 1, 1), B_CMAP8, {5, 255, 9, 9});
	grid::BitmapPointer destination = grid::Guarded(BRect(0, 0, 0, 0), 4 + kSpare);
	ResizeBitmap(source.get(), destination.get());
	EXPECT_TRUE(
		grid::BlockIs(*destination, grid::ThenGuard(Of({{25, 35, 57, 191}}), 4 + kSpare), 1));
}

// Without a palette nothing is written for a palette source, by either function, while 32-bit
// sources do not need one.
TEST(NullColorMap, PaletteSourcesWriteNothing)
{
	const grid::NoPalette noPalette;
	grid::BitmapPointer source = grid::Make(BRect(0, 0, 1, 1), B_CMAP8, {5, 255, 9, 9});
	for (const BRect bounds : {BRect(0, 0, 3, 3), BRect(0, 0, 0, 0), BRect(0, 0, 1, 1)}) {
		grid::BitmapPointer enlarged = grid::Guarded(bounds);
		IncreaseBitmap(source.get(), enlarged.get());
		EXPECT_TRUE(grid::BlockIs(
			*enlarged, grid::Untouched(static_cast<size_t>(enlarged->BitsLength())), 4));
		grid::BitmapPointer reduced = grid::Guarded(bounds);
		DecreaseBitmap(source.get(), reduced.get());
		EXPECT_TRUE(grid::BlockIs(
			*reduced, grid::Untouched(static_cast<size_t>(reduced->BitsLength())), 4));
	}
}

TEST(NullColorMap, ThirtyTwoBitSourcesStillScale)
{
	const grid::NoPalette noPalette;
	grid::BitmapPointer source = grid::Make(
		BRect(0, 0, 1, 1), B_RGBA32, Of({{1, 2, 3, 4}, {2, 2, 3, 4}, {1, 1, 3, 4}, {2, 1, 3, 5}}));
	grid::BitmapPointer reduced = grid::Guarded(BRect(0, 0, 0, 0));
	DecreaseBitmap(source.get(), reduced.get());
	EXPECT_TRUE(grid::BlockIs(*reduced, Of({{2, 2, 3, 4}}), 1));
	grid::BitmapPointer enlarged = grid::Guarded(BRect(0, 0, 2, 1));
	IncreaseBitmap(source.get(), enlarged.get());
	EXPECT_TRUE(grid::BlockIs(*enlarged,
		Of({{1, 2, 3, 4}, {2, 2, 3, 4}, {1, 1, 2, 3}, {1, 1, 3, 4}, {2, 1, 3, 5}, {1, 1, 2, 3}}),
		3));
}

class PaletteRefuses : public testing::TestWithParam<grid::RefusedCase> {
  protected:
	grid::TestPalette fPalette;
};

TEST_P(PaletteRefuses, LeavesTheDestinationUntouched)
{
	grid::ExpectRefused(GetParam(), IncreaseBitmap);
}

INSTANTIATE_TEST_SUITE_P(Hostile, PaletteRefuses,
	testing::Values(
		// The enlargement measures both bitmaps from (0, 0): a positive left or top makes the
		// source look larger than its block, or the destination's block too short.
		grid::RefusedCase{
			"SourceLeftAboveZero", {BRect(2, 0, 4, 0), B_CMAP8}, {BRect(0, 0, 7, 0), B_RGBA32}},
		grid::RefusedCase{
			"SourceTopAboveZero", {BRect(0, 1, 1, 2), B_CMAP8}, {BRect(0, 0, 3, 3), B_RGBA32}},
		grid::RefusedCase{"DestinationLeftAboveZero", {BRect(0, 0, 1, 0), B_CMAP8},
			{BRect(2, 0, 9, 0), B_RGBA32}},
		grid::RefusedCase{
			"DestinationTopAboveZero", {BRect(0, 0, 1, 1), B_CMAP8}, {BRect(0, 3, 3, 6), B_RGBA32}},
		// A right bound below -1 gives negative positions.
		grid::RefusedCase{"SourceRightBelowMinusOne", {BRect(-4, 0, -2, 0), B_CMAP8},
			{BRect(0, 0, 7, 0), B_RGBA32}},
		grid::RefusedCase{"DestinationNaNRight", {BRect(0, 0, 1, 1), B_CMAP8},
			{BRect(0, 0, kNaN, 3), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationInfiniteBottom", {BRect(0, 0, 1, 1), B_CMAP8},
			{BRect(0, 0, 3, kInf), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationHeightZero", {BRect(0, 0, 1, 1), B_CMAP8},
			{BRect(0, 0, 3, -1), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationTinyFraction", {BRect(0, 0, 1, 1), B_CMAP8},
			{BRect(0, 0, -0.99999994f, 3), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationPaletteBlock", {BRect(0, 0, 1, 1), B_CMAP8}, {BRect(0, 0, 3, 3), B_CMAP8}},
		grid::RefusedCase{"SourceShortByOneByte", {BRect(0, 0, 3, 3), B_CMAP8, 15},
			{BRect(0, 0, 7, 7), B_RGBA32}},
		grid::RefusedCase{
			"SourceWithoutBlock", {BRect(0, 0, 1, 1), B_CMAP8, 0}, {BRect(0, 0, 3, 3), B_RGBA32}}),
	grid::ByName());

}  // namespace
