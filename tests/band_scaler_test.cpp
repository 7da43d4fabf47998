// The band interface against the whole-image call: the seeded cases and shapes chosen for the
// window (deep footprints, fractional extents, palettes, enlargements) at many band heights
// and thread counts with both edge settings, the stored checksums through bands, a bounded window,
// and the calls a caller can get wrong.
#include "engine_settings.h"
#include "random_cases.h"
#include "same_bits_checksums.h"

#include <Screen.h>
#include <band_scaler.h>
#include <bitmap_planes.h>
#include <scale_image.h>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using random_cases::CaseBitmaps;
using random_cases::Operation;
using random_cases::ScalingCase;
using tolvex::BandScaler;
using tolvex::BitmapScale;
using tolvex::ScaleResult;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSeed = 0xba11d5ca1e5eedull;
constexpr uint32_t kHeights[] = {1, 2, 3, 7, 5, 13, 64};
constexpr int kThreadCounts[] = {1, 2, 7};
constexpr uint8_t kUntouched = random_cases::kUntouchedByte;

uint32_t CaseCount()
{
	const char* text = std::getenv("TOLVEX_DIFFERENTIAL_CASES");
	if (text == nullptr || *text == '\0')
		return 4000;
	return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

uint32_t BytesPerPixel(const tolvex::SourcePlane& source)
{
	return source.layout == tolvex::SourceLayout::kPalette8 ? 1 : 4;
}

// Where row r of a plane starts, by its own rule: the band caller hands each row as the
// whole-image call reads it.
const uint8_t* PlaneRow(const tolvex::SourcePlane& source, float sw, uint32_t r)
{
	if (source.rowRule == tolvex::RowRule::kStride)
		return source.first + size_t{r} * source.stride;
	const auto pixels = static_cast<size_t>(static_cast<double>(r) * static_cast<double>(sw));
	return source.first + pixels * BytesPerPixel(source);
}

tolvex::SourceFormat FormatOf(const tolvex::SourcePlane& source)
{
	return {source.columns, source.rows, source.layout, source.palette, source.transparent};
}

// How a caller hands source rows in: one at a time into the scaler's window, in runs through
// GiveRows, or lent in runs (LendRows) from buffers of the caller's own.
enum class Supply { kRowByRow, kRuns, kLent };

constexpr Supply kSupplies[] = {Supply::kRowByRow, Supply::kRuns, Supply::kLent};

// Rows lent to a scaler: copies of the source's rows in blocks of the caller's, each block
// overwritten once the scaler says that it reads none of its rows any more, so that a scaler
// that still read one would make other bytes. Blocks stay allocated until the end.
class LentRows {
  public:
	explicit LentRows(size_t rowBytes) : rowBytes_(rowBytes) {}

	// Lends rows RowsGiven() to end - 1 (in blocks of up to seven); false when the scaler
	// takes none.
	bool Lend(BandScaler& scaler, const BitmapScale& scale, uint32_t end)
	{
		const uint32_t first = scaler.RowsGiven();
		const uint32_t count = std::min(end - first, 7u);
		Block block{first, count, Bytes(count * rowBytes_)};
		for (uint32_t i = 0; i < count; i++)
			std::memcpy(block.bytes.data() + i * rowBytes_,
				PlaneRow(scale.source, scale.plan.extents.sw, first + i), rowBytes_);
		const uint32_t lent = scaler.LendRows(block.bytes.data(), rowBytes_, count);
		block.count = lent;
		blocks_.push_back(std::move(block));
		return lent > 0;
	}

	// Overwrites the blocks whose rows all lie before the scaler's FirstRowKept().
	void Reclaim(const BandScaler& scaler)
	{
		for (Block& block : blocks_)
			if (block.first + block.count <= scaler.FirstRowKept())
				std::fill(block.bytes.begin(), block.bytes.end(), uint8_t{0xA5});
	}

  private:
	struct Block {
		uint32_t first, count;
		Bytes bytes;
	};
	size_t rowBytes_;
	std::vector<Block> blocks_;
};

// Runs the plan through a band scaler, handing rows in only as the scaler asks, and writes the
// bands one after the other at the destination plane's place. Returns the last result.
ScaleResult ThroughBands(
	const BitmapScale& scale, uint32_t bandRows, Supply supply, const tolvex::ScaleControl& control)
{
	tolvex::SourceFormat format = FormatOf(scale.source);
	format.lent = supply == Supply::kLent;
	BandScaler scaler(format, scale.plan, bandRows, control);
	if (scaler.Status() != ScaleResult::kDone)
		return scaler.Status();
	const float sw = scale.plan.extents.sw;
	const size_t rowBytes = size_t{scale.source.columns} * BytesPerPixel(scale.source);
	LentRows lent(rowBytes);
	while (scaler.RowsTaken() < scaler.Rows()) {
		while (scaler.RowsGiven() < scaler.SourceRowsNeeded()) {
			const uint32_t r = scaler.RowsGiven();
			if (supply == Supply::kLent) {
				if (!lent.Lend(scaler, scale, scaler.SourceRowsNeeded()))
					return ScaleResult::kRefused;
				continue;
			}
			if (supply == Supply::kRuns) {
				// Consecutive bitmap rows may overlap, so each run is one row long there.
				const uint32_t count = scale.source.rowRule == tolvex::RowRule::kStride
										   ? scaler.SourceRowsNeeded() - r
										   : 1;
				if (scaler.GiveRows(PlaneRow(scale.source, sw, r), scale.source.stride, count) == 0)
					return ScaleResult::kRefused;
				continue;
			}
			uint8_t* row = scaler.NextSourceRow();
			if (row == nullptr)
				return ScaleResult::kRefused;
			std::memcpy(row, PlaneRow(scale.source, sw, r), rowBytes);
			scaler.SourceRowWritten();
		}
		uint8_t* band =
			scale.destination.first + size_t{scaler.RowsTaken()} * scale.destination.stride;
		uint32_t made = 0;
		const ScaleResult result = scaler.TakeRows(band, scale.destination.stride, made);
		if (result != ScaleResult::kDone)
			return result;
		lent.Reclaim(scaler);
	}
	return ScaleResult::kDone;
}

// The case's pass as the public call plans it, when it runs one.
bool PlanCase(const ScalingCase& c, CaseBitmaps& bitmaps, const color_map* map, BitmapScale& scale)
{
	const bool palette = c.sourceSpace == B_CMAP8;
	if (!palette && c.sourceSpace != B_RGB32 && c.sourceSpace != B_RGBA32)
		return false;
	const color_map* used = palette ? map : nullptr;
	if (c.operation == Operation::Decrease)
		return tolvex::PlanBitmapDecrease(
			bitmaps.source.get(), bitmaps.destination.get(), used, scale);
	if (c.source == c.destination && c.sourceSpace == c.destinationSpace)
		return false;
	return tolvex::PlanBitmapIncrease(bitmaps.source.get(), bitmaps.destination.get(), used, scale);
}

std::string Where(const ScalingCase& c, uint32_t bandRows, int threads)
{
	return random_cases::Describe(c) + (c.index % 2 == 1 ? ", extended edges" : "")
		   + "\n  bands of " + std::to_string(bandRows) + " rows, " + std::to_string(threads)
		   + " thread(s); replay: TOLVEX_DIFFERENTIAL_CASE=" + std::to_string(c.index);
}

TEST(BandScalerTest, SeededCasesGiveTheWholeImagesBytes)
{
	const EngineSettings settings;
	const uint32_t count = CaseCount();
	int failures = 0;
	for (uint32_t i = 0; i < count && failures < 10; i++) {
		const ScalingCase c = random_cases::MakeCase(kSeed, i);
		// Both edge settings, in turn.
		const tolvex::Edges edges = i % 2 == 0 ? tolvex::Edges::kBlank : tolvex::Edges::kExtend;
		random_cases::UseCasePalette(c);
		const BScreen screen(B_MAIN_SCREEN_ID);
		SetScalingThreads(1);
		CaseBitmaps whole = random_cases::MakeBitmaps(c);
		random_cases::RunCase(c, whole, edges);
		const Bytes want = random_cases::DestinationBytes(whole);

		CaseBitmaps banded = random_cases::MakeBitmaps(c);
		BitmapScale scale;
		if (!PlanCase(c, banded, screen.ColorMap(), scale))
			continue;
		// One height a case, in turn; every 32nd case every height, and every 128th two of them
		// on 2 and 7 threads (a team of threads for each small band costs much on a busy
		// machine; the shapes below run every height on them).
		std::vector<uint32_t> heights{kHeights[i % std::size(kHeights)]};
		std::vector<int> threads{1};
		if (i % 32 == 0)
			heights.assign(std::begin(kHeights), std::end(kHeights));
		if (i % 128 == 0) {
			heights = {2, 7};
			threads = {2, 7};
		}
		for (const int t : threads)
			for (const uint32_t h : heights) {
				SetScalingThreads(t);
				std::memset(banded.destination->Bits(), kUntouched,
					static_cast<size_t>(banded.destination->BitsLength()));
				const ScaleResult result = ThroughBands(scale, h, kSupplies[i % 3], {edges});
				const Bytes got = random_cases::DestinationBytes(banded);
				if (result != ScaleResult::kDone || got != want) {
					ADD_FAILURE() << Where(c, h, t);
					failures++;
				}
			}
	}
}

// Every vector target and the reference, one band height each: the band path reaches the
// kernels of each.
TEST(BandScalerTest, EveryTargetGivesTheWholeImagesBytes)
{
	const EngineSettings settings;
	const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
	SetScalingThreads(1);
	for (size_t t = 0; t <= targets.size(); t++) {
		const bool reference = t == targets.size();
		SetReferenceEngine(reference);
		if (!reference)
			hwy::SetSupportedTargetsForTest(targets[t]);
		for (uint32_t i = 0; i < 200; i++) {
			const ScalingCase c = random_cases::MakeCase(kSeed, i);
			random_cases::UseCasePalette(c);
			const BScreen screen(B_MAIN_SCREEN_ID);
			const tolvex::Edges edges = i % 2 == 0 ? tolvex::Edges::kBlank : tolvex::Edges::kExtend;
			CaseBitmaps whole = random_cases::MakeBitmaps(c);
			random_cases::RunCase(c, whole, edges);
			CaseBitmaps banded = random_cases::MakeBitmaps(c);
			BitmapScale scale;
			if (!PlanCase(c, banded, screen.ColorMap(), scale))
				continue;
			const uint32_t h = kHeights[i % std::size(kHeights)];
			const Supply supply = i % 2 == 0 ? Supply::kRowByRow : Supply::kLent;
			ASSERT_EQ(ThroughBands(scale, h, supply, {edges}), ScaleResult::kDone)
				<< Where(c, h, 1);
			ASSERT_EQ(random_cases::DestinationBytes(banded), random_cases::DestinationBytes(whole))
				<< (reference ? "reference" : hwy::TargetName(targets[t])) << "\n"
				<< Where(c, h, 1);
		}
	}
}

// The seeded cases of the stored checksum, each pass made in bands of a height that changes
// from case to case, fold to the checksum that every engine folds.
void RunCaseInBands(const ScalingCase& c, CaseBitmaps& bitmaps, tolvex::Edges edges)
{
	const BScreen screen(B_MAIN_SCREEN_ID);
	BitmapScale scale;
	if (!PlanCase(c, bitmaps, screen.ColorMap(), scale)) {
		random_cases::RunCase(c, bitmaps, edges);
		return;
	}
	ThroughBands(scale, kHeights[c.index % std::size(kHeights)], kSupplies[c.index % 3], {edges});
}

TEST(BandScalerTest, StoredChecksumThroughBands)
{
	const EngineSettings settings;
	SetScalingThreads(2);
	const auto expect = [](const auto& stored, tolvex::Edges edges) {
		for (const same_bits::StoredChecksum& kept : stored) {
			if (kept.cases > CaseCount())
				continue;
			EXPECT_EQ(random_cases::FoldCases(same_bits::kSeed, kept.cases, edges, RunCaseInBands),
				kept.checksum)
				<< kept.cases << " cases"
				<< (edges == tolvex::Edges::kExtend ? ", extended edges" : "");
		}
	};
	expect(same_bits::kStored, tolvex::Edges::kBlank);
	expect(same_bits::kStoredExtended, tolvex::Edges::kExtend);
}

// A plain image made for the shapes below: 32-bit or palette indices, rows at a stride with a
// gap, so that rows are found by their stride alone.
struct Shape {
	const char* name;
	uint32_t width, height;  // source
	float right, bottom;     // destination bounds from (0, 0)
	bool palette;
};

void PrintTo(const Shape& s, std::ostream* out)
{
	*out << s.name;
}

class BandShapes : public testing::TestWithParam<Shape> {};

TEST_P(BandShapes, EveryHeightAndThreadCountGivesTheWholeImagesBytes)
{
	const EngineSettings settings;
	const Shape& s = GetParam();
	const uint32_t perPixel = s.palette ? 1 : 4;
	const size_t stride = size_t{s.width} * perPixel + 3;
	Bytes source(stride * s.height);
	for (size_t i = 0; i < source.size(); i++)
		source[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
	rgb_color colors[256];
	for (int i = 0; i < 256; i++)
		colors[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
			static_cast<uint8_t>(i * 7), 255};

	BitmapScale scale;
	scale.source.first = source.data();
	scale.source.columns = s.width;
	scale.source.rows = s.height;
	scale.source.stride = stride;
	if (s.palette) {
		scale.source.layout = tolvex::SourceLayout::kPalette8;
		scale.source.palette = colors;
		scale.source.transparent = 9;
	}
	scale.plan = tolvex::PlanToBounds(s.width, s.height, s.right, s.bottom);
	ASSERT_GT(scale.plan.size.columns, 0u);
	const size_t outStride = size_t{scale.plan.size.columns} * 4 + 8;
	scale.destination = {nullptr, scale.plan.size.columns, scale.plan.size.rows, outStride};
	Bytes want(outStride * scale.plan.size.rows);
	for (const tolvex::Edges edges : {tolvex::Edges::kBlank, tolvex::Edges::kExtend}) {
		SetScalingThreads(1);
		std::fill(want.begin(), want.end(), kUntouched);
		scale.destination.first = want.data();
		ASSERT_EQ(tolvex::ScaleImage(scale.source, scale.destination, scale.plan, {edges}),
			ScaleResult::kDone);
		for (const int threads : kThreadCounts)
			for (const uint32_t h : {1u, 2u, 3u, 7u, 11u, 29u, 1000u}) {
				// Each way of handing rows in, in turn.
				const Supply supply = kSupplies[(h + static_cast<uint32_t>(threads)) % 3];
				SetScalingThreads(threads);
				Bytes got(want.size(), kUntouched);
				scale.destination.first = got.data();
				EXPECT_EQ(ThroughBands(scale, h, supply, {edges}), ScaleResult::kDone);
				EXPECT_EQ(got, want) << "bands of " << h << " rows, " << threads
									 << " thread(s), supply " << static_cast<int>(supply)
									 << (edges == tolvex::Edges::kExtend ? ", extended edges" : "");
			}
	}
}

const Shape kShapes[] = {
	{"DeepFootprints", 40, 3000, 6, 4, false},         // 600 rows in each footprint
	{"DeepPaletteFootprints", 33, 2000, 10, 2, true},  // palette, 667 rows
	{"WholeBoxes", 64, 48, 15, 11, false},             // 4 x 4 boxes
	{"HalvedRows", 96, 40, 47, 19, false},             // 2 x 2 boxes
	{"FractionalReduction", 97, 61, 40.5f, 23.25f, false},
	{"ViewersZoomOut", 300, 200, 269.1f, 179.1f, false},
	{"ViewersZoomIn", 120, 90, 131.9f, 97.9f, false},
	{"Enlargement", 9, 7, 80, 33, false},
	{"PaletteEnlargement", 13, 5, 60, 29, true},
	{"TallOnly", 50, 20, 49, 97, false},  // enlarges down, keeps across
	{"OneRowSource", 31, 1, 64, 9, false},
	{"OneRowDestination", 31, 45, 12, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Shapes, BandShapes, testing::ValuesIn(kShapes),
	[](const testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

// A tall reduction holds the rows of one band's footprints, not the image.
TEST(BandScalerTest, WindowHoldsOneBandsFootprintsOnly)
{
	const tolvex::SourceFormat format{1000, 10000};
	const tolvex::ScalePlan plan = tolvex::PlanWholeSizes(1000, 10000, 100, 100);
	const BandScaler one(format, plan, 1);
	ASSERT_EQ(one.Status(), ScaleResult::kDone);
	// 100 source rows per destination row, and the row that two footprints share.
	EXPECT_LE(one.WindowBytes(), size_t{101} * 1000 * 4);
	const BandScaler eight(format, plan, 8);
	EXPECT_LE(eight.WindowBytes(), size_t{801} * 1000 * 4);
	EXPECT_EQ(BandScaler::WindowBytesFor(format, plan, 8), eight.WindowBytes());
}

TEST(BandScalerTest, RefusesWhatScaleImageRefusesAndCallsOutOfTurn)
{
	const tolvex::ScalePlan plan = tolvex::PlanWholeSizes(20, 30, 10, 10);
	// Rows too short for the plan, no palette for indices, no band height, no plan.
	EXPECT_EQ(BandScaler({19, 30}, plan, 4).Status(), ScaleResult::kRefused);
	EXPECT_EQ(BandScaler({20, 29}, plan, 4).Status(), ScaleResult::kRefused);
	EXPECT_EQ(BandScaler({20, 30, tolvex::SourceLayout::kPalette8}, plan, 4).Status(),
		ScaleResult::kRefused);
	EXPECT_EQ(BandScaler({20, 30}, plan, 0).Status(), ScaleResult::kRefused);
	EXPECT_EQ(BandScaler({20, 30}, tolvex::ScalePlan{}, 4).Status(), ScaleResult::kRefused);
	EXPECT_EQ(BandScaler::WindowBytesFor({19, 30}, plan, 4), 0u);

	BandScaler scaler({20, 30}, plan, 4);
	ASSERT_EQ(scaler.Status(), ScaleResult::kDone);
	Bytes out(10 * 10 * 4, kUntouched);
	uint32_t made = 99;
	// A band before its rows are there, and a stride shorter than a row.
	EXPECT_EQ(scaler.TakeRows(out.data(), 40, made), ScaleResult::kRefused);
	EXPECT_EQ(made, 0u);
	const Bytes rows(20 * 4 * 30, 7);
	// The first band's footprints end in row 12, which they read with weight 0.
	EXPECT_EQ(scaler.SourceRowsNeeded(), 13u);
	EXPECT_EQ(scaler.GiveRows(rows.data(), 80, scaler.SourceRowsNeeded()), 13u);
	EXPECT_EQ(scaler.TakeRows(out.data(), 39, made), ScaleResult::kRefused);
	EXPECT_EQ(out, Bytes(out.size(), kUntouched));
	// The window takes no more than it holds.
	EXPECT_EQ(scaler.GiveRows(rows.data(), 80, 30), 0u);
	EXPECT_EQ(scaler.NextSourceRow(), nullptr);
	ASSERT_EQ(scaler.TakeRows(out.data(), 40, made), ScaleResult::kDone);
	EXPECT_EQ(made, 4u);
	// Row 12 is shared with the next band, which the window then fills: rows 13 to 24.
	EXPECT_EQ(scaler.GiveRows(rows.data(), 80, 30), 12u);
	ASSERT_EQ(scaler.TakeRows(out.data() + 160, 40, made), ScaleResult::kDone);
	EXPECT_EQ(scaler.GiveRows(rows.data(), 80, 30), 5u);
	ASSERT_EQ(scaler.TakeRows(out.data() + 320, 40, made), ScaleResult::kDone);
	EXPECT_EQ(made, 2u);
	EXPECT_EQ(out, Bytes(out.size(), 7));
	// Every row made: nothing more is asked or made.
	EXPECT_EQ(scaler.SourceRowsNeeded(), 0u);
	EXPECT_EQ(scaler.TakeRows(out.data(), 40, made), ScaleResult::kRefused);
	// A scaler that copies rows takes none lent.
	EXPECT_EQ(BandScaler({20, 30}, plan, 4).LendRows(rows.data(), 80, 5), 0u);
}

// A lent source is read where it lies: the scaler has no room of its own for rows, takes no
// more lent rows than one band reads, and says when the rows of a band are read no more.
TEST(BandScalerTest, LentRowsAreKeptUntilNoBandReadsThem)
{
	const tolvex::ScalePlan plan = tolvex::PlanWholeSizes(20, 30, 10, 10);
	tolvex::SourceFormat format{20, 30};
	format.lent = true;
	BandScaler scaler(format, plan, 4);
	ASSERT_EQ(scaler.Status(), ScaleResult::kDone);
	EXPECT_EQ(scaler.NextSourceRow(), nullptr);
	Bytes rows(20 * 4 * 30, 7);
	EXPECT_EQ(scaler.GiveRows(rows.data(), 80, 5), 0u);
	EXPECT_EQ(scaler.LendRows(rows.data(), 80, 30), 13u);
	EXPECT_EQ(scaler.FirstRowKept(), 0u);
	Bytes out(10 * 10 * 4, kUntouched);
	uint32_t made = 0;
	ASSERT_EQ(scaler.TakeRows(out.data(), 40, made), ScaleResult::kDone);
	// Row 12 is shared with the next band; rows 0 to 11 may be reused.
	EXPECT_EQ(scaler.FirstRowKept(), 12u);
	std::fill(rows.begin(), rows.begin() + 12 * 80, uint8_t{0xA5});
	EXPECT_EQ(scaler.LendRows(rows.data() + 13 * 80, 80, 17), 12u);
	ASSERT_EQ(scaler.TakeRows(out.data() + 160, 40, made), ScaleResult::kDone);
	EXPECT_EQ(scaler.LendRows(rows.data() + 25 * 80, 80, 5), 5u);
	ASSERT_EQ(scaler.TakeRows(out.data() + 320, 40, made), ScaleResult::kDone);
	EXPECT_EQ(out, Bytes(out.size(), 7));
	EXPECT_EQ(scaler.FirstRowKept(), 30u);
}

}  // namespace
