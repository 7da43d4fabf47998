// tolvex-resize: scales image files with the engine, one file or a batch in parallel.
#include "batch_run.h"
#include "command_options.h"
#include "job_plan.h"
#include "pending_files.h"

#include <ImageFile.h>

int main(int argc, char** argv)
{
	CommandOptions options;
	if (const auto status = ParseCommandLine(argc, argv, options))
		return *status;
	if (options.maxPixels)
		options.settings.maxPixels = *options.maxPixels;
	JobPlan plan;
	if (const auto status = PlanJobs(options, plan))
		return *status;
	RemovePendingFilesOnSignals();
	return RunJobs(plan, options).failed == 0 ? 0 : kFileFailed;
}
