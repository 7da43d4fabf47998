// Area-average reduction: worked averages, the copy at equal extents, and the calls it refuses.
#include "bitmap_grid.h"

#include <tolvex_resizer.h>

namespace {

using grid::Bytes;
using grid::First;
using grid::Grey;
using grid::kInf;
using grid::kLayout;
using grid::kNaN;
using grid::Of;
using grid::Px;

// Spare guard bytes after what each call must write.
constexpr size_t kSpare = 16;

using ReductionCase = grid::ScaleCase;

class Reduction : public testing::TestWithParam<ReductionCase> {};

// The alpha byte is a channel like the others, so both 32-bit spaces give the same bytes.
TEST_P(Reduction, WritesTheFootprintAverages)
{
	grid::ExpectScaledInBothSpaces(DecreaseBitmap, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Examples, Reduction,
	testing::Values(
		// 1.5 rounds up to 2, 4.25 down to 4.
		ReductionCase{"HalvesRoundUp", BRect(0, 0, 1, 1),
			Of({{1, 2, 3, 4}, {2, 2, 3, 4}, {1, 1, 3, 4}, {2, 1, 3, 5}}), BRect(0, 0, 0, 0), 1,
			Of({{2, 2, 3, 4}})},
		ReductionCase{"WholeRatioTwo", BRect(0, 0, 3, 3),
			grid::Grid(4, 4,
				[](int c, int r) {
					const int i = 4 * r + c;
					return Px{static_cast<uint8>(i), static_cast<uint8>(255 - i), 17, 200};
				}),
			BRect(0, 0, 1, 1), 2,
			Of({{3, 253, 17, 200}, {5, 251, 17, 200}, {11, 245, 17, 200}, {13, 243, 17, 200}})},
		ReductionCase{"WholeRatioThree", BRect(0, 0, 2, 2),
			grid::Grid(3, 3,
				[](int c, int r) {
					const int i = 3 * r + c;
					return Px{static_cast<uint8>(i), static_cast<uint8>(2 * i + 1),
						static_cast<uint8>(i == 0 ? 12 : 7), 255};
				}),
			BRect(0, 0, 0, 0), 1, Of({{4, 9, 8, 255}})},
		// Ratio 2.333333: footprints share their edge rows and columns.
		ReductionCase{"FractionalRatio", BRect(0, 0, 6, 6),
			grid::Grid(7, 7,
				[](int c, int r) {
					return Px{static_cast<uint8>(7 * r + c), static_cast<uint8>(3 * c),
						static_cast<uint8>(5 * r), 255};
				}),
			BRect(0, 0, 2, 2), 3,
			Of({{6, 2, 4, 255}, {8, 9, 4, 255}, {10, 16, 4, 255}, {22, 2, 15, 255},
				{24, 9, 15, 255}, {26, 16, 15, 255}, {38, 2, 26, 255}, {40, 9, 26, 255},
				{42, 16, 26, 255}})},
		// Weights 1, 1, 0.5 and 0.5, 1, 1; the second footprint's right edge column lies
		// outside the source with weight 0.
		ReductionCase{"HalfEdgeColumns", BRect(0, 0, 4, 0),
			Of({First(10), First(20), First(30), First(40), First(50)}), BRect(0, 0, 1, 0), 2,
			Of({First(18), First(42)})},
		ReductionCase{"DifferentRatiosAcrossAndDown", BRect(0, 0, 4, 2),
			grid::Grid(5, 3, [](int c, int r) { return First(10 * (5 * r + c)); }),
			BRect(0, 0, 1, 1), 2, Of({First(25), First(49), First(91), First(115)})},
		// ky x 3 rounds to exactly 10: rows 10 to 12 whole, row 13 at a third, row 9 not at all.
		ReductionCase{"FootprintStartRoundsToWholeDown", BRect(0, 0, 0, 19),
			grid::Grid(1, 20, [](int, int r) { return Grey(10 * r); }), BRect(0, 0, 0, 5), 1,
			Of({Grey(12), Grey(45), Grey(78), Grey(112), Grey(145), Grey(178)})},
		ReductionCase{"FootprintStartRoundsToWholeAcross", BRect(0, 0, 19, 0),
			grid::Grid(20, 1, [](int c, int) { return Grey(10 * c); }), BRect(0, 0, 5, 0), 6,
			Of({Grey(12), Grey(45), Grey(78), Grey(112), Grey(145), Grey(178)})},
		// dw = 2.5: three pixels. The third footprint covers column 3 and the blank column 4 at
		// 0.79999995 and 0.80000019, so its alpha falls just short of 127.5.
		ReductionCase{"FractionalDestinationExtent", BRect(0, 0, 3, 0),
			Of({{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255},
				{200, 100, 50, 255}}),
			BRect(0, 0, 1.5f, 0), 3,
			Of({{200, 100, 50, 255}, {200, 100, 50, 255}, {100, 50, 25, 127}})},
		// Only the extents matter, not where the bounds lie.
		ReductionCase{"BoundsAwayFromZero", BRect(10, 5, 14, 5),
			Of({First(10), First(20), First(30), First(40), First(50)}), BRect(-3, 7, -2, 7), 2,
			Of({First(18), First(42)})},
		// Ratios below 1: a footprint inside one column counts it once with each edge weight.
		ReductionCase{"RatioBelowOneRepeats", BRect(0, 0, 0, 0), Of({{90, 150, 210, 255}}),
			BRect(0, 0, 1, 0), 2, Of({{90, 150, 210, 255}, {90, 150, 210, 255}})},
		ReductionCase{"RatioBelowOneBlends", BRect(0, 0, 1, 0),
			Of({{90, 150, 210, 255}, {10, 20, 30, 40}}), BRect(0, 0, 2, 0), 3,
			Of({{90, 150, 210, 255}, {50, 85, 120, 147}, {10, 20, 30, 40}})}),
	grid::ByName());

struct EqualExtentsCase {
	const char* name;
	BRect sourceBounds;
	BRect destinationBounds;
	int columns;
};

void PrintTo(const EqualExtentsCase& c, std::ostream* out)
{
	*out << c.name;
}

class EqualExtents : public testing::TestWithParam<EqualExtentsCase> {};

// Every footprint is one pixel with edge weights 1 and 0, so the reduction is a copy.
TEST_P(EqualExtents, CopyEveryByte)
{
	const EqualExtentsCase& c = GetParam();
	for (const color_space space : {B_RGBA32, B_RGB32}) {
		SCOPED_TRACE(space == B_RGB32 ? "B_RGB32" : "B_RGBA32");
		grid::BitmapPointer source = grid::Patterned(c.sourceBounds, space);
		const Bytes pixels = grid::BlockOf(*source);
		const size_t length = pixels.size() + kSpare;
		grid::BitmapPointer destination =
			grid::Guarded(c.destinationBounds, static_cast<int32>(length));
		DecreaseBitmap(source.get(), destination.get());
		EXPECT_TRUE(grid::BlockIs(*destination, grid::ThenGuard(pixels, length), c.columns));
	}
}

INSTANTIATE_TEST_SUITE_P(Sizes, EqualExtents,
	testing::Values(EqualExtentsCase{"OnePixel", BRect(0, 0, 0, 0), BRect(0, 0, 0, 0), 1},
		EqualExtentsCase{"SevenByFive", BRect(0, 0, 6, 4), BRect(0, 0, 6, 4), 7},
		EqualExtentsCase{"OneRow", BRect(0, 0, 12, 0), BRect(0, 0, 12, 0), 13},
		EqualExtentsCase{"Offset", BRect(3, -2, 9, 2), BRect(-1, 4, 5, 8), 7},
		// 4 x 2.5: the last row is read whole, the blank row beyond it weighs 0. (A fractional
		// width would not copy: rows are read packed at trunc(r x sw), the block's are whole.)
		EqualExtentsCase{"FractionalHeight", BRect(0, 0, 3, 1.5f), BRect(0, 0, 3, 1.5f), 4}),
	grid::ByName());

// One bitmap as source and destination stays as it is. With a fractional width the reduction
// is not a copy (rows are read packed at trunc(r x sw)), so writing would overwrite pixels that
// later footprints still read, and the result would depend on the order of the work.
TEST(EqualExtents, OneBitmapAsBothStaysUnchanged)
{
	for (const BRect bounds : {BRect(0, 0, 5, 3), BRect(-7.5f, -1, 0, 0)}) {
		grid::BitmapPointer bitmap = grid::Patterned(bounds, B_RGBA32);
		const Bytes before = grid::BlockOf(*bitmap);
		DecreaseBitmap(bitmap.get(), bitmap.get());
		EXPECT_TRUE(grid::BlockIs(*bitmap, before, 9)) << "bounds left " << bounds.left;
	}
}

class DecreaseRefuses : public testing::TestWithParam<grid::RefusedCase> {};

TEST_P(DecreaseRefuses, LeavesTheDestinationUntouched)
{
	grid::ExpectRefused(GetParam(), DecreaseBitmap);
}

constexpr BRect kFourByFour(0, 0, 3, 3);
constexpr BRect kTwoByTwo(0, 0, 1, 1);
// -1 + 2^-24: an extent of 2^-24, whose ratio is far beyond what a float counts.
constexpr float kJustAboveMinusOne = -0.99999994f;

INSTANTIATE_TEST_SUITE_P(Hostile, DecreaseRefuses,
	testing::Values(
		// Destination extents that are not positive or not finite.
		grid::RefusedCase{
			"DestinationWidthZero", {kFourByFour, B_RGBA32}, {BRect(0, 0, -1, 3), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationHeightZero", {kFourByFour, B_RGBA32}, {BRect(0, 0, 3, -1), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationWidthNegative", {kFourByFour, B_RGBA32},
			{BRect(0, 0, -7.5f, 1), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationNaNRight", {kFourByFour, B_RGBA32}, {BRect(0, 0, kNaN, 1), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationNaNBottom", {kFourByFour, B_RGBA32}, {BRect(0, 0, 1, kNaN), B_RGBA32, 64}},
		grid::RefusedCase{
			"DestinationNaNLeft", {kFourByFour, B_RGBA32}, {BRect(kNaN, 0, 1, 1), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationInfiniteRight", {kFourByFour, B_RGBA32},
			{BRect(0, 0, kInf, 1), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationInfiniteTop", {kFourByFour, B_RGBA32},
			{BRect(0, -kInf, 1, 1), B_RGBA32, 64}},
		// Loops of more than 2^24 columns, or ratios beyond it, are not counted in floats.
		grid::RefusedCase{"DestinationBeyondCountLimit", {kFourByFour, B_RGBA32},
			{BRect(0, 0, 3e7f, 0), B_RGBA32, 64}},
		grid::RefusedCase{"DestinationTinyFraction", {kFourByFour, B_RGBA32},
			{BRect(0, 0, kJustAboveMinusOne, kJustAboveMinusOne), B_RGBA32, 64}},
		// Destination blocks too short for what the loops write: refused, not partly written.
		grid::RefusedCase{
			"DestinationShortByOneByte", {kFourByFour, B_RGBA32}, {kTwoByTwo, B_RGBA32, 15}},
		grid::RefusedCase{"DestinationPaletteBlock", {kFourByFour, B_RGBA32}, {kTwoByTwo, B_CMAP8}},
		grid::RefusedCase{"DestinationShortFractional", {kFourByFour, B_RGBA32},
			{BRect(0, 0, 1.5f, 0), B_RGBA32, 8}},
		// Source extents that are negative or not finite.
		grid::RefusedCase{
			"SourceRightBelowMinusOne", {BRect(0, 0, -3, 3), B_RGBA32, 64}, {kTwoByTwo, B_RGBA32}},
		grid::RefusedCase{
			"SourceNaNRight", {BRect(0, 0, kNaN, 3), B_RGBA32, 64}, {kTwoByTwo, B_RGBA32}},
		grid::RefusedCase{
			"SourceInfiniteBottom", {BRect(0, 0, 3, kInf), B_RGBA32, 64}, {kTwoByTwo, B_RGBA32}},
		grid::RefusedCase{
			"SourceInfiniteLeft", {BRect(-kInf, 0, 3, 3), B_RGBA32, 64}, {kTwoByTwo, B_RGBA32}},
		// Source blocks that do not hold ceil(sw) x ceil(sh) pixels.
		grid::RefusedCase{
			"SourceShortByOneByte", {kFourByFour, B_RGBA32, 63}, {kTwoByTwo, B_RGBA32}},
		grid::RefusedCase{
			"SourceShortFractional", {BRect(0, 0, 2.5f, 3), B_RGBA32, 48}, {kTwoByTwo, B_RGBA32}},
		grid::RefusedCase{"SourceWithoutBlock", {kFourByFour, B_RGBA32, 0}, {kTwoByTwo, B_RGBA32}},
		// Colour spaces the engine does not read.
		grid::RefusedCase{"SourceUnknownColorSpace",
			{kFourByFour, static_cast<color_space>(0x0010), 64}, {kTwoByTwo, B_RGBA32}},
		grid::RefusedCase{
			"SourceNoColorSpace", {kFourByFour, B_NO_COLOR_SPACE, 64}, {kTwoByTwo, B_RGBA32}}),
	grid::ByName());

// A source wider than 2^24 columns, with a block that holds it: float column counters would
// stop counting there, so the call must be refused rather than loop.
TEST(DecreaseRefusesBeyondCountLimit, SourceExtent)
{
	// 2^24 + 3 rounds to 2^24 + 4 as a float extent.
	grid::BitmapPointer source = grid::Make(BRect(0, 0, 16777218, 0), B_CMAP8, {}, 16777220);
	grid::BitmapPointer destination = grid::Guarded(kTwoByTwo);
	DecreaseBitmap(source.get(), destination.get());
	EXPECT_TRUE(grid::BlockIs(*destination, grid::Untouched(16), 2));
}

// Ratio and extents below 2^24, but the second footprint ends past it.
TEST(DecreaseRefusesBeyondCountLimit, FootprintReach)
{
	const int32 width = 12582912;  // 1.5 x 2^23
	grid::BitmapPointer source =
		grid::Make(BRect(0, 0, static_cast<float>(width - 1), 0), B_CMAP8, {}, width);
	grid::BitmapPointer destination = grid::Guarded(BRect(0, 0, 0.25f, 0), 8);
	DecreaseBitmap(source.get(), destination.get());
	EXPECT_TRUE(grid::BlockIs(*destination, grid::Untouched(8), 2));
}

// A destination without a block is neither written nor a reason to touch the source.
TEST(DecreaseRefuses, DestinationWithoutBlock)
{
	grid::BitmapPointer source = grid::Patterned(kFourByFour, B_RGBA32);
	const Bytes before = grid::BlockOf(*source);
	for (const BRect bounds : {kTwoByTwo, BRect(0, 0, kNaN, 1)}) {
		grid::BitmapPointer destination = grid::Make(bounds, B_RGBA32, {}, 0);
		DecreaseBitmap(source.get(), destination.get());
		EXPECT_EQ(destination->Bits(), nullptr);
	}
	EXPECT_EQ(grid::BlockOf(*source), before);
}

}  // namespace
