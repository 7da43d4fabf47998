// Workers take the next job from a shared counter; every line they print goes through the
// progress bar, so that messages and the bar never tear each other.
#include "batch_run.h"

#include "progress_bar.h"
#include "stream_io.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// "photo.jpg (3000 x 2000) -> small/photo.jpg (800 x 533)"
std::string Describe(const FileJob& job, const ResizeOutcome& outcome)
{
	const auto name = [](const std::filesystem::path& file, const char* stream) {
		return IsStandardStream(file) ? std::string(stream) : file.string();
	};
	return name(job.input, "standard input") + " (" + DescribeSize(outcome.input) + ") -> "
		   + name(job.output, "standard output") + " (" + DescribeSize(outcome.output) + ")";
}

// The file's outcome, with an exception that escapes its work taken as its failure. What the
// file had begun to write is gone by then: its writers were destroyed as the exception left.
ResizeOutcome Guarded(const ResizeStep& resize, const FileJob& job, const ResizeSettings& settings,
	EngineThread& engine, MemoryBudget& budget)
{
	std::string reason;
	try {
		return resize(job, settings, engine, budget);
	} catch (const std::bad_alloc&) {
		reason = "out of memory";
	} catch (const std::exception& error) {
		reason = error.what();
	} catch (...) {
		reason = "failed for a reason the program does not know";
	}
	ResizeOutcome outcome;
	outcome.error =
		(IsStandardStream(job.input) ? std::string("standard input") : job.input.string()) + ": "
		+ reason;
	return outcome;
}

ProgressBar::Style StyleFor(const JobPlan& plan, const CommandOptions& options)
{
	if (!plan.batch || options.verbosity == Verbosity::Quiet)
		return ProgressBar::Style::None;
	return isatty(STDERR_FILENO) == 1 ? ProgressBar::Style::Bar : ProgressBar::Style::Lines;
}

}  // namespace

RunCounts RunJobs(const JobPlan& plan, const CommandOptions& options, const ResizeStep& resize)
{
	const auto start = std::chrono::steady_clock::now();
	const bool verbose = options.verbosity == Verbosity::Verbose;
	if (verbose)
		for (const std::string& line : plan.skipped)
			Complain(line);
	const std::vector<FileJob>& jobs = plan.jobs;
	ProgressBar progress(jobs.size(), StyleFor(plan, options),
		std::chrono::duration_cast<std::chrono::steady_clock::duration>(
			std::chrono::duration<double>(options.progressSeconds)));
	EngineThread engine;
	MemoryBudget budget(options.settings.maxMemory);
	std::atomic<size_t> next{0}, written{0}, failed{0}, kept{0};
	const auto work = [&] {
		for (size_t i = next++; i < jobs.size(); i = next++) {
			const ResizeOutcome outcome =
				Guarded(resize, jobs[i], options.settings, engine, budget);
			if (options.verbosity != Verbosity::Quiet)
				for (const std::string& warning : outcome.warnings)
					progress.Report(std::string(kProgram) + ": " + warning);
			switch (outcome.result) {
				case ResizeOutcome::Result::Failed:
					progress.Report(std::string(kProgram) + ": " + outcome.error);
					failed++;
					break;
				case ResizeOutcome::Result::Planned:
					// What a dry run would write goes to standard output, one job a line.
					std::printf("%s\n", Describe(jobs[i], outcome).c_str());
					written++;
					break;
				case ResizeOutcome::Result::Kept:
					kept++;
					break;
				case ResizeOutcome::Result::Written:
					if (verbose)
						progress.Report(std::string(kProgram) + ": " + Describe(jobs[i], outcome));
					written++;
					break;
			}
			progress.Advance(outcome.result == ResizeOutcome::Result::Failed);
		}
	};
	std::vector<std::thread> workers;
	const size_t threads = plan.batch ? std::min<size_t>(options.jobs, jobs.size()) : 1;
	// Threads that cannot start leave the jobs to those that did, this one at least.
	try {
		for (size_t i = 1; i < threads; i++)
			workers.emplace_back(work);
	} catch (const std::system_error&) {
	}
	work();
	for (std::thread& worker : workers)
		worker.join();
	progress.Finish();
	std::fflush(stdout);

	const RunCounts counts{written, failed + plan.failed, kept + plan.skipped.size()};
	if ((plan.batch && options.verbosity != Verbosity::Quiet) || verbose) {
		const double seconds =
			std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		std::fprintf(stderr, "%s: %zu %s, %zu failed, %zu skipped in %.1f s\n", kProgram,
			counts.written, options.settings.dryRun ? "to write" : "written", counts.failed,
			counts.skipped, seconds);
	}
	return counts;
}
