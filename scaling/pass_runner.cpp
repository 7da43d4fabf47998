// Chooses the engine for a pass and splits its destination rows over threads.
#include "scale_job.h"
#include "tolvex_engine.h"

#include <omp.h>

#include <algorithm>

namespace tolvex {

namespace {

// Below this many destination pixels a pass costs less than waking the other threads.
constexpr uint64_t kDefaultPixelsPerThread = 16384;
uint64_t gPixelsPerThread = kDefaultPixelsPerThread;

using RowKernel = void (*)(const ScaleJob&, uint32_t, uint32_t);

int ThreadsFor(const ScaleJob& job)
{
	const uint64_t pixels = uint64_t{job.size.columns} * job.size.rows;
	const uint64_t byWork = std::max<uint64_t>(1, pixels / gPixelsPerThread);
	const uint64_t limit = std::min<uint64_t>(
		{static_cast<uint64_t>(ScalingThreads()), byWork, uint64_t{job.size.rows}});
	return static_cast<int>(std::max<uint64_t>(1, limit));
}

// Each thread takes one contiguous band of rows, so every band is written in memory order
// and no two threads touch the same destination bytes.
void SplitRows(const ScaleJob& job, RowKernel kernel)
{
	const uint32_t rows = job.size.rows;
	const int threads = ThreadsFor(job);
	if (threads == 1) {
		kernel(job, 0, rows);
		return;
	}
#pragma omp parallel num_threads(threads)
	{
		const auto band = static_cast<uint64_t>(omp_get_thread_num());
		const auto bands = static_cast<uint64_t>(omp_get_num_threads());
		const auto begin = static_cast<uint32_t>(rows * band / bands);
		const auto end = static_cast<uint32_t>(rows * (band + 1) / bands);
		kernel(job, begin, end);
	}
}

}  // namespace

void SetPixelsPerThread(uint64_t pixels)
{
	gPixelsPerThread = pixels > 0 ? pixels : kDefaultPixelsPerThread;
}

void RunDecrease(const ScaleJob& job)
{
	if (ReferenceEngineForced())
		DecreaseRows(job, 0, job.size.rows);
	else
		SplitRows(job, DecreaseRowsHwy);
}

void RunIncrease(const ScaleJob& job)
{
	if (ReferenceEngineForced())
		IncreaseRows(job, 0, job.size.rows);
	else
		SplitRows(job, IncreaseRowsHwy);
}

}  // namespace tolvex
