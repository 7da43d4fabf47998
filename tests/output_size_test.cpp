// The output sizes of every whole-pixel rule on landscape, portrait and square inputs, odd
// sides and 1-pixel sides, with and without enlarging, and the rounding they share.
#include <output_size.h>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct SizeCase {
	const char* name;
	WholeSizeRule rule;
	Extent input;
	bool enlarge;
	Extent output;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
	*out << c.name;
}

class OutputSize : public testing::TestWithParam<SizeCase> {};

TEST_P(OutputSize, FollowsTheRule)
{
	const SizeCase& c = GetParam();
	const Extent output = OutputExtent(c.rule, c.input, c.enlarge);
	EXPECT_EQ(output.width, c.output.width);
	EXPECT_EQ(output.height, c.output.height);
}

constexpr bool kEnlarge = true, kOnlyShrink = false;

const SizeCase kCases[] = {
	// Inside a box: the side that meets it first takes its size.
	{"FitLandscapeInSquare", FitInside{800, 800}, {3000, 2000}, kEnlarge, {800, 533}},
	{"FitPortraitInSquare", FitInside{800, 800}, {2000, 3000}, kEnlarge, {533, 800}},
	{"FitSquareInSquare", FitInside{800, 800}, {1000, 1000}, kEnlarge, {800, 800}},
	{"FitSquareInWideBox", FitInside{800, 600}, {1000, 1000}, kEnlarge, {600, 600}},
	{"FitLandscapeInTallBox", FitInside{600, 800}, {4000, 3000}, kEnlarge, {600, 450}},
	// Same aspect as the box: both sides meet it at once and take it exactly.
	{"FitSameAspect", FitInside{640, 480}, {4000, 3000}, kEnlarge, {640, 480}},
	{"FitEnlarges", FitInside{800, 800}, {300, 200}, kEnlarge, {800, 533}},
	// 1 x 3 in 2 x 2: the height meets the box, the width is 2/3 rounded to 1.
	{"FitOddSides", FitInside{2, 2}, {1, 3}, kEnlarge, {1, 2}},
	// A side that would round to nothing keeps one pixel.
	{"FitOnePixelTall", FitInside{100, 100}, {1000, 1}, kEnlarge, {100, 1}},
	{"FitOnePixelWideEnlarged", FitInside{100, 100}, {1, 1000}, kEnlarge, {1, 100}},
	{"FitOnePixel", FitInside{100, 50}, {1, 1}, kEnlarge, {50, 50}},
	{"FitHalfRoundsUp", FitInside{2, 100}, {4, 5}, kEnlarge, {2, 3}},
	{"FitJustBelowHalfRoundsDown", FitInside{3, 100}, {7, 5}, kEnlarge, {3, 2}},
	// One side free: --width and --height.
	{"WidthLandscape", FitInside{640, 0}, {1920, 1080}, kEnlarge, {640, 360}},
	{"WidthPortrait", FitInside{640, 0}, {1080, 1920}, kEnlarge, {640, 1138}},
	{"WidthSquareEnlarges", FitInside{640, 0}, {10, 10}, kEnlarge, {640, 640}},
	{"WidthOnePixel", FitInside{1, 0}, {3000, 2000}, kEnlarge, {1, 1}},
	{"HeightLandscape", FitInside{0, 480}, {1920, 1080}, kEnlarge, {853, 480}},
	{"HeightPortraitOdd", FitInside{0, 333}, {999, 1001}, kEnlarge, {332, 333}},
	// By a factor: each side rounded on its own, halves up.
	{"ScaleHalfOddSides", ScaleBy{5, 10}, {2561, 1441}, kEnlarge, {1281, 721}},
	{"ScaleHalfEvenSides", ScaleBy{50, 100}, {2560, 1440}, kEnlarge, {1280, 720}},
	{"ScaleThirdIsExact", ScaleBy{1, 3}, {300, 299}, kEnlarge, {100, 100}},
	{"ScaleDouble", ScaleBy{2, 1}, {7, 3}, kEnlarge, {14, 6}},
	{"ScaleKeepsOnePixel", ScaleBy{1, 100}, {1, 50}, kEnlarge, {1, 1}},
	{"ScaleByOne", ScaleBy{1, 1}, {13, 17}, kEnlarge, {13, 17}},
	// 0.1 is not a binary fraction, yet 0.1 x 2555 is exactly 255.5 and rounds up.
	{"ScaleDecimalHalf", ScaleBy{1, 10}, {2555, 15}, kEnlarge, {256, 2}},
	// Exactly that size, aspect not kept.
	{"ExactStretches", ExactSize{640, 480}, {1000, 1000}, kEnlarge, {640, 480}},
	{"ExactOnePixel", ExactSize{1, 1}, {3000, 2000}, kEnlarge, {1, 1}},
	// Only shrinking: a side that would grow keeps the input's.
	{"NoEnlargeFitKeepsSmallInput", FitInside{800, 800}, {300, 200}, kOnlyShrink, {300, 200}},
	{"NoEnlargeFitShrinks", FitInside{800, 800}, {3000, 2000}, kOnlyShrink, {800, 533}},
	{"NoEnlargeWidth", FitInside{640, 0}, {320, 240}, kOnlyShrink, {320, 240}},
	{"NoEnlargeScale", ScaleBy{3, 2}, {5, 5}, kOnlyShrink, {5, 5}},
	{"NoEnlargeScaleByOne", ScaleBy{1, 1}, {5, 6}, kOnlyShrink, {5, 6}},
	{"NoEnlargeExactEachSide", ExactSize{100, 2000}, {1000, 1000}, kOnlyShrink, {100, 1000}},
	{"NoEnlargeSameSize", FitInside{300, 200}, {300, 200}, kOnlyShrink, {300, 200}},
};

std::string CaseName(const testing::TestParamInfo<SizeCase>& info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rules, OutputSize, testing::ValuesIn(kCases), CaseName);

// The shared rounding at its edges: halves, odd denominators, and values past any image.
TEST(ScaledSide, RoundsToNearestHalvesUp)
{
	const struct {
		int64_t side;
		uint64_t numerator, denominator;
		int64_t expected;
	} cases[] = {
		{3, 1, 2, 2},  // 1.5
		{5, 1, 2, 3},  // 2.5
		{1, 1, 2, 1},  // 0.5
		{1, 1, 3, 1},  // 0.33...: never below one pixel
		{2, 1, 3, 1},  // 0.66...
		{5, 1, 3, 2},  // 1.66...
		{7, 1, 3, 2},  // 2.33...
		{2147483647, 2147483647, 2147483647, 2147483647},
		{int64_t{1} << 40, uint64_t{1} << 40, 3, int64_t{1} << 62},  // past every limit: capped
		{0, 5, 7, 1},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ScaledSide(c.side, c.numerator, c.denominator), c.expected)
			<< c.side << " x " << c.numerator << " / " << c.denominator;
}

}  // namespace
