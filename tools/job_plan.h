// From the command line to the list of files to write: inputs and the folders walked for them,
// each output's name and format, and what is refused before any file is decoded.
#ifndef TOLVEX_JOB_PLAN_H
#define TOLVEX_JOB_PLAN_H

#include "command_options.h"
#include "resize_file.h"

#include <optional>
#include <string>
#include <vector>

struct JobPlan {
	std::vector<FileJob> jobs;
	// Inputs refused while planning, each already reported on standard error.
	size_t failed = 0;
	// Inputs left alone: files in a walked folder that are not images, and with --no-clobber
	// the inputs whose output exists. One line each, for --verbose.
	std::vector<std::string> skipped;
	// Several files or a folder, reported as a batch; false for one INPUT OUTPUT pair.
	bool batch = false;
};

// Plans the run. Returns the exit status when there is nothing to run: kUsageError for a
// command line that names no sensible outputs (an unknown extension, standard output without
// --format, ...), kFileFailed for an output folder that cannot be used. Every refusal is named
// on standard error before any input is decoded.
std::optional<int> PlanJobs(const CommandOptions& options, JobPlan& plan);

#endif
