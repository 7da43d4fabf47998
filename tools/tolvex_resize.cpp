// tolvex-resize: scales image files with the engine, one file or a batch in parallel.
#include "atomic_file.h"
#include "memory_budget.h"
#include "pending_files.h"
#include "progress_bar.h"
#include "resize_file.h"
#include "size_rule.h"

#include <ImageFile.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "tolvex-resize";
constexpr int kFileFailed = 1;
constexpr int kUsageError = 2;
constexpr const char* kPixelBudgetVariable = "TOLVEX_MAX_PIXELS";

struct Job {
	fs::path input;
	fs::path output;
};

struct Arguments {
	std::string zoom, size, steps, quality = "90", pngLevel, maxPixels, outputDir, format, jobs;
	bool noClobber = false;
	std::vector<std::string> files;
};

// A CLI11 check that runs one of our parsers and passes its reason on.
template <typename Parser>
std::function<std::string(const std::string&)> Checked(Parser parse)
{
	return [parse](const std::string& text) {
		std::string error;
		return parse(text, error) ? std::string() : error;
	};
}

std::optional<int> ParseQuality(std::string_view text, std::string& error)
{
	return ParseWholeNumber(text, 1, 100, error);
}

std::optional<int> ParseJobs(std::string_view text, std::string& error)
{
	return ParseWholeNumber(text, 1, 1024, error);
}

std::optional<int> ParsePngLevel(std::string_view text, std::string& error)
{
	return ParseWholeNumber(text, kLowestPngLevel, kHighestPngLevel, error);
}

// A pixel budget: a whole number of pixels from 1 up.
std::optional<uint64_t> ParsePixelBudget(std::string_view text, std::string& error)
{
	uint64_t value = 0;
	const char* end = text.data() + text.size();
	const auto [stop, failure] = std::from_chars(text.data(), end, value);
	if (text.empty() || failure != std::errc() || stop != end || value == 0) {
		error = "'" + std::string(text) + "' is not a whole number of pixels from 1 up";
		return std::nullopt;
	}
	return value;
}

// The CPUs this process may run on (taskset, cgroups' cpusets), not the machine's count.
unsigned UsableCpus()
{
	cpu_set_t cpus;
	CPU_ZERO(&cpus);
	if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
		return static_cast<unsigned>(CPU_COUNT(&cpus));
	return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<int> ParseFormat(std::string_view text, std::string& error)
{
	if (FormatForExtension("." + std::string(text)))
		return 0;
	error = "'" + std::string(text) + "' is not a format this program writes (png, jpg or jpeg)";
	return std::nullopt;
}

void Complain(const std::string& line)
{
	std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

int UsageError(const std::string& line)
{
	Complain(line);
	std::fprintf(stderr, "Run %s --help for the options and examples.\n", kProgram);
	return kUsageError;
}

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

}  // namespace

int main(int argc, char** argv)
{
	const unsigned usableCpus = UsableCpus();
	CLI::App app("Scales image files with the TolvexResizer engine: area-average reduction and "
				 "corner-aligned bilinear enlargement, exact to the bit.",
		kProgram);
	Arguments args;
	auto* zoom = app.add_option("--zoom", args.zoom,
						"Scale by the viewer's zoom factor F: the file equals what the viewer "
						"shows at F (e.g. --zoom 1.5)")
					 ->type_name("F")
					 ->check(Checked(ParseZoomFactor));
	auto* size =
		app.add_option("--size", args.size, "Scale to exactly W x H pixels (e.g. --size 640x480)")
			->type_name("WxH")
			->check(Checked(ParseSize));
	auto* steps = app.add_option("--steps", args.steps,
						 "Scale by the viewer's factor after these keypad presses from 1.0, + "
						 "zooming in and - out (e.g. --steps ++-)")
					  ->type_name("KEYS")
					  ->check(Checked(ParseSteps));
	zoom->excludes(size)->excludes(steps);
	size->excludes(steps);
	app.add_option("-q,--quality", args.quality, "JPEG quality from 1 to 100 (e.g. -q 85)")
		->type_name("N")
		->default_str("90")
		->check(Checked(ParseQuality));
	app.add_option("--png-level", args.pngLevel,
		   "PNG compression from 0 (fastest, largest) to 9 (slowest, smallest), zlib's levels "
		   "(e.g. --png-level 6)")
		->type_name("N")
		->default_str(std::to_string(kDefaultPngLevel))
		->check(Checked(ParsePngLevel));
	app.add_option("--max-pixels", args.maxPixels,
		   "Refuse inputs of more than N pixels (width x height) before decoding them, as "
		   "\"too large (W x H)\"; default "
			   + std::string(kPixelBudgetVariable) + " from the environment, else "
			   + std::to_string(kDefaultPixelBudget) + " (e.g. --max-pixels 50000000)")
		->type_name("N")
		->check(Checked(ParsePixelBudget));
	app.add_flag("-n,--no-clobber", args.noClobber,
		"Leave every output that exists as it is, and count it as done");
	auto* outputDir = app.add_option("-o,--output-dir", args.outputDir,
							 "Batch mode: write each INPUT into DIR under its own name (e.g. -o "
							 "small/ *.jpg); DIR is made if missing")
						  ->type_name("DIR");
	app.add_option("--format", args.format,
		   "Batch mode: the format of every output, png or jpg (e.g. --format png); by default "
		   "an input's own when it is PNG or JPEG, else PNG")
		->type_name("EXT")
		->needs(outputDir)
		->check(Checked(ParseFormat));
	app.add_option("-j,--jobs", args.jobs,
		   "Batch mode: files handled at once, by default one per CPU this process may run on ("
			   + std::to_string(usableCpus)
			   + " here); large images wait for memory rather than all decoding at once (e.g. "
				 "-j 4)")
		->type_name("N")
		->check(Checked(ParseJobs));
	app.add_option("FILES", args.files,
		   "INPUT OUTPUT, or with -o the INPUT files. The OUTPUT's extension names its format: "
		   ".png or .jpg/.jpeg")
		->type_name("");
	app.footer(
		"Formats:\n"
		"  read:  PNG, JPEG, GIF (first frame), WebP, TIFF, BMP, TGA and PNM, known by their "
		"content, not their name, up to the pixel budget of --max-pixels\n"
		"  write: PNG, lossless, 8-bit RGB when every pixel is opaque and RGBA (alpha as the "
		"engine wrote it) otherwise; JPEG, 4:2:0, without alpha. A JPEG holds at most 65500 "
		"pixels a side.\n"
		"\n"
		"Sizes: --zoom F and --steps turn a W x H input into (W - 1) x F + 1 by (H - 1) x F + 1 "
		"pixels, rounded up, as the viewer does: 640 x 480 at 1.1 gives 704 x 528, at 2 gives "
		"1279 x 959. An enlarged image shades toward transparent black along its right and "
		"bottom edges, where the last column and row are blended with blank pixels past the "
		"image; a JPEG, without alpha, shows that shade as black.\n"
		"\n"
		"Examples:\n"
		"  tolvex-resize --zoom 2 photo.jpg photo-x2.png\n"
		"  tolvex-resize --size 320x240 -q 85 photo.png thumbnail.jpg\n"
		"  tolvex-resize --steps ++- photo.png as-the-viewer-shows-it.png\n"
		"  tolvex-resize --zoom 0.5 -o half/ *.png *.jpg\n"
		"  tolvex-resize --zoom 0.5 -n -j 2 --png-level 6 -o half/ *.png   # only the missing\n"
		"\n"
		"Exit status: 0 when every file was written, 1 when a file failed (the others are "
		"still written), 2 for a usage error. Ctrl-C leaves no partial file.");

	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError& error) {
		if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
			return app.exit(error);
		return UsageError(error.what());
	}

	std::string unused;
	SizeRule rule = ZoomFactor{1.0f};
	if (!args.zoom.empty())
		rule = ZoomFactor{*ParseZoomFactor(args.zoom, unused)};
	else if (!args.size.empty())
		rule = *ParseSize(args.size, unused);
	else if (steps->count() > 0)
		rule = ZoomFactor{*ParseSteps(args.steps, unused)};
	else
		return UsageError("give the output's size with one of --zoom, --size or --steps");
	ResizeSettings settings{rule, EncodeOptions{}, true};
	settings.encode.jpegQuality = *ParseQuality(args.quality, unused);
	if (!args.pngLevel.empty())
		settings.encode.pngLevel = *ParsePngLevel(args.pngLevel, unused);
	settings.replace = !args.noClobber;
	if (args.maxPixels.empty()) {
		if (const char* fromEnvironment = std::getenv(kPixelBudgetVariable)) {
			std::string error;
			const auto budget = ParsePixelBudget(fromEnvironment, error);
			if (!budget)
				return UsageError(std::string(kPixelBudgetVariable) + ": " + error);
			SetPixelBudget(*budget);
		}
	} else {
		SetPixelBudget(*ParsePixelBudget(args.maxPixels, unused));
	}

	std::vector<fs::path> inputs(args.files.begin(), args.files.end());
	std::vector<Job> jobs;
	int failures = 0;
	unsigned threads = 1;
	fs::path outputFolder;
	if (args.outputDir.empty()) {
		if (inputs.size() != 2)
			return UsageError("give INPUT and OUTPUT, or -o DIR and one or more INPUT files");
		jobs.push_back({inputs[0], inputs[1]});
		inputs.pop_back();
		outputFolder = jobs[0].output.parent_path();
	} else {
		if (inputs.empty())
			return UsageError("give one or more INPUT files to write into " + args.outputDir);
		std::error_code error;
		fs::create_directories(args.outputDir, error);
		if (!fs::is_directory(args.outputDir)) {
			Complain(args.outputDir + ": cannot make the output directory"
					 + (error ? ": " + error.message() : std::string()));
			return kFileFailed;
		}
		for (const fs::path& input : inputs)
			jobs.push_back({input, BatchOutput(input, args.outputDir, args.format)});
		threads =
			args.jobs.empty() ? usableCpus : static_cast<unsigned>(*ParseJobs(args.jobs, unused));
		outputFolder = args.outputDir;
	}

	if (args.noClobber)
		jobs = DropExisting(jobs);
	jobs = DropClashes(jobs, inputs, failures);
	// Found once, before any file is decoded, rather than once per file after its work.
	std::string unwritable;
	std::error_code folderError;
	if (!jobs.empty() && fs::is_directory(outputFolder.empty() ? "." : outputFolder, folderError)
		&& !CanWriteInto(outputFolder.empty() ? "." : outputFolder, unwritable)) {
		Complain((outputFolder.empty() ? fs::path(".") : outputFolder).string()
				 + ": no file can be made in this directory: " + unwritable);
		return kFileFailed;
	}
	RemovePendingFilesOnSignals();
	const bool showProgress = !args.outputDir.empty() && isatty(STDERR_FILENO) == 1;
	failures += RunJobs(jobs, settings, threads, showProgress);
	return failures == 0 ? 0 : kFileFailed;
}
