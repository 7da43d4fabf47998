// The whole of tolvex-resize: the command line read, its files planned and run.
#include "resize_command.h"

#include "batch_run.h"
#include "command_options.h"
#include "job_plan.h"
#include "pending_files.h"

#include <ImageFile.h>

int RunResizeCommand(int argc, char** argv)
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
