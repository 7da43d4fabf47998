// The engine entered from several threads at once, each call on its own destination and some
// sharing a source: every result equals the same call made alone.
#include "engine_settings.h"

#include <band_scaler.h>
#include <scale_image.h>
#include <tolvex_resizer.h>

#include <Bitmap.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Call {
	BRect destination;
	bool bands;  // through a band scaler instead of ResizeBitmap
};

// Returns the destination's bytes by value, so results outlive their bitmaps and can be compared
// later; a band scaler that fails gives an empty vector.
Bytes Scaled(const BBitmap& source, const Call& call)
{
	if (!call.bands) {
		BBitmap destination(call.destination, B_RGBA32);
		ResizeBitmap(const_cast<BBitmap*>(&source), &destination);
		const auto* bytes = static_cast<const uint8_t*>(destination.Bits());
		return {bytes, bytes + destination.BitsLength()};
	}
	const BRect s = source.Bounds();
	// Bounds are inclusive: a right edge of 299 means 300 columns.
	const auto width = static_cast<uint32_t>(s.right + 1),
			   height = static_cast<uint32_t>(s.bottom + 1);
	const tolvex::ScalePlan plan =
		tolvex::PlanToBounds(width, height, call.destination.right, call.destination.bottom);
	tolvex::BandScaler scaler({width, height}, plan, 5);
	Bytes out(size_t{scaler.Columns()} * scaler.Rows() * 4);
	const auto* rows = static_cast<const uint8_t*>(source.Bits());
	// Each round gives just the source rows still needed, then takes the rows they make. Both
	// offsets come from the scaler's own counts, so no position is tracked here.
	while (scaler.RowsTaken() < scaler.Rows()) {
		scaler.GiveRows(rows + size_t{scaler.RowsGiven()} * width * 4, size_t{width} * 4,
			scaler.SourceRowsNeeded() - scaler.RowsGiven());
		uint32_t made = 0;
		if (scaler.TakeRows(out.data() + size_t{scaler.RowsTaken()} * scaler.Columns() * 4,
				size_t{scaler.Columns()} * 4, made)
			!= tolvex::ScaleResult::kDone)
			return {};
	}
	return out;
}

TEST(ConcurrentCallsTest, CallsAtOnceGiveTheBytesOfCallsAlone)
{
	const EngineSettings settings;
	// Set before the lone calls too, so both sets of results come from the same setting.
	SetScalingThreads(3);
	BBitmap source(BRect(0, 0, 299, 199), B_RGBA32);
	auto* bytes = static_cast<uint8_t*>(source.Bits());
	// A fixed pattern that looks like noise: the unsigned product wraps, and bits 11 to 18 become
	// the byte, so bytes 0, 1 and 2 are 0, 239 and 222.
	for (int32 i = 0; i < source.BitsLength(); i++)
		bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
	const std::vector<Call> calls = {
		{BRect(0, 0, 129.5f, 87.25f), false},  // filtered reduction, fractional
		{BRect(0, 0, 149, 99), false},         // 2 x 2 boxes
		{BRect(0, 0, 419.9f, 279.9f), false},  // enlargement
		{BRect(0, 0, 99, 66), true},           // reduction in bands
		{BRect(0, 0, 329.9f, 219.9f), true},   // enlargement in bands
	};
	std::vector<Bytes> alone;
	for (const Call& call : calls)
		alone.push_back(Scaled(source, call));

	// Sized before any thread starts, so each thread appends only to its own element and no lock
	// is needed.
	std::vector<std::vector<Bytes>> together(calls.size());
	std::vector<std::thread> threads;
	// `c` is captured by value because the loop goes on changing it; the rest is shared by
	// reference and outlives the joins.
	for (size_t c = 0; c < calls.size(); c++)
		threads.emplace_back([&, c] {
			for (int round = 0; round < 4; round++)
				together[c].push_back(Scaled(source, calls[c]));
		});
	for (std::thread& thread : threads)
		thread.join();
	for (size_t c = 0; c < calls.size(); c++)
		for (const Bytes& got : together[c])
			EXPECT_EQ(got, alone[c]) << "call " << c;
}

}  // namespace
