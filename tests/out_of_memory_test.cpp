// Memory that a pass cannot have: the engine stops the pass on every thread that joined it and
// reports kOutOfMemory, through ScaleImage, the band interface and the C interface, and scales
// as before once memory is back. The kernels' own allocations are made to fail too, by an
// allocator of this test that fails after a count of allocations.
#include "engine_settings.h"
#include "patterned_source.h"

#include <band_scaler.h>
#include <scale_image.h>
#include <scale_job.h>
#include <tolvex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Allocations left before operator new throws; negative: never.
std::atomic<int64_t> gAllocationsLeft{-1};

void* Allocate(std::size_t size)
{
	if (gAllocationsLeft.load(std::memory_order_relaxed) >= 0
		&& gAllocationsLeft.fetch_sub(1, std::memory_order_relaxed) <= 0)
		throw std::bad_alloc();
	if (void* block = std::malloc(size > 0 ? size : 1))
		return block;
	throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size)
{
	return Allocate(size);
}
void* operator new[](std::size_t size)
{
	return Allocate(size);
}
// The nothrow forms too: a sanitizer's runtime would give them its own allocator.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
	try {
		return Allocate(size);
	} catch (const std::bad_alloc&) {
		return nullptr;
	}
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
	try {
		return Allocate(size);
	} catch (const std::bad_alloc&) {
		return nullptr;
	}
}
void operator delete(void* block) noexcept
{
	std::free(block);
}
void operator delete[](void* block) noexcept
{
	std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
	std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
	std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
	std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
	std::free(block);
}

namespace {

using tolvex::ScaleResult;
using Bytes = std::vector<uint8_t>;

struct Shape {
	const char* name;
	uint32_t width, height, columns, rows;
	bool palette;
};

void PrintTo(const Shape& s, std::ostream* out)
{
	*out << s.name;
}

// The reduction filter, whole 2 x 2 boxes, exact sums of a palette source, and enlargement.
const Shape kShapes[] = {
	{"Filter", 301, 203, 97, 61, false},
	{"Boxes", 200, 100, 100, 50, false},
	{"PaletteReduction", 150, 90, 41, 29, true},
	{"Enlargement", 40, 30, 97, 71, false},
};

struct Image {
	Bytes pixels;
	rgb_color colors[256];
	tolvex::SourcePlane plane;
	tolvex::ScalePlan plan;

	explicit Image(const Shape& s)
	{
		plane = patterned_source::Make(s.width, s.height, s.palette, 0, pixels, colors);
		plan = tolvex::PlanWholeSizes(s.width, s.height, s.columns, s.rows);
	}

	ScaleResult Scale(Bytes& out) const
	{
		out.assign(size_t{plan.size.columns} * 4 * plan.size.rows, 0xA5);
		const tolvex::DestinationPlane destination{
			out.data(), plan.size.columns, plan.size.rows, size_t{plan.size.columns} * 4};
		return tolvex::ScaleImage(plane, destination, plan);
	}
};

class OutOfMemory : public testing::TestWithParam<Shape> {
  protected:
	void SetUp() override
	{
		tolvex::SetBandRowsForTesting(3);
		ASSERT_EQ(image.Scale(want), ScaleResult::kDone);
	}
	void TearDown() override
	{
		gAllocationsLeft.store(-1);
		tolvex::SetScratchFailsForTesting(false);
		tolvex::SetBandRowsForTesting(0);
	}

	EngineSettings settings;
	const Image image{GetParam()};
	Bytes want;
};

TEST_P(OutOfMemory, EveryThreadFailingStopsThePass)
{
	for (const bool reference : {false, true})
		for (const int threads : {1, 4}) {
			SetReferenceEngine(reference);
			SetScalingThreads(threads);
			tolvex::SetScratchFailsForTesting(true);
			Bytes got;
			EXPECT_EQ(image.Scale(got), ScaleResult::kOutOfMemory)
				<< threads << " threads, reference " << reference;
			tolvex::SetScratchFailsForTesting(false);
			ASSERT_EQ(image.Scale(got), ScaleResult::kDone);
			EXPECT_EQ(got, want) << "after the failure, " << threads << " threads";
		}
}

// The first thread to start has its memory and the helpers that join later do not (the
// failure that ended the process on a helper): whichever joined, the pass either finishes
// with the right bytes or reports the failure.
TEST_P(OutOfMemory, HelpersFailingStopThePass)
{
	SetScalingThreads(4);
	tolvex::SetScratchFailsForTesting(true, 1);
	for (int run = 0; run < 20; run++) {
		Bytes got;
		const ScaleResult result = image.Scale(got);
		ASSERT_TRUE(result == ScaleResult::kDone || result == ScaleResult::kOutOfMemory)
			<< static_cast<int>(result);
		if (result == ScaleResult::kDone) {
			EXPECT_EQ(got, want) << "run " << run;
		}
	}
}

// The kernels' own allocations failing, one after another, on one thread and several.
TEST_P(OutOfMemory, KernelAllocationsFailing)
{
	for (const int threads : {1, 4}) {
		SetScalingThreads(threads);
		Bytes got;
		ASSERT_EQ(image.Scale(got), ScaleResult::kDone);  // the helpers started first
		bool finished = false;
		for (int64_t allowed = 0; allowed < 512 && !finished; allowed++) {
			got.assign(want.size(), 0);
			const tolvex::DestinationPlane destination{got.data(), image.plan.size.columns,
				image.plan.size.rows, size_t{image.plan.size.columns} * 4};
			gAllocationsLeft.store(allowed);
			const ScaleResult result = tolvex::ScaleImage(image.plane, destination, image.plan);
			finished = gAllocationsLeft.exchange(-1) >= 0;  // nothing failed
			ASSERT_TRUE(result == ScaleResult::kDone || result == ScaleResult::kOutOfMemory)
				<< static_cast<int>(result) << " after " << allowed << " allocations";
			if (result == ScaleResult::kDone) {
				EXPECT_EQ(got, want) << allowed << " allocations, " << threads << " threads";
			}
			if (finished) {
				EXPECT_EQ(result, ScaleResult::kDone) << allowed << " allocations";
			}
		}
		EXPECT_TRUE(finished) << "more than 512 allocations on " << threads << " threads";
	}
}

// A band that fails makes nothing and can be asked for again; the bands then equal the
// whole-image call's rows.
TEST_P(OutOfMemory, BandScalerAsksAgain)
{
	SetScalingThreads(4);
	const tolvex::SourcePlane& source = image.plane;
	tolvex::SourceFormat format{source.columns, source.rows, source.layout, image.colors, 0};
	tolvex::BandScaler scaler(format, image.plan, 8);
	ASSERT_EQ(scaler.Status(), ScaleResult::kDone);
	const size_t rowBytes = size_t{image.plan.size.columns} * 4;
	Bytes got(rowBytes * image.plan.size.rows, 0);
	bool failedOnce = false;
	while (scaler.RowsTaken() < scaler.Rows()) {
		while (scaler.RowsGiven() < scaler.SourceRowsNeeded())
			ASSERT_EQ(scaler.GiveRows(
						  source.first + source.stride * scaler.RowsGiven(), source.stride, 1),
				1u);
		uint32_t made = 7;
		uint8_t* band = got.data() + rowBytes * scaler.RowsTaken();
		if (!failedOnce && scaler.RowsTaken() > 0) {
			tolvex::SetScratchFailsForTesting(true);
			EXPECT_EQ(scaler.TakeRows(band, rowBytes, made), ScaleResult::kOutOfMemory);
			EXPECT_EQ(made, 0u);
			tolvex::SetScratchFailsForTesting(false);
			failedOnce = true;
		}
		ASSERT_EQ(scaler.TakeRows(band, rowBytes, made), ScaleResult::kDone);
	}
	EXPECT_TRUE(failedOnce);
	EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Shapes, OutOfMemory, testing::ValuesIn(kShapes),
	[](const testing::TestParamInfo<Shape>& shape) { return shape.param.name; });

TEST(OutOfMemoryCInterface, ReturnsItsStatus)
{
	EngineSettings settings;
	const Image image{kShapes[0]};
	Bytes out(size_t{image.plan.size.columns} * 4 * image.plan.size.rows);
	for (const int threads : {1, 4}) {
		SetScalingThreads(threads);
		tolvex::SetScratchFailsForTesting(true);
		EXPECT_EQ(tolvex_resize(image.pixels.data(), image.plane.columns, image.plane.rows,
					  image.plane.stride, out.data(), image.plan.size.columns, image.plan.size.rows,
					  size_t{image.plan.size.columns} * 4),
			TOLVEX_ERROR_OUT_OF_MEMORY);
		tolvex::SetScratchFailsForTesting(false);
	}
}

}  // namespace
