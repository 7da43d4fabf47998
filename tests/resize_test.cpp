// The dispatch between enlargement and reduction, observed through what the chosen one writes.
#include "bitmap_grid.h"

#include <tolvex_resizer.h>

namespace {

using grid::BitmapSpec;
using grid::Bytes;
using grid::kNaN;

enum class Chosen { kEnlargement, kReduction };

// Each pair is picked so that IncreaseBitmap and DecreaseBitmap give different blocks (or only
// one of them writes), so ResizeBitmap's result names the function it called.
struct DispatchCase {
	const char* name;
	BitmapSpec source;
	BitmapSpec destination;
	Chosen chosen;
};

void PrintTo(const DispatchCase& c, std::ostream* out)
{
	*out << c.name;
}

class Dispatch : public testing::TestWithParam<DispatchCase> {
  protected:
	grid::TestPalette fPalette;
};

TEST_P(Dispatch, CallsTheFunctionTheSpansChoose)
{
	const DispatchCase& c = GetParam();
	grid::BitmapPointer source = grid::Patterned(c.source.bounds, c.source.space, c.source.length);
	const auto run = [&](void (*scale)(BBitmap*, BBitmap*)) {
		grid::BitmapPointer destination =
			grid::Guarded(c.destination.bounds, c.destination.length, c.destination.space);
		scale(source.get(), destination.get());
		return grid::BlockOf(*destination);
	};
	const Bytes enlarged = run(IncreaseBitmap);
	const Bytes reduced = run(DecreaseBitmap);
	ASSERT_NE(enlarged, reduced) << "both functions write the same here; the case tells nothing";
	EXPECT_EQ(run(ResizeBitmap), c.chosen == Chosen::kEnlargement ? enlarged : reduced)
		<< (c.chosen == Chosen::kEnlargement ? "enlargement expected" : "reduction expected");
}

constexpr BRect kFour(0, 0, 3, 3);
// 2^-60: 3 - (-2^-60) is greater than 3, but the double difference rounds to 3.
constexpr float kTiny = 0x1p-60f;

INSTANTIATE_TEST_SUITE_P(Spans, Dispatch,
	testing::Values(
		// Equal bounds: the enlargement would copy the palette block, the reduction refuses a
		// palette-sized destination.
		DispatchCase{"EqualBoundsReduce", {kFour, B_CMAP8}, {kFour, B_CMAP8}, Chosen::kReduction},
		DispatchCase{"WiderButShorterEnlarges", {kFour, B_RGBA32}, {BRect(0, 0, 7, 1), B_RGBA32},
			Chosen::kEnlargement},
		DispatchCase{"TallerButNarrowerEnlarges", {kFour, B_RGBA32}, {BRect(0, 0, 1, 7), B_RGBA32},
			Chosen::kEnlargement},
		DispatchCase{"SameWidthTallerEnlarges", {kFour, B_RGBA32}, {BRect(0, 0, 3, 4), B_RGBA32},
			Chosen::kEnlargement},
		DispatchCase{"HalfPixelWiderEnlarges", {BRect(0, 0, 4, 4), B_RGBA32},
			{BRect(0, 0, 4.5f, 4), B_RGBA32}, Chosen::kEnlargement},
		DispatchCase{"SlightlyNarrowerReduces", {BRect(0, 0, 4, 4), B_RGBA32},
			{BRect(0, 0, 3.9f, 4), B_RGBA32}, Chosen::kReduction},
		// Only the spans count, not where the bounds lie.
		DispatchCase{"EqualSpansElsewhereReduce", {BRect(10, 10, 20, 20), B_RGBA32},
			{BRect(0, 0, 10, 10), B_RGBA32}, Chosen::kReduction},
		// A NaN makes a test false. The NaNs sit in left bounds, which the palette enlargement
		// does not read, so that it writes where the reduction refuses.
		DispatchCase{"NaNDestinationWidthReduces", {kFour, B_CMAP8},
			{BRect(kNaN, 0, 3, 3), B_RGBA32, 64}, Chosen::kReduction},
		DispatchCase{"NaNDestinationWidthTallerEnlarges", {kFour, B_CMAP8},
			{BRect(kNaN, 0, 3, 4), B_RGBA32, 80}, Chosen::kEnlargement},
		DispatchCase{"NaNSourceWidthReduces", {BRect(kNaN, 0, 3, 3), B_CMAP8, 16},
			{BRect(0, 0, 5, 3), B_RGBA32}, Chosen::kReduction},
		// The destination's span is compared exactly: 1.00000001 is greater than 1, although
		// it is 1 as a float.
		DispatchCase{"SpanComparedBeforeRounding", {BRect(1, 0, 2, 1), B_RGBA32},
			{BRect(-0.00000001f, 0, 1, 1), B_RGBA32}, Chosen::kEnlargement},
		DispatchCase{"SpanBeyondDoubleRoundingEnlarges", {BRect(1, 0, 4, 0), B_RGBA32},
			{BRect(-kTiny, 0, 3, 0), B_RGBA32}, Chosen::kEnlargement},
		DispatchCase{"SpanJustBelowReduces", {BRect(1, 0, 4, 0), B_RGBA32},
			{BRect(kTiny, 0, 3, 0), B_RGBA32}, Chosen::kReduction}),
	grid::ByName());

TEST(Dispatch, OneBitmapAsBothStaysUnchanged)
{
	grid::TestPalette palette;
	// The fractional width is the case where a pass over the bitmap would not be a copy.
	for (const BRect bounds : {BRect(0, 0, 4, 2), BRect(0, 0, 6.5f, 2)})
		for (const color_space space : {B_RGBA32, B_RGB32, B_CMAP8}) {
			grid::BitmapPointer bitmap = grid::Patterned(bounds, space);
			const Bytes before = grid::BlockOf(*bitmap);
			ResizeBitmap(bitmap.get(), bitmap.get());
			EXPECT_EQ(grid::BlockOf(*bitmap), before)
				<< "colour space " << space << ", right " << bounds.right;
		}
}

}  // namespace
