// Chooses the engine for a pass and hands its destination rows to threads in bands.
#include "pass_team.h"
#include "scale_job.h"
#include "tolvex_engine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace tolvex {

namespace {

// Below this much work (WorkOf) a pass costs less than waking the other threads.
constexpr uint64_t kDefaultPixelsPerThread = 16384;
// Settings read by every call, which may run at once on several threads.
std::atomic<uint64_t> gPixelsPerThread{kDefaultPixelsPerThread};

// Destinations this large are written past the caches: most of one would not stay there anyway,
// and streamed stores spare reading every line before writing it (a 2200 x 1650 enlargement,
// 14 MiB, took about 0.9 of the time streamed on one core); a smaller one, which the viewer
// draws at once, is better left in them.
constexpr uint64_t kDefaultStreamedBytes = uint64_t{8} << 20;
std::atomic<uint64_t> gStreamedBytes{kDefaultStreamedBytes};

// Each thread takes about this many bands of a pass: enough for a thread that finishes early to
// help the others and for a cancel to be seen soon, few enough that the rows a kernel reads
// again at the start of a band cost little.
constexpr uint32_t kBandsPerThread = 8;

std::atomic<uint32_t> gTestBandRows{0};
std::atomic<bool> gScratchFails{false};
std::atomic<uint32_t> gScratchSpared{0};
std::atomic<BandWatch> gWatch{nullptr};
std::atomic<void*> gWatchContext{nullptr};

using BandKernel = void (*)(const ScaleJob&, RowBands&);
using RowKernel = void (*)(const ScaleJob&, uint32_t, uint32_t);

// The work of rows of a pass, in destination pixels of an enlargement's cost: a reduced pixel
// reads its whole footprint, about kx x ky source pixels, so that a band of a few rows of a deep
// reduction still goes to every thread.
uint64_t WorkOf(Pass pass, const ScaleJob& job, uint32_t rows)
{
	const uint64_t pixels = uint64_t{job.size.columns} * rows;
	if (pass != Pass::kDecrease)
		return pixels;
	const double footprint =
		static_cast<double>(job.extents.kx) * static_cast<double>(job.extents.ky);
	const double work = static_cast<double>(pixels) * std::max(1.0, footprint);
	return work < 0x1p62 ? static_cast<uint64_t>(work) : uint64_t{1} << 62;
}

int ThreadsFor(uint64_t work, uint32_t rows)
{
	const uint64_t byWork =
		std::max<uint64_t>(1, work / gPixelsPerThread.load(std::memory_order_relaxed));
	const uint64_t limit =
		std::min<uint64_t>({static_cast<uint64_t>(ScalingThreads()), byWork, uint64_t{rows}});
	return static_cast<int>(std::max<uint64_t>(1, limit));
}

uint32_t BandRows(uint32_t rows, int threads)
{
	if (const uint32_t testRows = gTestBandRows.load(std::memory_order_relaxed); testRows > 0)
		return testRows;
	const uint64_t bands = uint64_t{kBandsPerThread} * static_cast<uint64_t>(threads);
	return static_cast<uint32_t>(std::max<uint64_t>(1, (rows + bands - 1) / bands));
}

// Runs one thread's share of a pass. Memory that a kernel cannot have (its scratch, made once
// per thread before or between its bands) stops the pass, as a cancel does: an exception let
// out of a helper or a parallel region would end the process. shares counts those started.
template <class Share>
void RunShare(RowBands& bands, std::atomic<uint32_t>& shares, const Share& share) noexcept
{
	try {
		const uint32_t index = shares.fetch_add(1, std::memory_order_relaxed);
		if (gScratchFails.load(std::memory_order_relaxed)
			&& index >= gScratchSpared.load(std::memory_order_relaxed))
			throw std::bad_alloc();
		share();
	} catch (const std::bad_alloc&) {
		bands.Fail();
	}
}

}  // namespace

bool RowBands::Next(uint32_t& begin, uint32_t& end)
{
	if (const BandWatch watch = gWatch.load(std::memory_order_relaxed); watch != nullptr)
		watch(std::min(next_.load(std::memory_order_relaxed), end_), gWatchContext.load());
	if (next_.load(std::memory_order_relaxed) >= end_)
		return false;
	if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))
		return false;
	if (failed_.load(std::memory_order_relaxed))
		return false;
	begin = next_.fetch_add(height_, std::memory_order_relaxed);
	if (begin >= end_)
		return false;
	end = std::min(end_, begin + std::min(height_, end_ - begin));
	return true;
}

void SetPixelsPerThread(uint64_t pixels)
{
	gPixelsPerThread.store(pixels > 0 ? pixels : kDefaultPixelsPerThread);
}

void SetStreamedBytes(uint64_t bytes)
{
	gStreamedBytes.store(bytes > 0 ? bytes : kDefaultStreamedBytes);
}

uint64_t StreamedBytes()
{
	return gStreamedBytes.load(std::memory_order_relaxed);
}

void SetBandRowsForTesting(uint32_t rows, BandWatch watch, void* context)
{
	gTestBandRows.store(rows);
	gWatchContext.store(context);
	gWatch.store(watch);
}

void SetScratchFailsForTesting(bool fails, uint32_t spared)
{
	gScratchSpared.store(spared);
	gScratchFails.store(fails);
}

ScaleResult RunPass(Pass pass, const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd,
	const std::atomic<bool>* cancel, uint32_t* written)
{
	// A cancel seen after the last band was handed out leaves nothing undone.
	const auto finish = [written, rowBegin, rowEnd](const RowBands& bands) {
		if (bands.Failed()) {
			if (written != nullptr)
				*written = rowBegin;
			return ScaleResult::kOutOfMemory;
		}
		if (written != nullptr)
			*written = bands.HandedOutEnd();
		return bands.HandedOutEnd() < rowEnd ? ScaleResult::kCancelled : ScaleResult::kDone;
	};
	if (written != nullptr)
		*written = rowEnd;
	if (rowBegin >= rowEnd)
		return ScaleResult::kDone;
	const uint32_t rows = rowEnd - rowBegin;
	std::atomic<uint32_t> shares{0};
	if (ReferenceEngineForced()) {
		const RowKernel kernel = pass == Pass::kDecrease ? DecreaseRows : IncreaseRows;
		RowBands bands(rowBegin, rowEnd, BandRows(rows, 1), cancel);
		RunShare(bands, shares, [&] {
			for (uint32_t begin = 0, end = 0; bands.Next(begin, end);)
				kernel(job, begin, end);
		});
		return finish(bands);
	}

	const BandKernel kernel = pass == Pass::kDecrease ? DecreaseBandsHwy : IncreaseBandsHwy;
	const int threads = ThreadsFor(WorkOf(pass, job, rows), rows);
	RowBands bands(rowBegin, rowEnd, BandRows(rows, threads), cancel);
	const auto share = [kernel, &job, &bands] { kernel(job, bands); };
	using Share = decltype(share);
	if (threads == 1) {
		RunShare(bands, shares, share);
		return finish(bands);
	}
	struct Shared {
		const Share& run;
		RowBands& bands;
		std::atomic<uint32_t>& shares;
		uint32_t rowEnd;
	} shared{share, bands, shares, rowEnd};
	// A helper that arrives once every band is handed out (or the pass failed) skips the
	// kernel's setup.
	const TeamWork work = [](void* context) {
		const auto& s = *static_cast<const Shared*>(context);
		if (s.bands.HandedOutEnd() < s.rowEnd && !s.bands.Failed())
			RunShare(s.bands, s.shares, s.run);
	};
	if (!RunOnTeam(threads, work, &shared)) {
		// Another pass, on another thread, has the team.
#pragma omp parallel num_threads(threads)
		RunShare(bands, shares, share);
	}
	return finish(bands);
}

}  // namespace tolvex
