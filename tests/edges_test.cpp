// Samples past the source's last column or row read that column or row (Edges::kExtend):
// worked examples on both engines, 32-bit and palette sources, and opaque images that stay
// opaque at every size, where the blank edge would let transparency in.
#include "bitmap_grid.h"

#include <resize_edges.h>
#include <tolvex_engine.h>

#include <cstdint>
#include <vector>

namespace {

using grid::Bytes;
using grid::First;
using grid::Grey;
using grid::Of;
using tolvex::Edges;

constexpr size_t kSpare = 16;

// Both engines: the reference and the vector kernels.
class BothEngines {
  public:
	explicit BothEngines(bool reference) { SetReferenceEngine(reference); }
	~BothEngines() { SetReferenceEngine(false); }

	BothEngines(const BothEngines&) = delete;
	BothEngines& operator=(const BothEngines&) = delete;
};

enum class Call { kIncrease, kDecrease };

struct ExtendCase {
	const char* name;
	Call call;
	color_space sourceSpace;  // B_RGBA32 or B_CMAP8 (through grid::TestPalette)
	BRect sourceBounds;
	Bytes source;  // 32-bit pixels, or palette indices
	BRect destinationBounds;
	int columns;
	Bytes expected;
};

void PrintTo(const ExtendCase& c, std::ostream* out)
{
	*out << c.name;
}

class Extend : public testing::TestWithParam<ExtendCase> {};

TEST_P(Extend, ReadsTheLastColumnAndRowPastTheSource)
{
	const ExtendCase& c = GetParam();
	const grid::TestPalette palette;
	for (const bool reference : {true, false}) {
		SCOPED_TRACE(reference ? "reference engine" : "vector engine");
		const BothEngines engine(reference);
		grid::BitmapPointer source = grid::Make(c.sourceBounds, c.sourceSpace, c.source);
		const size_t length = c.expected.size() + kSpare;
		grid::BitmapPointer destination =
			grid::Guarded(c.destinationBounds, static_cast<int32>(length));
		if (c.call == Call::kIncrease)
			tolvex::IncreaseBitmap(source.get(), destination.get(), Edges::kExtend);
		else
			tolvex::DecreaseBitmap(source.get(), destination.get(), Edges::kExtend);
		EXPECT_TRUE(grid::BlockIs(*destination, grid::ThenGuard(c.expected, length), c.columns));
		EXPECT_EQ(grid::BlockOf(*source), c.source);
	}
}

const Bytes kTwoByTwo =
	Of({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160}});

// The test palette: entry 5 is (200, 100, 50, 7) and 255 (10, 20, 30, 99) as red, green, blue,
// alpha, 255 being transparent; every other entry i is (i, i, i, 255).
constexpr grid::Px kEntry5 = {50, 100, 200, 255};
constexpr grid::Px kEntry255 = {30, 20, 10, 0};
constexpr grid::Px kHalfway = {40, 60, 105, 128};  // entries 5 and 255 half and half

INSTANTIATE_TEST_SUITE_P(Examples, Extend,
	testing::Values(
		// Twofold: the last column and row repeat the ones before them instead of fading; the
		// blank edge gives (25, 30, 35, 40) and so on there.
		ExtendCase{"EnlargedTwofold", Call::kIncrease, B_RGBA32, BRect(0, 0, 1, 1), kTwoByTwo,
			BRect(0, 0, 3, 3), 4,
			Of({{10, 20, 30, 40}, {30, 40, 50, 60}, {50, 60, 70, 80}, {50, 60, 70, 80},
				{50, 60, 70, 80}, {70, 80, 90, 100}, {90, 100, 110, 120}, {90, 100, 110, 120},
				{90, 100, 110, 120}, {110, 120, 130, 140}, {130, 140, 150, 160},
				{130, 140, 150, 160}, {90, 100, 110, 120}, {110, 120, 130, 140},
				{130, 140, 150, 160}, {130, 140, 150, 160}})},
		// Every neighbour of a single pixel is that pixel.
		ExtendCase{"OnePixelEnlarged", Call::kIncrease, B_RGBA32, BRect(0, 0, 0, 0),
			Of({{90, 150, 210, 255}}), BRect(0, 0, 2, 2), 3,
			Of({{90, 150, 210, 255}, {90, 150, 210, 255}, {90, 150, 210, 255}, {90, 150, 210, 255},
				{90, 150, 210, 255}, {90, 150, 210, 255}, {90, 150, 210, 255}, {90, 150, 210, 255},
				{90, 150, 210, 255}})},
		// Source width 2.5: three columns are read, the last at 2 = ceil(2.5) - 1. The last
		// destination pixel samples 2.0833333 and its right neighbour 3 is past the source:
		// 60 instead of the blank edge's 55.
		ExtendCase{"FractionalSourceWidth", Call::kIncrease, B_RGBA32, BRect(0, 0, 1.5f, 0),
			Of({First(10), First(20), First(60)}), BRect(0, 0, 5, 0), 6,
			Of({First(10), First(14), First(18), First(30), First(47), First(60)})},
		// dw = 2.5: the third footprint covers column 3 and, past the source, column 4, both
		// at 0.8; column 4 reads column 3, so the pixel is column 3's (blank: half of it).
		ExtendCase{"ReductionFootprintPastTheSource", Call::kDecrease, B_RGBA32, BRect(0, 0, 3, 0),
			Of({{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255},
				{200, 100, 50, 255}}),
			BRect(0, 0, 1.5f, 0), 3,
			Of({{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}})},
		// Ratio 4/3 both ways into 1.5 x 1.5: the second footprints reach 2.6666667, a third
		// of their area past the source, which reads the last column, row and corner.
		ExtendCase{"ReductionPastBothEdges", Call::kDecrease, B_RGBA32, BRect(0, 0, 1, 1),
			Of({Grey(20), Grey(60), Grey(40), Grey(80)}), BRect(0, 0, 0.5f, 0.5f), 2,
			Of({Grey(35), Grey(65), Grey(50), Grey(80)})},
		// A ratio below 1, possible only when called directly: the second footprint, 0.6666667
		// to 1.3333334, is half past the source.
		ExtendCase{"OnePixelReducedBelowRatioOne", Call::kDecrease, B_RGBA32, BRect(0, 0, 0, 0),
			Of({{90, 150, 210, 255}}), BRect(0, 0, 0.5f, 0), 2,
			Of({{90, 150, 210, 255}, {90, 150, 210, 255}})},
		ExtendCase{"PaletteOnePixelEnlarged", Call::kIncrease, B_CMAP8, BRect(0, 0, 0, 0), {5},
			BRect(0, 0, 2, 2), 3,
			Of({kEntry5, kEntry5, kEntry5, kEntry5, kEntry5, kEntry5, kEntry5, kEntry5, kEntry5})},
		// The nearest index's colour and alpha: the transparent one stays transparent, with its
		// colour, to the edge.
		ExtendCase{"PaletteTransparentToTheEdge", Call::kIncrease, B_CMAP8, BRect(0, 0, 1, 1),
			{255, 5, 5, 255}, BRect(0, 0, 3, 3), 4,
			Of({kEntry255, kHalfway, kEntry5, kEntry5, kHalfway, kHalfway, kHalfway, kHalfway,
				kEntry5, kHalfway, kEntry255, kEntry255, kEntry5, kHalfway, kEntry255, kEntry255})},
		// Index 9 is (9, 9, 9, 255): the first footprint weighs it 1 and the transparent index
		// a third; the second lies on the transparent index and past it.
		ExtendCase{"PaletteReductionPastTheSource", Call::kDecrease, B_CMAP8, BRect(0, 0, 1, 0),
			{9, 255}, BRect(0, 0, 0.5f, 0), 2, Of({{14, 12, 9, 191}, kEntry255})}),
	grid::ByName());

struct OpaqueCase {
	const char* name;
	color_space sourceSpace;
	BRect sourceBounds;
	BRect destinationBounds;
};

void PrintTo(const OpaqueCase& c, std::ostream* out)
{
	*out << c.name;
}

class Opaque : public testing::TestWithParam<OpaqueCase> {};

// Colours at random, alpha 255 (palette indices below the transparent 255): with the last
// column and row read past the source, every alpha byte written is 255, on every path; the
// blank edge makes some of them less.
TEST_P(Opaque, StaysOpaqueWhereTheBlankEdgeFades)
{
	const OpaqueCase& c = GetParam();
	const grid::TestPalette palette;
	grid::BitmapPointer source = grid::Make(c.sourceBounds, c.sourceSpace, {});
	auto* bits = static_cast<uint8*>(source->Bits());
	uint32_t state = 12345;
	for (int32 i = 0; i < source->BitsLength(); i++) {
		state = state * 1103515245u + 12345u;
		const auto byte = static_cast<uint8>(state >> 23);
		bits[i] = c.sourceSpace == B_CMAP8 ? static_cast<uint8>(byte % 255)
				  : i % 4 == 3             ? 255
										   : byte;
	}
	for (const Edges edges : {Edges::kExtend, Edges::kBlank})
		for (const bool reference : {true, false}) {
			const BothEngines engine(reference);
			grid::BitmapPointer destination = grid::Guarded(c.destinationBounds);
			tolvex::ResizeBitmap(
				source.get(), destination.get(), tolvex::ScaleControl{edges, nullptr});
			const Bytes written = grid::BlockOf(*destination);
			size_t fading = 0;
			for (size_t i = 3; i < written.size(); i += 4)
				fading += written[i] != 255 ? 1 : 0;
			if (edges == Edges::kExtend)
				EXPECT_EQ(fading, 0u) << (reference ? "reference" : "vector") << " engine";
			else
				EXPECT_GT(fading, 0u) << (reference ? "reference" : "vector") << " engine";
		}
}

INSTANTIATE_TEST_SUITE_P(Shapes, Opaque,
	testing::Values(
		// 256 x 160 at half size as the viewer bounds it: 128.5 x 80.5, the last footprints
		// half past the source.
		OpaqueCase{"ViewerHalf", B_RGBA32, BRect(0, 0, 255, 159), BRect(0, 0, 127.5f, 79.5f)},
		OpaqueCase{"WholeBoxesAndTheirRemainder", B_RGBA32, BRect(0, 0, 63, 47),
			BRect(0, 0, 20.5f, 15.5f)},
		OpaqueCase{"LargeFootprints", B_RGBA32, BRect(0, 0, 89, 59), BRect(0, 0, 6.5f, 4.5f)},
		OpaqueCase{"ReductionNearOne", B_RGBA32, BRect(0, 0, 99, 79), BRect(0, 0, 98.5f, 78.5f)},
		OpaqueCase{
			"FractionalSource", B_RGBA32, BRect(0, 0, 40.5f, 30.25f), BRect(0, 0, 25.5f, 17.5f)},
		OpaqueCase{"EnlargedTwofold", B_RGBA32, BRect(0, 0, 19, 14), BRect(0, 0, 39, 29)},
		OpaqueCase{"EnlargedByFractions", B_RGBA32, BRect(0, 0, 12, 6), BRect(0, 0, 30.7f, 15.2f)},
		OpaqueCase{"EnlargedNearOne", B_RGBA32, BRect(0, 0, 39, 29), BRect(0, 0, 40, 28)},
		OpaqueCase{"EnlargedFromFractionalSource", B_RGBA32, BRect(0, 0, 9.5f, 6.25f),
			BRect(0, 0, 33, 21)},
		OpaqueCase{"OnePixelEnlarged", B_RGBA32, BRect(0, 0, 0, 0), BRect(0, 0, 4, 4)},
		OpaqueCase{"PaletteEnlarged", B_CMAP8, BRect(0, 0, 16, 8), BRect(0, 0, 40, 20)},
		OpaqueCase{"PaletteReduced", B_CMAP8, BRect(0, 0, 16, 8), BRect(0, 0, 5.5f, 3.5f)}),
	grid::ByName());

}  // namespace
