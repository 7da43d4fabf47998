// tolvex-resize: scales image files with the engine, one file or a batch in parallel.
#include "atomic_file.h"
#include "command_options.h"
#include "memory_budget.h"
#include "pending_files.h"
#include "progress_bar.h"
#include "resize_file.h"
#include "size_rule.h"

#include <ImageFile.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Job {
	fs::path input;
	fs::path output;
};

// Where a batch writes an input: the output directory, the input's name, and the extension of
// --format, else the input's own when it is one we write, else .png.
fs::path BatchOutput(const fs::path& input, const fs::path& directory, const std::string& format)
{
	std::string extension = format.empty() ? input.extension().string() : "." + format;
	if (!FormatForExtension(extension))
		extension = ".png";
	return directory / (input.stem().string() + extension);
}

// Refuses outputs that are one of the inputs (by file identity, so links and other spellings
// of the same path are caught) and outputs that two inputs would share; reports each refused
// job and returns the rest.
std::vector<Job> DropClashes(
	const std::vector<Job>& jobs, const std::vector<fs::path>& inputs, int& failures)
{
	std::vector<Job> kept;
	std::map<fs::path, fs::path> claimed;
	for (const Job& job : jobs) {
		std::error_code error;
		const bool isAnInput =
			fs::exists(job.output, error)
			&& std::any_of(inputs.begin(), inputs.end(), [&](const fs::path& in) {
				   std::error_code same;
				   return fs::equivalent(in, job.output, same);
			   });
		if (isAnInput) {
			Complain(job.output.string() + ": is an input file; refusing to overwrite it");
			failures++;
			continue;
		}
		const fs::path key = fs::weakly_canonical(job.output, error);
		const auto [where, fresh] = claimed.emplace(error ? job.output : key, job.input);
		if (!fresh) {
			Complain(job.input.string() + ": skipped: its output " + job.output.string()
					 + " is also the output of " + where->second.string());
			failures++;
			continue;
		}
		kept.push_back(job);
	}
	return kept;
}

// With --no-clobber, the jobs whose output exists are done already.
std::vector<Job> DropExisting(const std::vector<Job>& jobs)
{
	std::vector<Job> kept;
	for (const Job& job : jobs) {
		std::error_code error;
		if (!fs::exists(job.output, error))
			kept.push_back(job);
	}
	return kept;
}

// Decodes, encodes and writes on up to `threads` threads; the engine runs on its own one.
int RunJobs(const std::vector<Job>& jobs, const ResizeSettings& settings, unsigned threads,
	bool showProgress)
{
	ProgressBar progress(jobs.size(), showProgress);
	EngineThread engine;
	MemoryBudget budget(MemoryBudget::ForThisMachine());
	std::atomic<size_t> next{0};
	std::atomic<int> failures{0};
	const auto work = [&] {
		for (size_t i = next++; i < jobs.size(); i = next++) {
			const std::string error =
				ResizeFile(jobs[i].input, jobs[i].output, settings, engine, budget);
			if (!error.empty()) {
				progress.Report(std::string(kProgram) + ": " + error);
				failures++;
			}
			progress.Advance();
		}
	};
	std::vector<std::thread> workers;
	const size_t count = std::min<size_t>(threads, jobs.size());
	for (size_t i = 1; i < count; i++)
		workers.emplace_back(work);
	work();
	for (std::thread& worker : workers)
		worker.join();
	progress.Finish();
	return failures;
}

// The jobs of the command line, less those refused before any work (counted in `failures`).
// Returns the exit status when there is nothing to run.
std::optional<int> PlanJobs(const CommandOptions& options, std::vector<Job>& jobs, int& failures)
{
	std::vector<fs::path> inputs(options.files.begin(), options.files.end());
	fs::path outputFolder;
	if (options.outputDir.empty()) {
		jobs.push_back({inputs[0], inputs[1]});
		inputs.pop_back();
		outputFolder = jobs[0].output.parent_path();
	} else {
		std::error_code error;
		fs::create_directories(options.outputDir, error);
		if (!fs::is_directory(options.outputDir)) {
			Complain(options.outputDir + ": cannot make the output directory"
					 + (error ? ": " + error.message() : std::string()));
			return kFileFailed;
		}
		for (const fs::path& input : inputs)
			jobs.push_back({input, BatchOutput(input, options.outputDir, options.format)});
		outputFolder = options.outputDir;
	}

	if (!options.settings.replace)
		jobs = DropExisting(jobs);
	jobs = DropClashes(jobs, inputs, failures);
	// Found once, before any file is decoded, rather than once per file after its work.
	if (outputFolder.empty())
		outputFolder = ".";
	std::string unwritable;
	std::error_code folderError;
	if (!jobs.empty() && fs::is_directory(outputFolder, folderError)
		&& !CanWriteInto(outputFolder, unwritable)) {
		Complain(outputFolder.string() + ": no file can be made in this directory: " + unwritable);
		return kFileFailed;
	}
	return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
	CommandOptions options;
	if (const auto status = ParseCommandLine(argc, argv, options))
		return *status;
	if (options.maxPixels)
		SetPixelBudget(*options.maxPixels);
	std::vector<Job> jobs;
	int failures = 0;
	if (const auto status = PlanJobs(options, jobs, failures))
		return *status;
	RemovePendingFilesOnSignals();
	const bool batch = !options.outputDir.empty();
	const bool showProgress = batch && isatty(STDERR_FILENO) == 1;
	failures += RunJobs(jobs, options.settings, batch ? options.jobs : 1, showProgress);
	return failures == 0 ? 0 : kFileFailed;
}
