// Runs the planned jobs on a few threads and reports them as they end, with a closing line.
#ifndef TOLVEX_BATCH_RUN_H
#define TOLVEX_BATCH_RUN_H

#include "command_options.h"
#include "job_plan.h"

#include <cstddef>
#include <functional>

struct RunCounts {
	size_t written = 0, failed = 0, skipped = 0;
};

// Decodes, encodes and writes on up to options.jobs threads (the engine runs on its own one),
// prints each failure as it happens, the progress of a batch and, unless quiet, the closing
// line "81 written, 16 failed, 0 skipped in 4.2 s". The counts include the plan's own.
// Whatever escapes a file's work (out of memory in a library, a thread that cannot start, an
// exception from a decoder's wrapper) fails that file, named with the reason, and the others go
// on. `resize` does one file's work: ResizeFile, or a stand-in for it.
using ResizeStep = std::function<ResizeOutcome(
	const FileJob&, const ResizeSettings&, EngineThread&, MemoryBudget&)>;
RunCounts RunJobs(
	const JobPlan& plan, const CommandOptions& options, const ResizeStep& resize = ResizeFile);

#endif
