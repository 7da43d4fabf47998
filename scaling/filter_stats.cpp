// The filter's counters and margin knob: atomics, because row bands run on several threads.
#include "filter_stats.h"

#include <atomic>

namespace tolvex {

namespace {

std::atomic<uint64_t> gChannels{0};
std::atomic<uint64_t> gRecomputed{0};
std::atomic<float> gMarginScale{1.0f};

}  // namespace

void AddFilterCounts(uint64_t channels, uint64_t recomputed)
{
	// Relaxed order is enough: each addition is atomic, so none is lost, and the counters guard no
	// other data.
	gChannels.fetch_add(channels, std::memory_order_relaxed);
	gRecomputed.fetch_add(recomputed, std::memory_order_relaxed);
}

FilterCounts ReadFilterCounts()
{
	// Two separate loads: the pair is sure to match only while no thread is adding counts.
	return {gChannels.load(std::memory_order_relaxed), gRecomputed.load(std::memory_order_relaxed)};
}

void ResetFilterCounts()
{
	gChannels.store(0, std::memory_order_relaxed);
	gRecomputed.store(0, std::memory_order_relaxed);
}

void SetFilterMarginScale(float scale)
{
	// Zero, negative and NaN scales fail the comparison and store 1, which leaves the bounds
	// unscaled.
	gMarginScale.store(scale > 0.0f ? scale : 1.0f, std::memory_order_relaxed);
}

float FilterMarginScale()
{
	return gMarginScale.load(std::memory_order_relaxed);
}

}  // namespace tolvex
