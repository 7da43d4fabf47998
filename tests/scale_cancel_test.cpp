// Cancellation between bands of destination rows: a call cancelled at any band boundary writes
// the rows before it exactly as the reference does and nothing after it, on the reference, the
// vector engine and several threads, through ScaleImage, ResizeBitmap and the band interface.
#include "engine_settings.h"
#include "patterned_source.h"

#include <band_scaler.h>
#include <scale_image.h>
#include <scale_job.h>

#include <Bitmap.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using tolvex::ScaleResult;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xA5;

// Sets the flag once the bands handed out reach a given row.
struct CancelAt {
	uint32_t row;
	std::atomic<bool> flag{false};

	static void Watch(uint32_t handedOut, void* context)
	{
		auto* self = static_cast<CancelAt*>(context);
		if (handedOut >= self->row)
			self->flag.store(true);
	}
};

struct Shape {
	const char* name;
	uint32_t width, height;
	float right, bottom;  // destination bounds from (0, 0)
	bool palette;
};

void PrintTo(const Shape& s, std::ostream* out)
{
	*out << s.name;
}

struct Image {
	Bytes pixels;
	rgb_color colors[256];
	tolvex::SourcePlane plane;

	explicit Image(const Shape& s)
	{
		plane = patterned_source::Make(s.width, s.height, s.palette, 5, pixels, colors);
		if (s.palette)
			plane.transparent = 3;
	}
};

class CancelAtEveryBand : public testing::TestWithParam<Shape> {
  protected:
	void SetUp() override
	{
		const Shape& s = GetParam();
		plan = tolvex::PlanToBounds(s.width, s.height, s.right, s.bottom);
		ASSERT_GT(plan.size.rows, 0u);
		rowBytes = size_t{plan.size.columns} * 4;
		SetReferenceEngine(true);
		want = Run(image, nullptr).bytes;
		SetReferenceEngine(false);
	}

	void TearDown() override { tolvex::SetBandRowsForTesting(0); }

	struct Outcome {
		ScaleResult result;
		Bytes bytes;
	};

	Outcome Run(const Image& source, const std::atomic<bool>* cancel) const
	{
		Outcome o{ScaleResult::kRefused, Bytes(rowBytes * plan.size.rows, kUntouched)};
		const tolvex::DestinationPlane destination{
			o.bytes.data(), plan.size.columns, plan.size.rows, rowBytes};
		o.result =
			tolvex::ScaleImage(source.plane, destination, plan, {tolvex::Edges::kBlank, cancel});
		return o;
	}

	// Rows [0, end) equal the reference's, every byte after them is untouched, and end is a
	// band boundary at or past the cancel.
	uint32_t ExpectPrefix(
		const Bytes& got, uint32_t cancelRow, uint32_t bandRows, const std::string& where) const
	{
		// The end of the written rows: a written row may hold the untouched value, but not
		// in every byte.
		const Bytes untouchedRow(rowBytes, kUntouched);
		uint32_t end = plan.size.rows;
		while (end > 0
			   && std::equal(untouchedRow.begin(), untouchedRow.end(),
				   got.begin() + size_t{end - 1} * rowBytes))
			end--;
		EXPECT_TRUE(end % bandRows == 0 || end == plan.size.rows)
			<< where << ": ended inside a band, at " << end;
		EXPECT_TRUE(end >= cancelRow || end == plan.size.rows) << where << ": stopped at " << end;
		EXPECT_TRUE(std::equal(got.begin(), got.begin() + size_t{end} * rowBytes, want.begin()))
			<< where << ": rows before " << end << " differ from the reference";
		for (size_t i = size_t{end} * rowBytes; i < got.size(); i++)
			if (got[i] != kUntouched) {
				ADD_FAILURE() << where << ": byte " << i << " written after row " << end;
				break;
			}
		return end;
	}

	Image image{GetParam()};
	tolvex::ScalePlan plan;
	size_t rowBytes = 0;
	Bytes want;
};

TEST_P(CancelAtEveryBand, WritesTheReferencesRowsBeforeAndNothingAfter)
{
	const EngineSettings settings;
	for (const bool reference : {true, false})
		for (const int threads : {1, 2, 7}) {
			if (reference && threads > 1)
				continue;  // the reference runs on the calling thread
			SetReferenceEngine(reference);
			SetScalingThreads(threads);
			for (const uint32_t bandRows : {1u, 3u, 8u}) {
				for (uint32_t row = 0; row <= plan.size.rows; row += bandRows) {
					CancelAt cancel{row};
					tolvex::SetBandRowsForTesting(bandRows, CancelAt::Watch, &cancel);
					const Outcome o = Run(image, &cancel.flag);
					const std::string where = std::string(reference ? "reference" : "vector") + ", "
											  + std::to_string(threads) + " thread(s), bands of "
											  + std::to_string(bandRows) + ", cancel at row "
											  + std::to_string(row);
					uint32_t end = row;
					if (threads == 1) {
						// One thread stops exactly at the boundary.
						const Bytes prefix(
							o.bytes.begin(), o.bytes.begin() + size_t{row} * rowBytes);
						EXPECT_EQ(
							prefix, Bytes(want.begin(), want.begin() + size_t{row} * rowBytes))
							<< where;
						EXPECT_EQ(Bytes(o.bytes.begin() + size_t{row} * rowBytes, o.bytes.end()),
							Bytes(o.bytes.size() - size_t{row} * rowBytes, kUntouched))
							<< where;
					} else {
						// Other threads finish the bands they hold, and may take the last.
						end = ExpectPrefix(o.bytes, row, bandRows, where);
					}
					EXPECT_EQ(o.result,
						end >= plan.size.rows ? ScaleResult::kDone : ScaleResult::kCancelled)
						<< where;
				}
			}
		}
}

const Shape kShapes[] = {
	{"FilteredReduction", 90, 70, 40.5f, 31.25f, false},
	{"WholeBoxes", 64, 48, 31, 23, false},
	{"DeepFootprints", 20, 900, 6, 8, false},
	{"Enlargement", 23, 11, 61, 29.5f, false},
	{"PaletteEnlargement", 13, 7, 40, 21, true},
	{"PaletteReduction", 50, 40, 20, 15, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, CancelAtEveryBand, testing::ValuesIn(kShapes),
	[](const testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

// A flag already set stops the call before its first band: nothing is written.
TEST(ScaleCancelTest, FlagSetBeforehandWritesNothing)
{
	const EngineSettings settings;
	const std::atomic<bool> cancel{true};
	BBitmap source(BRect(0, 0, 99, 79), B_RGBA32);
	BBitmap destination(BRect(0, 0, 149.5f, 119.5f), B_RGBA32);
	std::fill_n(static_cast<uint8_t*>(source.Bits()), source.BitsLength(), uint8_t{200});
	std::fill_n(static_cast<uint8_t*>(destination.Bits()), destination.BitsLength(), kUntouched);
	EXPECT_EQ(tolvex::ResizeBitmap(&source, &destination, {tolvex::Edges::kBlank, &cancel}),
		ScaleResult::kCancelled);
	const auto* bytes = static_cast<const uint8_t*>(destination.Bits());
	EXPECT_EQ(Bytes(bytes, bytes + destination.BitsLength()),
		Bytes(static_cast<size_t>(destination.BitsLength()), kUntouched));
}

// The band interface: a band cancelled part way reports the rows it wrote, and no band follows.
TEST(ScaleCancelTest, CancelledBandSaysWhatItWroteAndStops)
{
	const EngineSettings settings;
	SetScalingThreads(1);
	const tolvex::ScalePlan plan = tolvex::PlanWholeSizes(40, 60, 20, 30);
	CancelAt cancel{14};
	tolvex::SetBandRowsForTesting(2, CancelAt::Watch, &cancel);
	tolvex::BandScaler scaler({40, 60}, plan, 10, {tolvex::Edges::kBlank, &cancel.flag});
	const Bytes rows(40 * 4 * 60, 9);
	Bytes out(20 * 4 * 30, kUntouched);
	uint32_t made = 0;
	scaler.GiveRows(rows.data(), 160, scaler.SourceRowsNeeded());
	ASSERT_EQ(scaler.TakeRows(out.data(), 80, made), ScaleResult::kDone);
	EXPECT_EQ(made, 10u);
	scaler.GiveRows(rows.data(), 160, scaler.SourceRowsNeeded() - scaler.RowsGiven());
	EXPECT_EQ(scaler.TakeRows(out.data() + 800, 80, made), ScaleResult::kCancelled);
	EXPECT_EQ(made, 4u);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 14 * 80), Bytes(14 * 80, 9));
	EXPECT_EQ(Bytes(out.begin() + 14 * 80, out.end()), Bytes(16 * 80, kUntouched));
	EXPECT_EQ(scaler.SourceRowsNeeded(), 0u);
	EXPECT_EQ(scaler.NextSourceRow(), nullptr);
	EXPECT_EQ(scaler.TakeRows(out.data(), 80, made), ScaleResult::kRefused);
	tolvex::SetBandRowsForTesting(0);
}

}  // namespace
